#!/usr/bin/env python3
"""Times whole-process runs of several commands with rounds interleaved.

  interleave.py CMD [CMD ...]      (ROUNDS=n, default 300; 20 warm-up rounds)

Each round starts every command once, in turn, so the machine's slow drift in
speed hits all of them alike; only these side-by-side numbers belong together.
The first command is the baseline the ratios are taken against. Standard
output of the commands goes to /dev/null.
"""
import os
import shlex
import statistics
import sys
import time

WARMUP = 20


def main():
    rounds = int(os.environ.get("ROUNDS", "300"))
    commands = sys.argv[1:]
    if not commands:
        sys.exit(__doc__)
    argvs = [shlex.split(c) for c in commands]
    devnull = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 1)]
    samples = [[] for _ in argvs]
    for r in range(WARMUP + rounds):
        for i, argv in enumerate(argvs):
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
            _, status = os.waitpid(pid, 0)
            elapsed = (time.perf_counter() - start) * 1000
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"{commands[i]!r} failed with status {status}")
            if r >= WARMUP:
                samples[i].append(elapsed)

    base = statistics.median(samples[0])
    print(f"{'command':<28} {'median ms':>9} {'p10 ms':>8} {'p90 ms':>8} {'median / first':>15}")
    for command, s in zip(commands, samples):
        s.sort()
        name = os.path.basename(command)
        med = statistics.median(s)
        print(f"{name:<28} {med:9.2f} {s[len(s) // 10]:8.2f} {s[len(s) * 9 // 10]:8.2f}"
              f" {med / base:15.2f}")


if __name__ == "__main__":
    main()
