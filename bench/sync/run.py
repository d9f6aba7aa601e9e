#!/usr/bin/env python3
"""Whole-process `ork entries sync` next to the floors a script would reach.

    bench/sync/run.py [--build build/release] [--rounds 3] [--corpora NAME ...]
                      [--make-corpus PATH] [--root DIR] [--scale N ...] [--big [--keep]]
                      [--scale-root DIR] [--json FILE]

One ork-devserver (data directory on /dev/shm, --quiet) serves every line.
Per round and corpus (many-small, few-large, mixed from make-corpus, made
under --root when missing), three phases. The lines of a phase run one right
after the other, each round starting with another line: the machine's speed
drifts, so only figures of one run, taken side by side, belong together.

  first      ork: syncs the pristine tree into a new, empty bucket.
             curlP / curl8: the three requests ork sends per file (POST
             entry_by_path with hash, size and signed_url; PUT of the file to
             the signed URL; GET entry_by_path), hashes from the corpus
             manifest, over 8 keep-alive connections: curlP is one curl
             process with --parallel --parallel-max 8, curl8 is 8 curl
             processes each sending its share in order over one connection.
             All creates, then all PUTs, then all GETs; reading the signed
             URLs out of the answers between them is not timed.
             md5: hashing the tree, md5sum through xargs -P2.
             put8 (few-large): md5sum, create, PUT, GET of each file on 8
             workers (xargs -P8), each file hashed before it is sent.
  unchanged  ork: the same tree again into its bucket.
             md5 as above; list: curl fetching every page of 25 of that
             bucket's entries, in order, over one keep-alive connection.
  verify     ork entries verify of the unchanged tree against its bucket;
             md5 and list as for unchanged (the same floor; target 1.1x,
             peak memory at most the unchanged sync's + 10 %).
  changed    make-corpus --toggle (10 % of the files change), then ork;
             md5, list, and curlP / curl8 for the changed files.
             The tree is put back afterwards.

Floors: first = the faster curl line (few-large: put8); unchanged = md5 +
list; changed = md5 + list + the faster curl line. Targets: many-small first
< 2x, unchanged < 1.5x, few-large first < 1.25x; ork's peak memory
(/usr/bin/time -f %M) < 64 MiB on the corpora.

The CPU table shows where the time went: the line's own processes, and the
server meanwhile (on 2 cores both compete).

Then the scale trees (--scale, default 10,000 and 100,000 files; --big adds
1,000,000): files of 256 B to 1 KiB, 100 per folder, made once under
--scale-root with a list of their hashes (the 1,000,000-file tree, about
4 GB of disk, is removed at the end unless --keep). Each size has a dev
server of its own. The smaller trees are synced into an empty bucket first
(the "first" row); the big one is seeded instead (`ork-devserver seed`, the
bucket filled straight in the database from the list, not timed). Then per
round (--rounds; the big tree --big-rounds, default 1), interleaved:

  unchanged  ork entries sync of the unchanged tree.
  changed    1 % of the files (every 100th) rewritten, then ork entries sync;
             the floor adds curl8 for those files into an empty bucket.
  verify     ork entries verify of the tree.
  pull       ork entries pull into the tree itself (every file hashed,
             nothing fetched).

Floor of each: md5 (md5sum through xargs -P2) + list (curl, every page of
25 in order over one keep-alive connection). The sizes end in a markdown
table: wall time, ratio to the floor (median of per-round ratios), ork's
peak memory, ork's CPU (user + system) per file, the server's CPU apart.
"""
import argparse
import base64
import hashlib
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
CORPORA = ["many-small", "few-large", "mixed"]


def log(*a):
    print(*a, file=sys.stderr, flush=True)


