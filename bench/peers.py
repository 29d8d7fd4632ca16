#!/usr/bin/env python3
"""Times mftgen against the tools a user would run instead, on five generated trees.

The trees are made once (kept for later runs). The tools run in turn, round after round, so
that all of them see the same machine: from a warm file cache, or with --cold from a cold one
(the cache dropped before every run, as root), and with --cpus on the given CPUs only
(taskset, for every tool). Prints the median wall time of each tool on each tree, the median
of the per-round ratios mftgen / peer (below 1 means mftgen is faster) and the peak resident
memory of each.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB


def peers(cores):
    return {
        "md5sum": "find . -type f -print0 | xargs -0 md5sum > /dev/null",
        "md5sum-P": f"find . -type f -print0 | xargs -0 -P{cores} -n 256 md5sum > /dev/null",
        "hashdeep": "hashdeep -c md5 -r -l . > /dev/null",
    }


class Filler:
    """Random bytes, cut from one pool so that making gigabytes stays quick."""

    def __init__(self, seed):
        self.random = random.Random(seed)
        self.pool = self.random.randbytes(64 * MIB)

    def write(self, path, size):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            while size > 0:
                count = min(size, 16 * MIB)
                start = self.random.randrange(len(self.pool) - count + 1)
                out.write(self.pool[start:start + count])
                size -= count


def make_single(root, filler):
    filler.write(os.path.join(root, "one.bin"), 1 * GIB)


def make_mixed(root, filler):
    for i in range(20000):
        folder = f"d{i % 400:03d}"
        filler.write(os.path.join(root, folder, f"f{i:05d}.dat"), filler.random.randrange(200_001))
    for i in range(8):
        filler.write(os.path.join(root, "large", f"big{i}.bin"), 64 * MIB)


def make_few_large(root, filler):
    for i in range(8):
        filler.write(os.path.join(root, f"part{i}.bin"), 64 * MIB)


def make_small(root, filler):
    for i in range(50000):
        folder = f"s{i % 500:03d}"
        filler.write(os.path.join(root, folder, f"f{i:05d}.txt"), filler.random.randrange(4097))


def make_one_folder(root, filler):
    for i in range(100000):
        filler.write(os.path.join(root, "all", f"f{i:06d}.txt"), filler.random.randrange(2049))


TREES = {
    "1 GiB single file": ("single", make_single),
    "mixed: 20,000 files of 0-200 kB + 8 x 64 MiB": ("mixed", make_mixed),
    "8 files of 64 MiB": ("few", make_few_large),
    "50,000 files of 0-4 kB": ("small", make_small),
    "100,000 files of 0-2 kB in one folder": ("onefolder", make_one_folder),
}


def ensure_tree(path, make, seed):
    done = os.path.join(path, ".complete")
    if os.path.exists(done):
        return
    print(f"making {path} ...", flush=True)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    make(path, Filler(seed))
    open(done, "w").close()


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def timed(command, cwd, cold, prefix):
    """Wall seconds and peak resident KiB of one run of command (a shell line)."""
    if cold:
        drop_caches()
    with tempfile.NamedTemporaryFile("r") as report:
        # GNU time reports the largest peak of the processes it waited for.
        start = time.perf_counter()
        run = subprocess.run(prefix + ["/usr/bin/time", "-f", "%M", "-o", report.name, "sh", "-c",
                                       command], cwd=cwd)
        seconds = time.perf_counter() - start
        if run.returncode != 0:
            sys.exit(f"{command!r} failed in {cwd}")
        return seconds, int(report.read().split()[-1])


def warm(path):
    for folder, _, names in os.walk(path):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                while f.read(16 * MIB):
                    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the mftgen program to time")
    parser.add_argument("--trees", required=True, help="folder for the generated trees")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=[key for key, _ in TREES.values()], action="append")
    parser.add_argument("--cold", action="store_true",
                        help="drop the file cache before every run (needs root)")
    parser.add_argument("--cpus", help="run every tool on these CPUs only, e.g. 0,1 (taskset)")
    parser.add_argument("--tools", help="comma-separated subset of the peers to run")
    args = parser.parse_args()
    for needed, package in (("hashdeep", "hashdeep"), ("/usr/bin/time", "time")):
        if shutil.which(needed) is None:
            sys.exit(f"{needed} is missing: apt-get install {package}")

    prefix = ["taskset", "-c", args.cpus] if args.cpus else []
    cores = len(os.sched_getaffinity(0))
    if args.cpus:
        cores = len(subprocess.run(["taskset", "-c", args.cpus, "python3", "-c",
                                    "import os; print(' '.join(map(str, os.sched_getaffinity(0))))"],
                                   capture_output=True, text=True, check=True).stdout.split())
    mode = "cold cache" if args.cold else "warm cache"
    print(f"{os.cpu_count()} hardware threads; {cores} CPUs given to each tool; {mode}")
    chosen = peers(cores)
    if args.tools:
        chosen = {tool: chosen[tool] for tool in args.tools.split(",")}
    for title, (key, make) in TREES.items():
        if args.only and key not in args.only:
            continue
        root = os.path.join(args.trees, key)
        ensure_tree(root, make, seed=len(key))
        shutil.copy2(args.program, os.path.join(root, "mftgen"))
        tools = {"mftgen": "./mftgen", **chosen}
        if not args.cold:
            warm(root)
            for command in tools.values():  # once untimed, to settle caches and allocators
                timed(command, root, False, prefix)
        times = {tool: [] for tool in tools}
        memory = {tool: 0 for tool in tools}
        for _ in range(args.rounds):
            for tool, command in tools.items():
                seconds, kib = timed(command, root, args.cold, prefix)
                times[tool].append(seconds)
                memory[tool] = max(memory[tool], kib)
        print(f"\n{title} ({args.rounds} rounds, {mode})")
        for tool in tools:
            ratio = ""
            if tool != "mftgen":
                ratios = [ours / theirs for ours, theirs in zip(times["mftgen"], times[tool])]
                ratio = f"  mftgen/{tool} = {statistics.median(ratios):.2f}"
            print(f"  {tool:9} {statistics.median(times[tool]):7.3f} s"
                  f"  peak {memory[tool] / KIB:7.1f} MiB{ratio}", flush=True)


if __name__ == "__main__":
    main()
