#!/usr/bin/env python3
"""ork against a service far away: ork-devserver --latency MS, each line
beside its floor in the same round.

    bench/remote/run.py [--build build/release] [--latency 20] [--rounds 2]
                        [--workers 8 32] [--scale 10000 100000] [--scale-rounds 1]
                        [--root DIR] [--scale-root DIR] [--skip-small] [--json FILE]

Every server holds each answer MS milliseconds (default 20) before its first
byte; connection set-up is not delayed. The client (this script and every
line it runs) stays on cores 0-1 and the server on cores 2-3 when the
machine has four (taskset), so that work done beside the waiting does not
take the server's CPU.

  burst      64 requests at once (threads, one connection each): the wall
             time against the latency (the server's pool must hold them
             together).
  first      many-small (5,000 files of 1-16 KiB): ork entries sync into an
             empty bucket with --workers W, for each W; floor curlW: the
             three requests ork sends per file (create, PUT, lookup) from W
             curl processes, each over one keep-alive connection.
  pull       ork entries pull of that bucket into an empty folder with
             --workers W; floor: the listing (curl, pages of 25, one
             connection) plus every content GET from W curl processes.
  unchanged  (scale trees of 10,000 and 100,000 files, seeded) ork entries
  verify     sync, verify and pull of the unchanged tree; floor: md5sum of
  pull0      the tree (xargs -P2) plus the listing (curl, pages of 25, one
             keep-alive connection, each page after the previous one).

Ratios are ork over the floor of the same round (median over the rounds).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types
import http.client

import importlib.util


def load(name):
    """bench/NAME/run.py as a module (both are called run)."""
    path = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", name, "run.py")
    module = types.ModuleType(f"{name}bench")
    module.__file__ = path
    sys.path.insert(0, os.path.dirname(path))
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


syncbench = load("sync")  # the sync bench's server, trees and curl helpers
pullbench = load("pull")  # list_entries

log = syncbench.log
med = syncbench.med


def pinned(argv, cores):
    return (["taskset", "-c", cores] + argv) if cores else argv


class RemoteBench(syncbench.Bench):
    def __init__(self, args, server, work, client_cores):
        super().__init__(args, server, work)
        self.cores = client_cores

    def ork_line(self, bucket, *args, expect=None):
        """Seconds and peak KiB of one ork run; `expect` is text its output must hold."""
        out = os.path.join(self.work, "ork.out")
        rss = os.path.join(self.work, "ork.rss")
        env = dict(self.env, ORK_BUCKET=bucket)
        argv = pinned(["/usr/bin/time", "-f", "%M", "-o", rss, self.ork] + list(args), self.cores)
        with open(out, "w") as o:
            secs = syncbench.timed(argv, stdout=o, stderr=subprocess.STDOUT, env=env)
        text = open(out).read()
        if expect and expect not in text:
            raise SystemExit(f"ork {' '.join(args)}: no '{expect}' in\n{text[-2000:]}")
        return secs, int(open(rss).read().split()[-1])

    def gets(self, bucket, entries, target, procs):
        base = self.s.bucket_path(bucket)
        lines = []
        for path, entryid, versionid in entries:
            lines.append(f'url = "{base}/entries/{entryid}/content/?versionid={versionid}"\n'
                         f'user = ":{self.s.key}"\noutput = "{os.path.join(target, path)}"\n'
                         f'create-dirs\nwrite-out = "%{{http_code}}\\n"')
        return self.curl_requests(lines, f"get{procs}", procs)


def burst(server, n=64):
    """Wall seconds of n GETs sent at once, each on its own connection."""
    host, port = "127.0.0.1", int(server.port)
    conns = [http.client.HTTPConnection(host, port, timeout=60) for _ in range(n)]
    for c in conns:
        c.connect()
    statuses = [0] * n
    gate = threading.Barrier(n + 1)

    def one(i):
        gate.wait()
        conns[i].request("GET", "/api/v1/users/me/", headers={"Authorization": server.auth})
        r = conns[i].getresponse()
        r.read()
        statuses[i] = r.status

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    gate.wait()
    t0 = time.perf_counter()
    for t in threads:
        t.join()
    secs = time.perf_counter() - t0
    for c in conns:
        c.close()
    if any(s != 200 for s in statuses):
        raise SystemExit(f"burst: answers {sorted(set(statuses))}")
    return secs


def cores_for(nproc):
    return ("0,1", "2,3") if nproc >= 4 and shutil.which("taskset") else ("", "")


def small_run(a, fig, client_cores, server_cores):
    """burst, first (sync) and pull of many-small at the latency."""
    devserver = os.path.realpath(os.path.join(a.build, "devserver", "ork-devserver"))
    work = tempfile.mkdtemp(prefix="ork-bench-remote-", dir="/dev/shm")
    server = None
    try:
        server = syncbench.Server(devserver, work, serve_args=["--latency", str(a.latency)])
        if server_cores:
            subprocess.run(["taskset", "-a", "-p", "-c", server_cores, str(server.proc.pid)],
                           check=True, stdout=subprocess.DEVNULL)
        b = RemoteBench(a, server, work, client_cores)
        tree = os.path.join(a.root, "many-small")
        files = syncbench.manifest(a.root, "many-small")
        n = len(files)
        subprocess.run(["bash", "-c", "find . -type f -print0 | xargs -0 cat >/dev/null"],
                       cwd=tree, check=True)
        for _ in range(3):
            fig.setdefault(("burst", "64 at once", "wall"), []).append(burst(server))
        for rnd in range(a.rounds):
            lines = []
            buckets = {}
            for w in a.workers:
                buckets[("ork", w)] = server.new_bucket(b.name(f"ork{w}"))
                buckets[("curl", w)] = server.new_bucket(b.name(f"curl{w}"))
                lines.append((f"ork --workers {w}", lambda w=w: b.ork_line(
                    buckets[("ork", w)], "entries", "sync", tree, "--workers", str(w),
                    expect="Complete! Bytes uploaded:")))
                lines.append((f"curl{w}", lambda w=w: (b.curl3(tree, buckets[("curl", w)], files,
                                                               w), None)))
            k = rnd % len(lines)
            for name, fn in lines[k:] + lines[:k]:
                secs, _ = fn()
                fig.setdefault(("first", name, "wall"), []).append(secs)
                log(f"round {rnd + 1} first {name}: {secs:.2f}s")
            # Pull the bucket the widest sync filled.
            source = buckets[("ork", a.workers[-1])]
            entries = pullbench.list_entries(server, source)
            assert len(entries) == n, (len(entries), n)
            lines = []
            for w in a.workers:
                def ork_pull(w=w):
                    target = os.path.join(work, f"pulled-{w}")
                    shutil.rmtree(target, ignore_errors=True)
                    return b.ork_line(source, "entries", "pull", target, "--workers", str(w),
                                 expect="Complete! Bytes downloaded:")

                def floor(w=w):
                    target = os.path.join(work, f"got-{w}")
                    shutil.rmtree(target, ignore_errors=True)
                    return b.list_pages(source, n) + b.gets(source, entries, target, w), None
                lines.append((f"ork --workers {w}", ork_pull))
                lines.append((f"list + get{w}", floor))
            k = rnd % len(lines)
            for name, fn in lines[k:] + lines[:k]:
                secs, _ = fn()
                fig.setdefault(("pull", name, "wall"), []).append(secs)
                log(f"round {rnd + 1} pull {name}: {secs:.2f}s")
            for bucket in buckets.values():
                server.delete_bucket(bucket)
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def scale_run(a, n, fig, client_cores, server_cores):
    tree = os.path.join(a.scale_root, f"files-{n}")
    os.makedirs(a.scale_root, exist_ok=True)
    log(f"making the {n}-file tree under {tree} (once)")
    syncbench.make_scale_tree(tree, n)
    devserver = os.path.realpath(os.path.join(a.build, "devserver", "ork-devserver"))
    work = tempfile.mkdtemp(prefix=f"ork-bench-remote-{n}-", dir="/dev/shm")
    server = None
    try:
        def seed(data):
            return subprocess.run([devserver, "seed", "--data", data, "--bucket", "scale",
                                   "--list", tree + ".list"], check=True, capture_output=True,
                                  text=True).stdout

        server = syncbench.Server(devserver, work, seed,
                                  serve_args=["--latency", str(a.latency)])
        if server_cores:
            subprocess.run(["taskset", "-a", "-p", "-c", server_cores, str(server.proc.pid)],
                           check=True, stdout=subprocess.DEVNULL)
        b = RemoteBench(a, server, work, client_cores)
        bucket = server.vars["ORK_BUCKET"]
        b.md5_tree(tree, n)  # once untimed: the tree in the page cache for every line
        c = f"{n}"
        for rnd in range(a.scale_rounds):
            lines = [
                ("unchanged", lambda: b.ork_line(bucket, "entries", "sync", tree,
                                            expect="Complete! Bytes uploaded: 0")),
                ("verify", lambda: b.ork_line(bucket, "entries", "verify", tree,
                                         expect=f"{n} identical")),
                ("pull0", lambda: b.ork_line(bucket, "entries", "pull", tree,
                                        expect="Complete! Bytes downloaded: 0")),
                ("md5", lambda: (b.md5_tree(tree, n), None)),
                ("list", lambda: (b.list_pages(bucket, n), None)),
            ]
            k = rnd % len(lines)
            for name, fn in lines[k:] + lines[:k]:
                secs, _ = fn()
                fig.setdefault((c, name, "wall"), []).append(secs)
                log(f"{n} files, round {rnd + 1} {name}: {secs:.2f}s")
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def report(a, fig):
    print(f"\n### At {a.latency} ms: medians over the rounds (seconds of wall time)\n")
    if ("burst", "64 at once", "wall") in fig:
        print(f"64 requests at once: {med(fig[('burst', '64 at once', 'wall')]) * 1e3:.1f} ms "
              f"(latency {a.latency} ms)\n")
    print("| scenario | line | s | floor | floor s | ratio |")
    print("|---|---|---:|---|---:|---:|")
    for phase in ("first", "pull"):
        for w in a.workers:
            ork = fig.get((phase, f"ork --workers {w}", "wall"))
            floor_name = f"curl{w}" if phase == "first" else f"list + get{w}"
            floor = fig.get((phase, floor_name, "wall"))
            if not ork or not floor:
                continue
            ratio = med([x / y for x, y in zip(ork, floor)])
            print(f"| {phase} 5,000 small | ork --workers {w} | {med(ork):.2f} | {floor_name} | "
                  f"{med(floor):.2f} | {ratio:.2f} |")
        ws = a.workers
        if len(ws) >= 2:
            lo = fig.get((phase, f"ork --workers {ws[0]}", "wall"))
            hi = fig.get((phase, f"ork --workers {ws[-1]}", "wall"))
            if lo and hi:
                print(f"| {phase} 5,000 small | --workers {ws[0]} / --workers {ws[-1]} | | | | "
                      f"{med([x / y for x, y in zip(lo, hi)]):.2f} |")
    for n in a.scale:
        c = f"{n}"
        md5, lst = fig.get((c, "md5", "wall")), fig.get((c, "list", "wall"))
        if not md5 or not lst:
            continue
        floor = [x + y for x, y in zip(md5, lst)]
        for name in ("unchanged", "verify", "pull0"):
            ork = fig.get((c, name, "wall"))
            if not ork:
                continue
            ratio = med([x / y for x, y in zip(ork, floor)])
            label = {"unchanged": "sync", "verify": "verify", "pull0": "pull"}[name]
            print(f"| unchanged {n:,} | ork {label} | {med(ork):.2f} | md5 + list "
                  f"({med(md5):.2f} + {med(lst):.2f}) | {med(floor):.2f} | {ratio:.3f} |")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(syncbench.REPO, "build", "release"))
    ap.add_argument("--latency", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--workers", type=int, nargs="+", default=[8, 32])
    ap.add_argument("--scale", type=int, nargs="*", default=[10000, 100000])
    ap.add_argument("--scale-rounds", type=int, default=1)
    ap.add_argument("--skip-small", action="store_true")
    ap.add_argument("--make-corpus",
                    default=os.path.realpath(os.path.join(syncbench.REPO, "..", "shared", "bench",
                                                          "make-corpus")))
    ap.add_argument("--root", default="/tmp/ork-bench/sync-corpus")
    ap.add_argument("--scale-root", default="/tmp/ork-bench/scale")
    ap.add_argument("--json", help="also write every figure to this file")
    a = ap.parse_args()
    client_cores, server_cores = cores_for(os.cpu_count() or 1)
    if client_cores:
        # Every client line (ork, curl, md5sum, the burst's threads) on the
        # client's cores; each server moves to its own when started.
        os.sched_setaffinity(0, {int(c) for c in client_cores.split(",")})
    fig = {}
    if not a.skip_small:
        if not os.path.exists(os.path.join(a.root, "many-small.md5")):
            subprocess.run([sys.executable, a.make_corpus, "--root", a.root, "--only",
                            "many-small"], check=True, stdout=sys.stderr)
        small_run(a, fig, client_cores, server_cores)
    for n in a.scale:
        scale_run(a, n, fig, client_cores, server_cores)
    report(a, fig)
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"|".join(k): v for k, v in fig.items()}, f, indent=1)


if __name__ == "__main__":
    main()