class Server:
    """An ork-devserver on a tmpfs data directory."""

    def __init__(self, devserver, work, before_serve=None, serve_args=()):
        """before_serve(data_dir) runs after init, before the server starts;
        the export lines it prints are read too. serve_args go to `serve`
        (--latency MS)."""
        self.data = os.path.join(work, "data")
        out = subprocess.run([devserver, "init", "--data", self.data], check=True,
                             capture_output=True, text=True).stdout
        if before_serve:
            out += before_serve(self.data)
        self.vars = {}
        for line in out.splitlines():
            if line.startswith("export "):
                k, v = line[len("export "):].split("=", 1)
                self.vars[k] = v.strip("'\"")
        self.key = self.vars["ORK_APIKEY"]
        self.project = self.vars["ORK_PROJECT"]
        self.env = self.vars["ORK_ENVIRONMENT"]
        self.out_path = os.path.join(work, "serve.out")
        self.proc = subprocess.Popen([devserver, "serve", "--data", self.data, "--quiet"] +
                                     list(serve_args),
                                     stdout=open(self.out_path, "w"), stderr=subprocess.STDOUT)
        url = None
        for _ in range(200):
            text = open(self.out_path).read()
            if "listening on " in text:
                url = text.split("listening on ", 1)[1].split()[0]
                break
            time.sleep(0.05)
        if not url:
            self.stop()
            raise SystemExit("ork-devserver did not start")
        self.url = url
        self.port = url.rsplit(":", 1)[1]
        self.api = url + "/api/v1"
        self.auth = "Basic " + base64.b64encode((":" + self.key).encode()).decode()

    def request(self, method, path, body=None):
        req = urllib.request.Request(self.api + path, method=method,
                                     data=json.dumps(body).encode() if body is not None else None)
        req.add_header("Authorization", self.auth)
        if body is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, timeout=600) as res:
            data = res.read()
        return json.loads(data) if data else None

    def new_bucket(self, name):
        b = self.request("POST", f"/projects/{self.project}/environments/{self.env}/buckets/",
                         {"name": name})
        return b["id"]

    def delete_bucket(self, bucket):
        self.request("DELETE", f"/environments/{self.env}/buckets/{bucket}/")

    def bucket_path(self, bucket):
        return f"{self.api}/environments/{self.env}/buckets/{bucket}"

    def cpu(self):
        """User + system CPU seconds the server has used so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def open_connections(self):
        """Established connections to the server's port (each holds one of
        its pool threads until it closes)."""
        n = 0
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if parts[3] == "01" and int(parts[1].rsplit(":", 1)[1], 16) == int(self.port):
                        n += 1
        return n

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def read_rchar():
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def timed(argv, **kw):
    t0 = time.perf_counter()
    subprocess.run(argv, check=True, **kw)
    return time.perf_counter() - t0


class Bench:
    def __init__(self, args, server, work):
        self.a = args
        self.s = server
        self.work = work
        self.ork = os.path.realpath(os.path.join(args.build, "ork"))
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".config", "ork"), exist_ok=True)
        with open(os.path.join(home, ".config", "ork", "config.yaml"), "w") as f:
            f.write(f'last_update_check: "{int(time.time())}"\n')
        self.env = dict(os.environ, HOME=home, ORK_HOST=f"api-local.localhost:{server.port}",
                        ORK_APIKEY=server.key, ORK_PROJECT=server.project,
                        ORK_ENVIRONMENT=server.env)
        for k in ("ORK_BUCKET", "ORK_LAST_UPDATE_CHECK", "ORK_HASH_CACHE", "XDG_CACHE_HOME", "CI"):
            self.env.pop(k, None)
        self.seq = 0
        self.mode = "warm"
        self.last_rchar = 0
        self.last_cache_bytes = 0

    def name(self, what):
        self.seq += 1
        return f"{what}-{self.seq}"

    # ---- the lines -------------------------------------------------------

    def cache_folder(self):
        return os.path.join(self.env["HOME"], ".cache", "ork")

    def cache_bytes(self):
        """The size of the hash cache's file(s) now."""
        d = self.cache_folder()
        if not os.path.isdir(d):
            return 0
        return sum(os.path.getsize(os.path.join(d, f)) for f in os.listdir(d)
                   if f.startswith("hashes-") and "." not in f)

    def run_ork(self, bucket, *args):
        """Seconds, peak KiB and output of one ork run against `bucket`, in
        the way the line asks for (self.mode): "warm" (the hash cache as the
        runs before left it), "cold" (the cache removed first, and written
        by the run) or "nocache" (ORK_HASH_CACHE=0, what ork did before the
        cache). The bytes the run read (rchar) go to self.last_rchar: a
        reaped child's counts are added to its parent's /proc/self/io."""
        out = os.path.join(self.work, "ork.out")
        rss = os.path.join(self.work, "ork.rss")
        env = dict(self.env, ORK_BUCKET=bucket)
        if self.mode == "cold":
            shutil.rmtree(self.cache_folder(), ignore_errors=True)
        if self.mode == "nocache":
            env["ORK_HASH_CACHE"] = "0"
        r0 = read_rchar()
        with open(out, "w") as o:
            secs = timed(["/usr/bin/time", "-f", "%M", "-o", rss, self.ork] + list(args),
                         stdout=o, stderr=subprocess.STDOUT, env=env)
        self.last_rchar = read_rchar() - r0
        self.last_cache_bytes = self.cache_bytes()
        return secs, int(open(rss).read().split()[-1]), open(out).read()

    def ork_sync(self, tree, bucket, expect_lines=None):
        """Seconds, peak KiB; checks the summary (and the per-file line count)."""
        secs, rss, text = self.run_ork(bucket, "entries", "sync", tree)
        if "Complete! Bytes uploaded:" not in text:
            raise SystemExit(f"ork sync of {tree} failed:\n{text[-2000:]}")
        if expect_lines:
            word, n = expect_lines
            got = sum(1 for line in text.splitlines() if line.startswith(word))
            if got != n:
                raise SystemExit(f"ork sync of {tree}: {got} lines '{word}', expected {n}")
        return secs, rss

    def ork_verify(self, tree, bucket, nfiles):
        """Seconds, peak KiB of `entries verify` of an unchanged tree."""
        secs, rss, text = self.run_ork(bucket, "entries", "verify", tree)
        want = f"{nfiles} identical, 0 only local, 0 only remote, 0 differ, 0 unreadable"
        if text.strip().splitlines()[-1:] != [want]:
            raise SystemExit(f"ork verify of {tree} failed:\n{text[-2000:]}")
        return secs, rss

    def ork_pull_unchanged(self, tree, bucket, nfiles):
        """Seconds, peak KiB of `entries pull` into a tree that matches the bucket."""
        secs, rss, text = self.run_ork(bucket, "entries", "pull", tree)
        skipped = sum(1 for line in text.splitlines() if line.startswith("Skipped (no change): "))
        if "Complete! Bytes downloaded:" not in text or skipped != nfiles:
            raise SystemExit(f"ork pull into {tree}: {skipped} skipped of {nfiles}:\n"
                             f"{text[-2000:]}")
        return secs, rss

    def md5_tree(self, tree, nfiles):
        per = max(1, nfiles // 32)  # enough batches to keep both processes busy
        return timed(["bash", "-c",
                      f"find . -type f -print0 | xargs -0 -P2 -n {per} md5sum >/dev/null"],
                     cwd=tree)

    def curl_requests(self, cfg_lines, label, procs):
        """The requests over 8 keep-alive connections: one curl process with
        --parallel-max 8 (procs == 1), or 8 curl processes each sending its
        share in order over one connection (procs == 8). Every answer must
        be 2xx."""
        shards = [cfg_lines[i::procs] for i in range(procs)]
        argv = ["curl", "-s", "-S", "--no-progress-meter"]
        if procs == 1:
            argv += ["--parallel", "--parallel-max", "8", "--parallel-immediate"]
        cmds = []
        for i, shard in enumerate(shards):
            if not shard:
                continue
            cfg = os.path.join(self.work, f"{label}-{i}.cfg")
            with open(cfg, "w") as f:
                f.write("\nnext\n".join(shard) + "\n")
            cmds.append((argv + ["-K", cfg], os.path.join(self.work, f"{label}-{i}.codes")))
        t0 = time.perf_counter()
        running = [subprocess.Popen(a, stdout=open(out, "w")) for a, out in cmds]
        if any(p.wait() != 0 for p in running):
            raise SystemExit(f"curl {label} failed")
        secs = time.perf_counter() - t0
        for _, out in cmds:
            bad = [c for c in open(out).read().split() if not c.startswith("2")]
            if bad:
                raise SystemExit(f"curl {label}: {len(bad)} failed answers, e.g. {bad[0]}")
        return secs

    def curl3(self, tree, bucket, files, procs=1):
        """create, PUT, GET for every (relpath, md5, size) with 8 connections
        (see curl_requests); the three kinds one after the other."""
        base = self.s.bucket_path(bucket)
        auth = f'user = ":{self.s.key}"\n'
        resp = os.path.join(self.work, "resp")
        shutil.rmtree(resp, ignore_errors=True)
        os.makedirs(resp)
        creates = []
        for i, (rel, md5, size) in enumerate(files):
            q = urllib.parse.quote(rel, safe="")
            body = json.dumps({"content_hash": md5, "content_size": size, "signed_url": True})
            creates.append(
                f'url = "{base}/entry_by_path/?path={q}&updateIfExists=true"\n{auth}'
                f'header = "Content-Type: application/json"\n'
                f"data = {json.dumps(body)}\n"
                f'output = "{resp}/{i}"\nwrite-out = "%{{http_code}}\\n"')
        total = self.curl_requests(creates, "create", procs)
        puts = []
        for i, (rel, _, _) in enumerate(files):
            # Without the final "/" of its path, or curl -T would add the file name.
            signed = json.load(open(f"{resp}/{i}"))["signed_url"].replace("/?", "?", 1)
            puts.append(f'url = "{signed}"\nupload-file = "{os.path.join(tree, rel)}"\n'
                        f'output = "/dev/null"\nwrite-out = "%{{http_code}}\\n"')
        total += self.curl_requests(puts, "put", procs)
        gets = []
        for rel, _, _ in files:
            q = urllib.parse.quote(rel, safe="")
            gets.append(f'url = "{base}/entry_by_path/?path={q}"\n{auth}'
                        f'output = "/dev/null"\nwrite-out = "%{{http_code}}\\n"')
        total += self.curl_requests(gets, "get", procs)
        return total

    def list_pages(self, bucket, nentries):
        """Every page of 25 of the bucket's entries, in order, one connection."""
        base = self.s.bucket_path(bucket)
        pages = max(1, -(-nentries // 25))
        cfg = os.path.join(self.work, "pages.cfg")
        with open(cfg, "w") as f:
            f.write("\nnext\n".join(
                f'url = "{base}/entries/?page={p}&per_page=25"\nuser = ":{self.s.key}"\n'
                f'output = "/dev/null"' for p in range(1, pages + 1)) + "\n")
        return timed(["curl", "-s", "-S", "-f", "-K", cfg])

    def put8(self, tree, bucket, rels):
        """md5sum, create, PUT, GET per file on 8 workers (xargs -P8)."""
        base = self.s.bucket_path(bucket)
        script = r'''
set -euo pipefail
f=$1
hash=$(md5sum "$f" | cut -d' ' -f1)
size=$(stat -c %s "$f")
signed=$(curl -s -S -f -u ":$KEY" -H 'Content-Type: application/json' \
  -d "{\"content_hash\":\"$hash\",\"content_size\":$size,\"signed_url\":true}" \
  "$BASE/entry_by_path/?path=$f&updateIfExists=true" |
  sed -n 's/.*"signed_url":"\([^"]*\)\/?\([^"]*\)".*/\1?\2/p')
curl -s -S -f -T "$f" -o /dev/null "$signed"
curl -s -S -f -u ":$KEY" -o /dev/null "$BASE/entry_by_path/?path=$f"
'''
        env = dict(os.environ, KEY=self.s.key, BASE=base)
        listing = "\0".join(rels) + "\0"
        t0 = time.perf_counter()
        subprocess.run(["xargs", "-0", "-P8", "-n1", "bash", "-c", script, "put8"],
                       input=listing.encode(), cwd=tree, env=env, check=True)
        return time.perf_counter() - t0


def cached(b, mode, fn):
    """An ork line run with the hash cache as `mode` says (Bench.run_ork);
    the row also gets the bytes ork read and the cache file's size."""
    def run():
        b.mode = mode
        try:
            secs, rss = fn()
        finally:
            b.mode = "warm"
        return secs, rss, {"rchar": b.last_rchar, "cache_bytes": b.last_cache_bytes}
    return run


def cache_lines(b, fn):
    """The warm-cache line ("ork"), a cold-cache one and one without it."""
    return [("ork", cached(b, "warm", fn)), ("cold", cached(b, "cold", fn)),
            ("nocache", cached(b, "nocache", fn))]


def manifest(root, name):
    tree = os.path.join(root, name)
    files = []
    for line in open(os.path.join(root, name + ".md5")):
        md5, rel = line.rstrip("\n").split("  ", 1)
        files.append((rel, md5, os.path.getsize(os.path.join(tree, rel))))
    return files


def current_files(tree, rels):
    out = []
    for rel in rels:
        p = os.path.join(tree, rel)
        with open(p, "rb") as f:
            out.append((rel, hashlib.file_digest(f, "md5").hexdigest(), os.path.getsize(p)))
    return out


def make_big_tree(path, n):
    """n files of 1-4 KiB in nested folders (100 files per leaf), made once."""
    marker = path.rstrip("/") + ".complete"
    if os.path.exists(marker) and open(marker).read().strip() == str(n):
        return
    shutil.rmtree(path, ignore_errors=True)
    r = random.Random(4004)
    for i in range(n):
        leaf = i // 100
        d = os.path.join(path, f"a{leaf // 100 % 100:02d}", f"b{leaf // 10 % 10}",
                         f"c{leaf % 10}")
        if i % 100 == 0:
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"f{i:06d}.txt"), "wb") as f:
            f.write(r.randbytes(r.randint(1024, 4096)))
    with open(marker, "w") as f:
        f.write(f"{n}\n")


SCALE_SEED = 7007


def scale_rel(i):
    leaf = i // 100
    return f"s{leaf // 1000:02d}/t{leaf // 10 % 100:02d}/u{leaf % 10}/f{i:07d}.bin"


def scale_bytes(i, mutated):
    """File i of a scale tree: 256 B - 1 KiB; its mutated form has other bytes
    and one byte more."""
    r = random.Random(SCALE_SEED * 10_000_019 + i)
    size = r.randint(256, 1024)
    if mutated:
        return random.Random(-(SCALE_SEED * 10_000_019 + i)).randbytes(size + 1)
    return r.randbytes(size)


def make_scale_tree(path, n):
    """n files (scale_bytes) and PATH.list, "path<TAB>md5<TAB>size" lines for
    `ork-devserver seed`; made once (PATH.complete holds n)."""
    marker = path.rstrip("/") + ".complete"
    if os.path.exists(marker) and open(marker).read().strip() == str(n):
        return
    shutil.rmtree(path, ignore_errors=True)
    with open(path.rstrip("/") + ".list", "w") as lst:
        for i in range(n):
            rel = scale_rel(i)
            if i % 100 == 0:
                os.makedirs(os.path.dirname(os.path.join(path, rel)), exist_ok=True)
            data = scale_bytes(i, False)
            with open(os.path.join(path, rel), "wb") as f:
                f.write(data)
            lst.write(f"{rel}\t{hashlib.md5(data).hexdigest()}\t{len(data)}\n")
    with open(marker, "w") as f:
        f.write(f"{n}\n")


def flip_scale_tree(path, n, mutated):
    """Rewrites every 100th file in its mutated (or pristine) form; returns
    (relpath, md5, size) of those files."""
    out = []
    for i in range(0, n, 100):
        data = scale_bytes(i, mutated)
        with open(os.path.join(path, scale_rel(i)), "wb") as f:
            f.write(data)
        out.append((scale_rel(i), hashlib.md5(data).hexdigest(), len(data)))
    return out


def remove_scale_tree(path):
    shutil.rmtree(path, ignore_errors=True)
    for suffix in (".complete", ".list"):
        try:
            os.remove(path.rstrip("/") + suffix)
        except FileNotFoundError:
            pass


def med(xs):
    return statistics.median(xs) if xs else float("nan")


class Figures:
    """Every measurement: (corpus, phase, line) -> one dict per round."""

    def __init__(self, server):
        self.server = server
        self.rows = {}
        self.changed_bytes = {}

    def measure(self, key, fn):
        """Runs fn (seconds, or (seconds, peak KiB)); records wall time, the
        CPU of the line's processes and of the server meanwhile."""
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        s0 = self.server.cpu()
        got = fn()
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        extra = {}
        if isinstance(got, tuple) and len(got) == 3:
            got, extra = got[:2], got[2]
        secs, rss = got if isinstance(got, tuple) else (got, None)
        self.rows.setdefault(key, []).append({
            "wall": secs, "rss": rss, "server_cpu": self.server.cpu() - s0,
            "cpu": r1.ru_utime + r1.ru_stime - r0.ru_utime - r0.ru_stime, **extra})
        lingering = self.server.open_connections()
        if lingering:
            log(f"  note: {lingering} connection(s) still open after {key}")

    def walls(self, key):
        return [r["wall"] for r in self.rows.get(key, [])]


def floor_walls(fig, c, phase):
    """The floor of each round (see the docstring) and the names it adds up."""
    curl = [min(p, e) for p, e in zip(fig.walls((c, phase, "curlP")),
                                      fig.walls((c, phase, "curl8")))]
    if phase == "first":
        if c == "few-large":
            return fig.walls((c, phase, "put8")), "put8"
        return curl, "min(curlP, curl8)"
    parts = [fig.walls((c, phase, "md5")), fig.walls((c, phase, "list"))]
    name = "md5 + list"
    if phase == "changed":
        parts.append(curl)
        name += " + min(curlP, curl8)"
    return [sum(x) for x in zip(*parts)], name


TARGETS = {("many-small", "first"): 2.0, ("few-large", "first"): 1.25}


BIG = 1_000_000


def scale_run(a, n, fig):
    """The scale scenarios of one tree size (see the docstring)."""
    tree = os.path.join(a.scale_root, f"files-{n}")
    os.makedirs(a.scale_root, exist_ok=True)
    need = n * 6 * 1024 + (2 << 30)  # a block and an inode per file, and room to spare
    if not os.path.exists(tree + ".complete") and shutil.disk_usage(a.scale_root).free < need:
        log(f"skipping {n} files: {need >> 30} GiB of free disk needed under {a.scale_root}")
        return
    log(f"making the {n}-file tree under {tree} (once)")
    t0 = time.perf_counter()
    make_scale_tree(tree, n)
    log(f"  {time.perf_counter() - t0:.1f}s")
    devserver = os.path.realpath(os.path.join(a.build, "devserver", "ork-devserver"))
    work = tempfile.mkdtemp(prefix=f"ork-bench-scale-{n}-", dir="/dev/shm")
    seed = n >= BIG
    server = None
    mutated = False
    try:
        def seed_bucket(data):
            t0 = time.perf_counter()
            out = subprocess.run([devserver, "seed", "--data", data, "--bucket", "scale",
                                  "--list", tree + ".list"], check=True, capture_output=True,
                                 text=True).stdout
            log(f"  seeded {n} entries in {time.perf_counter() - t0:.1f}s")
            return out

        server = Server(devserver, work, seed_bucket if seed else None)
        b = Bench(a, server, work)
        sfig = Figures(server)
        c = f"{n}"
        if seed:
            bucket = server.vars["ORK_BUCKET"]
        else:
            bucket = server.new_bucket("scale")
            sfig.measure((c, "first", "ork"),
                         lambda: b.ork_sync(tree, bucket, ("Added Entry: ", n)))
        changed = []

        def flip():
            nonlocal mutated, changed
            mutated = not mutated
            changed = flip_scale_tree(tree, n, mutated)
            sfig.changed_bytes[c] = sum(size for _, _, size in changed)

        floor = [("md5", lambda: b.md5_tree(tree, n)), ("list", lambda: b.list_pages(bucket, n))]
        # One untimed pass over the tree first: otherwise the first line of
        # the first round reads it from disk and the others find it cached
        # (a 1,000,000-file tree made or used long before is not in memory).
        b.md5_tree(tree, n)
        rounds = a.big_rounds if n >= BIG else a.rounds
        for rnd in range(rounds):
            curl_bucket = server.new_bucket(b.name("curl8"))
            lines = (lambda fn: cache_lines(b, fn)) if a.cache_lines else (
                lambda fn: [("ork", cached(b, "warm", fn))])
            phases = [
                ("unchanged", None, lines(lambda: b.ork_sync(
                    tree, bucket, ("Skipped updating entry (no change): ", n))) + floor),
                ("changed", flip, [("ork", cached(b, "warm", lambda: b.ork_sync(
                    tree, bucket, ("Updated Entry: ", len(changed)))))] + floor +
                 [("curl8", lambda: b.curl3(tree, curl_bucket, changed, 8))]),
                ("verify", None, lines(lambda: b.ork_verify(tree, bucket, n)) + floor),
                ("pull", None, lines(lambda: b.ork_pull_unchanged(tree, bucket, n)) + floor),
            ]
            for phase, before, lines in phases:
                if before:
                    before()
                k = rnd % len(lines)
                for line, fn in lines[k:] + lines[:k]:
                    sfig.measure((c, phase, line), fn)
                log(f"{n} files, round {rnd + 1} {phase}: " + ", ".join(
                    f"{x} {sfig.rows[(c, phase, x)][-1]['wall']:.2f}s" for x, _ in lines))
            server.delete_bucket(curl_bucket)
        fig.rows.update(sfig.rows)
        fig.changed_bytes.update(sfig.changed_bytes)
    finally:
        if mutated:
            flip_scale_tree(tree, n, False)
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
        if n >= BIG and not a.keep:
            remove_scale_tree(tree)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--corpora", nargs="*", default=CORPORA)
    ap.add_argument("--make-corpus",
                    default=os.path.realpath(os.path.join(REPO, "..", "shared", "bench",
                                                          "make-corpus")))
    ap.add_argument("--root", default="/tmp/ork-bench/sync-corpus",
                    help="where the corpora live (made when missing)")
    ap.add_argument("--scale", type=int, nargs="*", default=[10000, 100000],
                    help="sizes of the scale trees (none: no scale runs)")
    ap.add_argument("--big", action="store_true", help="also the 1,000,000-file tree")
    ap.add_argument("--big-rounds", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the 1,000,000-file tree")
    ap.add_argument("--scale-root", default="/tmp/ork-bench/scale")
    ap.add_argument("--json", help="also write every figure to this file")
    ap.add_argument("--cache-lines", action="store_true",
                    help="scale runs: also a cold-cache and a cache-less line per scenario")
    a = ap.parse_args()

    mc = [sys.executable, a.make_corpus, "--root", a.root]
    missing = [c for c in a.corpora if not os.path.exists(os.path.join(a.root, c + ".md5"))
               or not os.path.isdir(os.path.join(a.root, c))]
    if missing:
        log(f"making corpora {missing} under {a.root}")
        subprocess.run(mc + ["--only"] + missing, check=True, stdout=sys.stderr)
    for c in a.corpora:
        subprocess.run(mc + ["--reset", c], check=True, stdout=subprocess.DEVNULL)
    if a.big:
        a.scale = sorted(set(a.scale + [BIG]))

    work = tempfile.mkdtemp(prefix="ork-bench-sync-", dir="/dev/shm")
    server = None
    toggled = []
    try:
        server = Server(os.path.realpath(os.path.join(a.build, "devserver", "ork-devserver")),
                        work)
        b = Bench(a, server, work)
        fig = Figures(server)
        info = {c: manifest(a.root, c) for c in a.corpora}
        for c in a.corpora:  # the same page cache for every line
            subprocess.run(["bash", "-c", "find . -type f -print0 | xargs -0 cat >/dev/null"],
                           cwd=os.path.join(a.root, c), check=True)

        for rnd in range(a.rounds):
            for c in a.corpora:
                tree = os.path.join(a.root, c)
                files = info[c]
                n = len(files)
                bk = {k: server.new_bucket(b.name(f"{k}-{c}"))
                      for k in ("ork", "curlP", "curl8", "put8")}

                def phase(name, lines):
                    k = rnd % len(lines)  # each round starts with another line
                    for line, fn in lines[k:] + lines[:k]:
                        fig.measure((c, name, line), fn)

                def curl_lines(which):
                    return [("curlP", lambda: b.curl3(tree, bk["curlP"], which(), 1)),
                            ("curl8", lambda: b.curl3(tree, bk["curl8"], which(), 8))]

                first = [("ork", lambda: b.ork_sync(tree, bk["ork"], ("Added Entry: ", n))),
                         ("md5", lambda: b.md5_tree(tree, n))] + curl_lines(lambda: files)
                if c == "few-large":
                    first.append(("put8", lambda: b.put8(tree, bk["put8"],
                                                         [f[0] for f in files])))
                phase("first", first)

                phase("unchanged", cache_lines(b, lambda: b.ork_sync(
                    tree, bk["ork"], ("Skipped updating entry (no change): ", n))) + [
                    ("md5", lambda: b.md5_tree(tree, n)),
                    ("list", lambda: b.list_pages(bk["ork"], n))])
                phase("verify", cache_lines(b, lambda: b.ork_verify(tree, bk["ork"], n)) + [
                    ("md5", lambda: b.md5_tree(tree, n)),
                    ("list", lambda: b.list_pages(bk["ork"], n))])
                phase("pull", cache_lines(b, lambda: b.ork_pull_unchanged(tree, bk["ork"], n)) + [
                    ("md5", lambda: b.md5_tree(tree, n)),
                    ("list", lambda: b.list_pages(bk["ork"], n))])

                subprocess.run(mc + ["--toggle", c], check=True, stdout=subprocess.DEVNULL)
                toggled.append(c)
                changed = current_files(tree, sorted(f[0] for f in files)[::10])
                phase("changed", [
                    ("ork", cached(b, "warm", lambda: b.ork_sync(
                        tree, bk["ork"], ("Updated Entry: ", len(changed))))),
                    ("md5", lambda: b.md5_tree(tree, n)),
                    ("list", lambda: b.list_pages(bk["curlP"], n))] +
                    curl_lines(lambda: changed))
                subprocess.run(mc + ["--reset", c], check=True, stdout=subprocess.DEVNULL)
                toggled.remove(c)
                for bucket in bk.values():
                    server.delete_bucket(bucket)
                log(f"round {rnd + 1} {c}: " + ", ".join(
                    f"{k[1]}/{k[2]} {v[-1]['wall']:.2f}s" for k, v in fig.rows.items()
                    if k[0] == c))

        server.stop()
        for n in a.scale:
            scale_run(a, n, fig)

        report(a, fig)
        if a.json:
            with open(a.json, "w") as f:
                json.dump({"|".join(k): v for k, v in fig.rows.items()}, f, indent=1)
    finally:
        for c in toggled:
            subprocess.run(mc + ["--reset", c], stdout=subprocess.DEVNULL)
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def scale_floor(fig, c, phase):
    parts = [fig.walls((c, phase, "md5")), fig.walls((c, phase, "list"))]
    if phase == "changed":
        parts.append(fig.walls((c, phase, "curl8")))
    return [sum(x) for x in zip(*parts)]


def scale_report(fig, sizes):
    """The markdown table of the scale runs."""
    sizes = [n for n in sizes if any(k[0] == f"{n}" for k in fig.rows)]
    if not sizes:
        return
    print("\n### Scale: medians over the rounds\n")
    print("floor = md5 + list (changed: + curl8 of the changed files); ratio = median of the "
          "per-round ork / floor; CPU per file = ork's user + system over the tree's files; "
          "server CPU = the dev server's meanwhile\n")
    print("| files | scenario | rounds | ork s | floor s | ratio | ork peak MiB "
          "| ork CPU µs/file | server CPU s | floor server CPU s |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in sizes:
        c = f"{n}"
        for phase in ("first", "unchanged", "changed", "verify", "pull"):
            rows = fig.rows.get((c, phase, "ork"))
            if not rows:
                continue
            walls = [r["wall"] for r in rows]
            fl = scale_floor(fig, c, phase) if phase != "first" else []
            ratio = med([x / y for x, y in zip(walls, fl)]) if fl else float("nan")
            fl_server = [sum(r["server_cpu"] for line in ("md5", "list", "curl8")
                             for r in fig.rows.get((c, phase, line), [])[i:i + 1])
                         for i in range(len(fl))]
            cell = lambda v: "-" if v != v else f"{v:.2f}"
            print(f"| {n:,} | {phase} | {len(rows)} | {med(walls):.2f} | {cell(med(fl))} | "
                  f"{cell(ratio)} | {max(r['rss'] for r in rows) / 1024:.1f} | "
                  f"{med([r['cpu'] for r in rows]) / n * 1e6:.1f} | "
                  f"{med([r['server_cpu'] for r in rows]):.2f} | {cell(med(fl_server))} |")


def report(a, fig):
    cell = lambda v: "-" if v != v else f"{v:.2f}"
    corpora = a.corpora
    print(f"sync benchmark: {a.rounds} round(s), interleaved; medians; seconds of wall time; "
          f"RSS = largest peak of ork, MiB")
    cols = ["ork", "curlP", "curl8", "put8", "md5", "list"]
    print(f"{'corpus':<11} {'phase':<10}" + "".join(f"{x:>7}" for x in cols) +
          f"{'floor':>7}{'ratio':>7}{'target':>8}{'RSS':>7}")
    for c in corpora:
        for phase in ("first", "unchanged", "verify", "changed"):
            if (c, phase, "ork") not in fig.rows:
                continue
            o = fig.walls((c, phase, "ork"))
            fl, _ = floor_walls(fig, c, phase)
            ratios = [x / y for x, y in zip(o, fl)]
            target = TARGETS.get((c, phase), {"unchanged": 1.5, "verify": 1.1}.get(phase))
            rss = max(r["rss"] for r in fig.rows[(c, phase, "ork")]) / 1024
            print(f"{c:<11} {phase:<10}" +
                  "".join(f"{cell(med(fig.walls((c, phase, x)))):>7}" for x in cols) +
                  f"{cell(med(fl)):>7}{cell(med(ratios)):>7}"
                  f"{('< %.2f' % target) if target else '-':>8}{rss:7.1f}")
    print("floors: first = min(curlP, curl8) (few-large: put8); unchanged = md5 + list; "
          "changed = md5 + list + min(curlP, curl8) of the changed files")
    print("ratio = median over the rounds of ork / floor of the same round")
    print("\nper round, ork / floor:")
    for c in corpora:
        for phase in ("first", "unchanged", "verify", "changed"):
            if (c, phase, "ork") in fig.rows:
                fl, _ = floor_walls(fig, c, phase)
                rs = [x / y for x, y in zip(fig.walls((c, phase, "ork")), fl)]
                print(f"  {c:<11} {phase:<10} " + " ".join(f"{r:.2f}" for r in rs))
    print("\nCPU seconds (medians): the line's own processes / the server meanwhile")
    print(f"{'corpus':<11} {'phase':<10}" + "".join(f"{x:>13}" for x in cols))
    for c in corpora:
        for phase in ("first", "unchanged", "verify", "changed"):
            if (c, phase, "ork") not in fig.rows:
                continue
            out = []
            for x in cols:
                rows = fig.rows.get((c, phase, x), [])
                out.append("-" if not rows else
                           f"{med([r['cpu'] for r in rows]):.2f}/"
                           f"{med([r['server_cpu'] for r in rows]):.2f}")
            print(f"{c:<11} {phase:<10}" + "".join(f"{x:>13}" for x in out))
    scale_report(fig, a.scale)
    cache_report(fig)


def cache_report(fig):
    """The hash cache's lines: warm against the floor, cold and warm against
    the run without the cache, and what the runs read."""
    keys = sorted({(k[0], k[1]) for k in fig.rows if k[2] in ("cold", "nocache")})
    changed = sorted({(k[0], k[1]) for k in fig.rows if k[2] == "ork" and k[1] == "changed"})
    if not keys and not changed:
        return
    print("\n### Hash cache: medians of per-round ratios\n")
    print("warm = the cache as the runs before left it; cold = removed before the run (and "
          "written by it); nocache = ORK_HASH_CACHE=0, as before the cache. floor = md5 + list. "
          "rchar = bytes ork read; cache = the cache file's size after the run\n")
    print("| tree | scenario | warm s | floor s | warm / floor | cold / nocache | warm / nocache "
          "| warm peak MiB | nocache peak MiB | warm rchar | nocache rchar | cache bytes |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for c, phase in keys:
        w = fig.walls((c, phase, "ork"))
        fl = [sum(x) for x in zip(fig.walls((c, phase, "md5")), fig.walls((c, phase, "list")))]
        co = fig.walls((c, phase, "cold"))
        nc = fig.walls((c, phase, "nocache"))
        ratio = lambda xs, ys: med([x / y for x, y in zip(xs, ys)])
        rows = lambda line: fig.rows.get((c, phase, line), [])
        rss = lambda line: max((r["rss"] for r in rows(line)), default=0) / 1024
        rch = lambda line: int(med([r.get("rchar", 0) for r in rows(line)]))
        print(f"| {c} | {phase} | {med(w):.3f} | {med(fl):.3f} | {ratio(w, fl):.3f} | "
              f"{ratio(co, nc):.3f} | {ratio(w, nc):.3f} | {rss('ork'):.1f} | "
              f"{rss('nocache'):.1f} | {rch('ork'):,} | {rch('nocache'):,} | "
              f"{int(med([r.get('cache_bytes', 0) for r in rows('ork')])):,} |")
    for c, phase in changed:
        rows = fig.rows[(c, phase, "ork")]
        cb = fig.changed_bytes.get(c)
        if cb is None:
            continue
        extra = [r.get("rchar", 0) - r.get("cache_bytes", 0) for r in rows]
        print(f"\n{c} files, 1 % changed ({cb:,} bytes in the changed files): ork's rchar less "
              f"the cache file's size, per round: " + ", ".join(f"{x:,}" for x in extra) +
              f" ({med(extra) / cb:.2f}x the changed bytes; a sync reads a changed file "
              f"twice: to hash it, then to send it)")


if __name__ == "__main__":
    main()
