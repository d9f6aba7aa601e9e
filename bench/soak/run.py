#!/usr/bin/env python3
"""A soak: eight syncs and pulls at once against one dev server whose faults
hit a share of the requests, bounded in rounds and time.

    bench/soak/run.py [--build build/release] [--seconds 180] [--workers 8]
                      [--files 40] [--fault-every 0.5] [--seed N] [--work DIR]

One ork-devserver (loopback only, data on /dev/shm when there is one,
--fault-injection, --quiet). Each worker owns a bucket, a tree and a pull
folder, and loops until --seconds are over (and at most 10,000 rounds):
change a few files of its tree, `ork entries sync TREE -t 10`, then
`ork entries pull DIR -t 10`. Meanwhile a fault thread adds, every
--fault-every seconds, a fault chosen at random (seeded) from a table: 5xx
answers, dropped connections, cut bodies, stalls, on uploads, creates,
listings and content, each with a small `count` ("remaining"), so a share
of the requests fail and the rest pass.

What an upload acknowledged must be in the bucket: a sync that exits 0
acknowledges every file of its tree; one that fails acknowledges the files it
reported ("Added Entry: P", "Updated Entry: P", "Skipped updating entry (no
change): P"). A pull that exits 0 must
have put the acknowledged bytes in its folder. At the end (faults cleared)
every acknowledged file not changed since is checked in the bucket's listing
(`ork entries list --json`: hash, complete), then one last sync and
`ork entries verify` per worker must show the tree and the bucket identical.
The server's resident memory (VmRSS of /proc/PID/status) is sampled every
second and printed; finally the server gets SIGTERM and must exit within
10 seconds. Exit status 0 when every check held, 1 otherwise.
"""
import argparse
import base64
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Faults drawn at random; each hits the next `count` matching requests.
FAULTS = [
    {"method": "PUT", "path": "/upload/*", "count": 3, "status": 503},
    {"method": "PUT", "path": "/upload/*", "count": 2, "action": "drop"},
    {"method": "PUT", "path": "/upload/*", "count": 1, "action": "delay", "delay_ms": 12000},
    {"method": "POST", "path": "*/entry_by_path/", "count": 2, "status": 500},
    {"method": "GET", "path": "*/entry_by_path/", "count": 2, "status": 503},
    {"method": "GET", "path": "*/entries/", "count": 1, "status": 500},
    {"method": "GET", "path": "*/entries/", "count": 1, "action": "truncate", "bytes": 40},
    {"method": "GET", "path": "*/entries/*/content/", "count": 3, "action": "drop"},
    {"method": "GET", "path": "*/entries/*/content/", "count": 2, "action": "truncate",
     "bytes": 50},
    {"method": "GET", "path": "*/entries/*/content/", "count": 1, "action": "stall", "bytes": 10,
     "delay_ms": 12000},
    {"method": "GET", "path": "*/entries/*/content/", "count": 2, "status": 429},
]


def log(*a):
    print(*a, flush=True)


def md5(data):
    return hashlib.md5(data).hexdigest()


class Server:
    """An ork-devserver with fault injection on a scratch data directory."""

    def __init__(self, devserver, work):
        self.data = os.path.join(work, "data")
        out = subprocess.run([devserver, "init", "--data", self.data], check=True,
                             capture_output=True, text=True, timeout=60).stdout
        self.vars = {}
        for line in out.splitlines():
            if line.startswith("export "):
                k, v = line[len("export "):].split("=", 1)
                self.vars[k] = v.strip("'\"")
        self.out_path = os.path.join(work, "serve.out")
        self.proc = subprocess.Popen(
            [devserver, "serve", "--data", self.data, "--listen", "127.0.0.1:0",
             "--fault-injection", "--quiet"],
            stdout=open(self.out_path, "w"), stderr=subprocess.STDOUT)
        self.url = None
        for _ in range(200):
            text = open(self.out_path).read()
            if "listening on " in text:
                self.url = text.split("listening on ", 1)[1].split()[0]
                break
            time.sleep(0.05)
        if not self.url:
            self.proc.kill()
            raise SystemExit("ork-devserver did not start")
        self.port = self.url.rsplit(":", 1)[1]
        self.auth = "Basic " + base64.b64encode((":" + self.vars["ORK_APIKEY"]).encode()).decode()

    def call(self, method, path, body=None, auth=True):
        data = body.encode() if isinstance(body, str) else (
            json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(self.url + path, method=method, data=data)
        if auth:
            req.add_header("Authorization", self.auth)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, timeout=60) as res:
            text = res.read()
        return json.loads(text) if text else None

    def new_bucket(self, name):
        p, e = self.vars["ORK_PROJECT"], self.vars["ORK_ENVIRONMENT"]
        return self.call("POST", f"/api/v1/projects/{p}/environments/{e}/buckets/",
                         {"name": name})["id"]

    def add_fault(self, fault):
        self.call("POST", "/_admin/faults", fault, auth=False)

    def faults(self):
        return self.call("GET", "/_admin/faults", auth=False)

    def clear_faults(self):
        self.call("DELETE", "/_admin/faults", auth=False)

    def rss_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0


