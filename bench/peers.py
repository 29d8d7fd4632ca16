#!/usr/bin/env python3
"""Times mftgen against the tools a user would run instead, on generated trees.

The trees are made once (kept for later runs). The tools run in turn, round after round, so
that all of them see the same machine: from a warm file cache, or with --cold from a cold one
(the cache dropped before every run, as root), and with --cpus on the given CPUs only
(taskset, for every tool). Prints the median wall time of each tool on each tree, the median
of the per-round ratios mftgen / peer (below 1 means mftgen is faster), the peak resident
memory of each and its CPU time (user + system, of all its processes) per file of the tree. A tree of small and large files is also split into its two parts (hard links,
so they cost no space): mftgen's whole run over the slower of the two parts run alone shows how
well it overlaps them (1.0 at best).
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
        # What the disk gives: the files read and nothing more.
        "cat-P": "find . -type f -print0 | xargs -0 -P16 -n 256 cat > /dev/null",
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
    large = [os.path.join(root, "large", f"big{i}.bin") for i in range(8)]
    for path in large:
        filler.write(path, 64 * MIB)
    return large


def make_mixed_folders(root, filler):
    """The small files of the mixed trees; their folders in the order the system lists them."""
    for i in range(20000):
        folder = f"d{i % 400:03d}"
        filler.write(os.path.join(root, folder, f"f{i:05d}.dat"), filler.random.randrange(200_001))
    return [entry.name for entry in os.scandir(root) if entry.is_dir()]


def make_spread(root, filler):
    """The eight large files spread through the walk, the last two found at 90%."""
    folders = make_mixed_folders(root, filler)
    large = []
    for i, at in enumerate((0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9, 0.9)):
        large.append(os.path.join(root, folders[int(at * len(folders))], f"big{i}.bin"))
        filler.write(large[-1], 64 * MIB)
    return large


def make_late(root, filler):
    """The eight large files in the folder the system lists last: found at the end of the walk."""
    folders = make_mixed_folders(root, filler)
    large = [os.path.join(root, folders[-1], f"big{i}.bin") for i in range(8)]
    for path in large:
        filler.write(path, 64 * MIB)
    return large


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


def make_empty(count):
    """count empty files in folders of 1,000: the memory a run needs for the walk alone."""
    def make(root, filler):
        for folder in range(count // 1000):
            path = os.path.join(root, f"e{folder:04d}")
            os.makedirs(path)
            for i in range(1000):
                os.close(os.open(os.path.join(path, f"f{i:03d}"), os.O_CREAT | os.O_WRONLY))
    return make


# title: (folder, maker, seed, peers). A maker that returns the large files' paths makes a tree
# that is also timed in its two parts. The mixed trees share their small files (one seed).
ALL_PEERS = None
TREES = {
    "1 GiB single file": ("single", make_single, 6, ALL_PEERS),
    "mixed: 20,000 files of 0-200 kB + 8 x 64 MiB": ("mixed", make_mixed, 5, ALL_PEERS),
    "mixed, the 8 x 64 MiB spread through the walk": ("spread", make_spread, 5, ALL_PEERS),
    "mixed, the 8 x 64 MiB in the folder listed last": ("late", make_late, 5, ALL_PEERS),
    "8 files of 64 MiB": ("few", make_few_large, 3, ALL_PEERS),
    "50,000 files of 0-4 kB": ("small", make_small, 5, ALL_PEERS),
    "100,000 files of 0-2 kB in one folder": ("onefolder", make_one_folder, 9, ALL_PEERS),
    "250,000 empty files in 250 folders": ("empty250k", make_empty(250_000), 0, []),
    "1,000,000 empty files in 1,000 folders": ("empty1m", make_empty(1_000_000), 0, []),
}


def ensure_tree(path, make, seed):
    """Makes the tree once; returns the paths of its parts ([] when it has none)."""
    done = os.path.join(path, ".complete")
    parts = [path + "-large", path + "-small"]
    if os.path.exists(done):
        return [part for part in parts if os.path.isdir(part)]
    print(f"making {path} ...", flush=True)
    for old in [path] + parts:
        shutil.rmtree(old, ignore_errors=True)
    os.makedirs(path)
    large = make(path, Filler(seed))
    if large:
        split(path, set(large), parts)
    open(done, "w").close()
    return parts if large else []


def split(root, large, parts):
    """Hard-links the large files into parts[0] and the others into parts[1]."""
    for folder, _, names in os.walk(root):
        for name in names:
            source = os.path.join(folder, name)
            part = parts[0] if source in large else parts[1]
            target = os.path.join(part, os.path.relpath(source, root))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.link(source, target)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def timed(command, cwd, cold, prefix):
    """Wall seconds, peak resident KiB and CPU seconds (user + system, of every process it
    started) of one run of command (a shell line)."""
    if cold:
        drop_caches()
    with tempfile.NamedTemporaryFile("r") as report:
        # GNU time reports the largest peak of the processes it waited for.
        start = time.perf_counter()
        run = subprocess.Popen(prefix + ["/usr/bin/time", "-f", "%M", "-o", report.name, "sh", "-c",
                                         command], cwd=cwd)
        _, status, usage = os.wait4(run.pid, 0)
        seconds = time.perf_counter() - start
        run.returncode = os.waitstatus_to_exitcode(status)
        if run.returncode != 0:
            sys.exit(f"{command!r} failed in {cwd}")
        return seconds, int(report.read().split()[-1]), usage.ru_utime + usage.ru_stime


def count_files(path):
    return sum(len(names) for _, _, names in os.walk(path))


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
    parser.add_argument("--only", choices=[tree[0] for tree in TREES.values()], action="append")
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
    for title, (key, make, seed, tree_peers) in TREES.items():
        if args.only and key not in args.only:
            continue
        root = os.path.join(args.trees, key)
        parts = ensure_tree(root, make, seed)
        for folder in [root] + parts:
            shutil.copy2(args.program, os.path.join(folder, "mftgen"))
        tools = {"mftgen": "./mftgen",
                 **{tool: command for tool, command in chosen.items()
                    if tree_peers is None or tool in tree_peers}}
        runs = [(tool, command, root) for tool, command in tools.items()]
        runs += [(os.path.basename(part), "./mftgen", part) for part in parts]
        if not args.cold:
            warm(root)
            for _, command, folder in runs:  # once untimed, to settle caches and allocators
                timed(command, folder, False, prefix)
        times = {tool: [] for tool, _, _ in runs}
        memory = {tool: 0 for tool, _, _ in runs}
        cpu = {tool: [] for tool, _, _ in runs}
        for _ in range(args.rounds):
            for tool, command, folder in runs:
                seconds, kib, cpu_seconds = timed(command, folder, args.cold, prefix)
                times[tool].append(seconds)
                memory[tool] = max(memory[tool], kib)
                cpu[tool].append(cpu_seconds)
        files = {folder: count_files(folder) for folder in {folder for _, _, folder in runs}}
        print(f"\n{title} ({args.rounds} rounds, {mode})")
        for tool in times:
            ratio = ""
            if tool in chosen:
                ratios = [ours / theirs for ours, theirs in zip(times["mftgen"], times[tool])]
                ratio = f"  mftgen/{tool} = {statistics.median(ratios):.2f}"
            folder = next(folder for name, _, folder in runs if name == tool)
            per_file = statistics.median(cpu[tool]) / max(files[folder], 1) * 1e6
            print(f"  {tool:15} {statistics.median(times[tool]):7.3f} s"
                  f"  peak {memory[tool] / KIB:7.1f} MiB  CPU {per_file:6.2f} us a file{ratio}",
                  flush=True)
        if parts:
            slower = [max(part_times) for part_times in
                      zip(*(times[os.path.basename(part)] for part in parts))]
            ratios = [whole / part for whole, part in zip(times["mftgen"], slower)]
            print(f"  mftgen whole / slower part = {statistics.median(ratios):.2f}", flush=True)


if __name__ == "__main__":
    main()
