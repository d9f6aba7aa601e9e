#!/usr/bin/env python3
"""Whole-process `ork entries pull` next to the floor a script would reach.

    bench/pull/run.py [--build build/release] [--rounds 3] [--corpora NAME ...]
                      [--make-corpus PATH] [--root DIR] [--big-files N]

One ork-devserver (data on /dev/shm, --quiet) serves every line; each corpus
(many-small, few-large, mixed from make-corpus, made under --root when
missing) is synced into a bucket of its own first (not timed). Per round and
corpus two phases; the lines of a phase run one right after the other, each
round starting with another line (the machine's speed drifts, so only
figures of one run, side by side, belong together):

  first      ork: pulls the bucket into an empty folder.
             floor = list + get8 + md5: curl listing the bucket in pages of
             25 over one keep-alive connection; 8 curl processes, each
             fetching its share of the entries' content over one keep-alive
             connection into files (folders made on the way); md5sum of those
             files through xargs -P2.
  unchanged  ork: the same pull again (every file hashed, nothing fetched).
             floor = md5 (of the pulled tree) + list.

Ratios are ork over the floor of the same round; the median of the rounds is
reported. Targets: first <= 1.25, unchanged <= 1.1; ork's peak memory
(/usr/bin/time -f %M) under 64 MiB on the corpora. With --big-files N (0,
the default, skips it) a tree of N small files is pulled first and unchanged
as well (target: peak under 100 MiB).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "sync"))
import run as syncbench  # noqa: E402  (the sync bench's server and curl helpers)

REPO = syncbench.REPO
log = syncbench.log


def list_entries(server, bucket):
    """Every entry of the bucket (path, entry id, version id), not timed."""
    out, after = [], None
    while True:
        q = "per_page=100" + (f"&starting_after={after}" if after else "")
        page = server.request("GET", f"/environments/{server.env}/buckets/{bucket}/entries/?{q}")
        if not page:
            return out
        out += [(e["path"], e["entryid"], e["current_versionid"]) for e in page]
        after = page[-1]["entryid"]


class PullBench(syncbench.Bench):
    def ork_pull(self, bucket, target, expect):
        """Seconds, peak KiB; checks the summary and the count of `expect` lines."""
        out = os.path.join(self.work, "ork.out")
        rss = os.path.join(self.work, "ork.rss")
        env = dict(self.env, ORK_BUCKET=bucket)
        with open(out, "w") as o:
            secs = syncbench.timed(["/usr/bin/time", "-f", "%M", "-o", rss, self.ork, "entries",
                                    "pull", target], stdout=o, stderr=subprocess.STDOUT, env=env)
        text = open(out).read()
        if "Complete! Bytes downloaded:" not in text:
            raise SystemExit(f"ork pull into {target} failed:\n{text[-2000:]}")
        word, n = expect
        got = sum(1 for line in text.splitlines() if line.startswith(word))
        if got != n:
            raise SystemExit(f"ork pull: {got} lines '{word}', expected {n}")
        return secs, int(open(rss).read().split()[-1])

    def get8(self, bucket, entries, target):
        """Each entry's content into target/<path>, 8 curl processes each over
        one keep-alive connection."""
        base = self.s.bucket_path(bucket)
        auth = f'user = ":{self.s.key}"\n'
        lines = []
        for path, entryid, versionid in entries:
            out = os.path.join(target, path)
            lines.append(f'url = "{base}/entries/{entryid}/content/?versionid={versionid}"\n'
                         f'{auth}output = "{out}"\ncreate-dirs\n'
                         f'write-out = "%{{http_code}}\\n"')
        return self.curl_requests(lines, "get", 8)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--corpora", nargs="*", default=syncbench.CORPORA)
    ap.add_argument("--make-corpus",
                    default=os.path.realpath(os.path.join(REPO, "..", "shared", "bench",
                                                          "make-corpus")))
    ap.add_argument("--root", default="/tmp/ork-bench/sync-corpus",
                    help="where the corpora live (made when missing)")
    ap.add_argument("--big-files", type=int, default=0, help="0 skips the larger tree")
    ap.add_argument("--big-root", default="/tmp/ork-bench/sync-big")
    a = ap.parse_args()

    mc = [sys.executable, a.make_corpus, "--root", a.root]
    missing = [c for c in a.corpora if not os.path.exists(os.path.join(a.root, c + ".md5"))]
    if missing:
        subprocess.run(mc + ["--only"] + missing, check=True, stdout=subprocess.DEVNULL)
    trees = {c: os.path.join(a.root, c) for c in a.corpora}
    if a.big_files:
        syncbench.make_big_tree(a.big_root, a.big_files)
        trees["big"] = a.big_root

    work = tempfile.mkdtemp(prefix="ork-pull-bench-", dir="/dev/shm")
    server = None
    rows = {}  # (corpus, phase, line) -> [seconds per round]
    rss = {}   # (corpus, phase) -> [KiB per round]
    try:
        devserver = os.path.realpath(os.path.join(a.build, "devserver", "ork-devserver"))
        server = syncbench.Server(devserver, work)
        b = PullBench(a, server, work)
        buckets, entries = {}, {}
        for c, tree in trees.items():
            buckets[c] = server.new_bucket(b.name("pull-" + c))
            b.ork_sync(tree, buckets[c])
            entries[c] = list_entries(server, buckets[c])
            log(f"{c}: {len(entries[c])} entries")
        rounds = a.rounds if not a.big_files else 1
        for r in range(rounds):
            for c in trees:
                n = len(entries[c])
                target = os.path.join(work, "pulled")
                floor_dir = os.path.join(work, "floor")
                lines = {
                    "ork": lambda: record(c, "first", *b.ork_pull(buckets[c], target,
                                                                  ("Downloaded ", n))),
                    "floor": lambda: rows.setdefault((c, "first", "floor"), []).append(
                        b.list_pages(buckets[c], n) + b.get8(buckets[c], entries[c], floor_dir) +
                        b.md5_tree(floor_dir, n)),
                }

                def record(corpus, phase, secs, kib):
                    rows.setdefault((corpus, phase, "ork"), []).append(secs)
                    rss.setdefault((corpus, phase), []).append(kib)

                for d in (target, floor_dir):
                    shutil.rmtree(d, ignore_errors=True)
                os.makedirs(floor_dir)
                order = ["ork", "floor"] if r % 2 == 0 else ["floor", "ork"]
                for name in order:
                    lines[name]()
                # unchanged
                un = {
                    "ork": lambda: record(c, "unchanged", *b.ork_pull(
                        buckets[c], target, ("Skipped (no change): ", n))),
                    "floor": lambda: rows.setdefault((c, "unchanged", "floor"), []).append(
                        b.md5_tree(target, n) + b.list_pages(buckets[c], n)),
                }
                for name in order:
                    un[name]()
                log(f"round {r + 1} {c}: first ork {rows[(c, 'first', 'ork')][-1]:.2f} floor "
                    f"{rows[(c, 'first', 'floor')][-1]:.2f}; unchanged ork "
                    f"{rows[(c, 'unchanged', 'ork')][-1]:.2f} floor "
                    f"{rows[(c, 'unchanged', 'floor')][-1]:.2f}")
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"pull benchmark: {a.rounds} round(s), interleaved; medians of wall seconds; "
          f"RSS = largest peak of ork, MiB")
    print(f"{'corpus':<11} {'phase':<10}{'ork':>8}{'floor':>8}{'ratio':>8}{'target':>8}"
          f"{'RSS':>8}")
    for c in trees:
        for phase, target in (("first", 1.25), ("unchanged", 1.1)):
            o, fl = rows[(c, phase, "ork")], rows[(c, phase, "floor")]
            ratio = statistics.median(x / y for x, y in zip(o, fl))
            print(f"{c:<11} {phase:<10}{statistics.median(o):>8.2f}"
                  f"{statistics.median(fl):>8.2f}{ratio:>8.2f}{target:>8.2f}"
                  f"{max(rss[(c, phase)]) / 1024:>8.1f}")
    print(json.dumps({f"{k[0]}/{k[1]}/{k[2]}": v for k, v in rows.items()}))


if __name__ == "__main__":
    main()