class Worker:
    def __init__(self, index, server, ork, work, files, rng):
        self.index = index
        self.server = server
        self.ork = ork
        self.tree = os.path.join(work, f"tree{index}")
        self.pulled = os.path.join(work, f"pulled{index}")
        self.home = os.path.join(work, f"home{index}")
        self.bucket = server.new_bucket(f"soak{index}")
        self.rng = rng
        self.files = [f"d{i % 5}/f{i}.bin" for i in range(files)]
        self.acked = {}  # path -> hash the service acknowledged
        self.local = {}  # path -> hash in the tree now
        self.stats = {"sync_ok": 0, "sync_failed": 0, "pull_ok": 0, "pull_failed": 0,
                      "acked": 0, "killed": 0}
        self.problems = []
        os.makedirs(self.home, exist_ok=True)
        for p in self.files:
            self.write(p)

    def write(self, path):
        data = os.urandom(self.rng.randint(1, 6000))
        full = os.path.join(self.tree, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        self.local[path] = md5(data)

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORK_")}
        env.update(HOME=self.home, ORK_HOST=f"api-local.localhost:{self.server.port}",
                   ORK_APIKEY=self.server.vars["ORK_APIKEY"],
                   ORK_ENVIRONMENT=self.server.vars["ORK_ENVIRONMENT"], ORK_BUCKET=self.bucket,
                   ORK_LAST_UPDATE_CHECK=str(int(time.time()) + 86400),
                   ORK_KEYRING_BACKEND="file", ORK_KEYRING_PASSPHRASE="soak")
        return env

    def run(self, *args, timeout=120):
        try:
            r = subprocess.run([self.ork, *args], env=self.env(), cwd=self.home,
                               capture_output=True, text=True, timeout=timeout,
                               errors="replace")
            return r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired:
            self.stats["killed"] += 1
            self.problems.append(f"worker {self.index}: ork {args[0]} {args[1]} ran past "
                                 f"{timeout} s and was killed")
            return -1, "", ""

    def sync(self):
        sent = dict(self.local)
        status, out, _ = self.run("entries", "sync", self.tree, "-t", "10")
        if status == 0:
            self.stats["sync_ok"] += 1
            self.acked.update(sent)
            self.stats["acked"] += len(sent)
            return
        self.stats["sync_failed"] += 1
        for line in out.splitlines():
            for verb in ("Added Entry: ", "Updated Entry: ",
                         "Skipped updating entry (no change): "):
                if line.startswith(verb):
                    path = line[len(verb):]
                    if path in sent:
                        self.acked[path] = sent[path]
                        self.stats["acked"] += 1

    def pull(self):
        status, _, _ = self.run("entries", "pull", self.pulled, "-t", "10")
        if status != 0:
            self.stats["pull_failed"] += 1
            return
        self.stats["pull_ok"] += 1
        # Every file acknowledged and not changed since holds its bytes.
        for path, h in self.acked.items():
            if self.local.get(path) != h:
                continue
            try:
                with open(os.path.join(self.pulled, path), "rb") as f:
                    got = md5(f.read())
            except OSError as e:
                got = str(e)
            if got != h:
                self.problems.append(f"worker {self.index}: pull ended 0 but {path} is {got}, "
                                     f"acknowledged {h}")

    def loop(self, deadline, max_rounds):
        for _ in range(max_rounds):
            if time.monotonic() >= deadline:
                break
            for p in self.rng.sample(self.files, 3):
                self.write(p)
            self.sync()
            self.pull()

    def check_end(self):
        status, out, err = self.run("entries", "list", "--json")
        if status != 0:
            self.problems.append(f"worker {self.index}: list failed: {err.strip()}")
            return 0
        listed = {}
        for e in json.loads(out):
            if e.get("path") in listed:
                self.problems.append(f"worker {self.index}: {e['path']} listed twice")
            listed[e.get("path")] = e
        checked = 0
        for path, h in self.acked.items():
            if self.local.get(path) != h:
                continue  # changed later, not acknowledged since
            checked += 1
            e = listed.get(path)
            if not e or e.get("content_hash") != h or not e.get("complete"):
                self.problems.append(f"worker {self.index}: acknowledged {path} ({h}) is "
                                     f"{json.dumps(e)[:200] if e else 'missing'}")
        status, _, err = self.run("entries", "sync", self.tree)
        if status != 0:
            self.problems.append(f"worker {self.index}: last sync failed: {err.strip()}")
        status, out, err = self.run("entries", "verify", self.tree)
        if status != 0:
            self.problems.append(f"worker {self.index}: verify exit {status}: "
                                 f"{(out + err).strip()[:300]}")
        return checked


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    ap.add_argument("--seconds", type=float, default=180)
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--fault-every", type=float, default=0.5)
    ap.add_argument("--seed", type=int, default=1216)
    ap.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    a = ap.parse_args()
    ork = os.path.join(a.build, "ork")
    devserver = os.path.join(a.build, "devserver", "ork-devserver")
    work = tempfile.mkdtemp(prefix="ork-soak-", dir=a.work)
    log(f"soak: seed {a.seed}, {a.workers} workers, {a.seconds:.0f} s, work {work}")
    server = Server(devserver, work)
    rng = random.Random(a.seed)
    problems = []
    rss = []
    stop = threading.Event()
    try:
        workers = [Worker(i, server, ork, work, a.files, random.Random(rng.random()))
                   for i in range(a.workers)]

        def sample():
            t0 = time.monotonic()
            while not stop.is_set():
                rss.append((time.monotonic() - t0, server.rss_kib()))
                stop.wait(1.0)

        added = []

        def inject():
            while not stop.wait(a.fault_every):
                fault = dict(rng.choice(FAULTS))
                try:
                    server.add_fault(fault)
                    added.append(fault)
                except OSError as e:
                    problems.append(f"adding a fault failed: {e}")

        threads = [threading.Thread(target=sample), threading.Thread(target=inject)]
        deadline = time.monotonic() + a.seconds
        threads += [threading.Thread(target=w.loop, args=(deadline, 10000)) for w in workers]
        for t in threads:
            t.start()
        for t in threads[2:]:
            t.join()
        stop.set()
        for t in threads[:2]:
            t.join()
        hits = sum(f.get("hits", 0) for f in server.faults())
        server.clear_faults()

        checked = sum(w.check_end() for w in workers)
        totals = {k: sum(w.stats[k] for w in workers) for k in workers[0].stats}
        for w in workers:
            problems += w.problems
        log(f"syncs: {totals['sync_ok']} ok, {totals['sync_failed']} failed; pulls: "
            f"{totals['pull_ok']} ok, {totals['pull_failed']} failed; runs killed at their "
            f"limit: {totals['killed']}")
        log(f"faults: {len(added)} added, {hits} requests hit")
        log(f"acknowledged uploads: {totals['acked']}; checked in the bucket at the end: "
            f"{checked}")
        kib = [k for _, k in rss if k]
        if kib:
            step = max(1, len(rss) // 12)
            log("server RSS (MiB) over time: " + ", ".join(
                f"{t:.0f}s {k / 1024:.1f}" for t, k in rss[::step]))
            log(f"server RSS: first {kib[0] / 1024:.1f} MiB, peak {max(kib) / 1024:.1f} MiB, "
                f"last {kib[-1] / 1024:.1f} MiB")
    finally:
        stop.set()
        t0 = time.monotonic()
        server.proc.send_signal(signal.SIGTERM)
        try:
            server.proc.wait(timeout=10)
            log(f"SIGTERM: the server exited in {time.monotonic() - t0:.2f} s "
                f"(status {server.proc.returncode})")
        except subprocess.TimeoutExpired:
            problems.append("the server was still running 10 s after SIGTERM")
            server.proc.kill()
            server.proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        log("PROBLEM: " + p)
    log("soak: " + ("every check held" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
