#!/usr/bin/env python3
"""Times mftgen against the tools a user would run instead, on generated trees.

The trees are made in the folder given, the disk they take said before anything is made, and
removed at the end unless --keep-trees keeps them for the next run. The tools run in turn, round
after round, so that all of them see the same machine: from a warm file cache, or with --cold
from a cold one (the cache dropped before every run, as root), and with --cpus on the given CPUs
only (taskset, for every tool). Prints, for each tree, the median wall time of each tool, the
median of the per-round ratios mftgen / tool (below 1: mftgen is faster), the peak resident
memory of each and its CPU time (user + system, of all its processes) per file of the tree. A
tree of small and large files is also split into its two parts (hard links, so they cost no
space): mftgen's whole run over the slower of the two parts run alone shows how well it overlaps
them (1.0 at best).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB
BLOCK = 4 * KIB  # what a file system gives a file of a few bytes, about

MFTGEN = "./mftgen"


def peers(cores):
    """Each peer: (command run in the tree's folder, what it is)."""
    return {
        "md5sum": ("find . -type f -print0 | xargs -0 md5sum > /dev/null",
                   "find | xargs md5sum: one md5sum process at a time, the plain shell way"),
        "md5sum-P": (f"find . -type f -print0 | xargs -0 -P{cores} -n 256 md5sum > /dev/null",
                     f"find | xargs -P{cores} -n 256 md5sum: {cores} md5sum processes at once, "
                     "one per CPU given, as a shell user parallelises it"),
        "hashdeep": ("hashdeep -c md5 -r -l . > /dev/null",
                     "hashdeep -c md5 -r -l .: a hasher that reads and hashes on every CPU it "
                     "may use"),
        "cat-P": ("find . -type f -print0 | xargs -0 -P16 -n 256 cat > /dev/null",
                  "find | xargs -P16 -n 256 cat: reads every file and hashes nothing, 16 at a "
                  "time: what the disk and the file cache give, a floor for any tool"),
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


def on_disk(count, largest):
    """About what count files of 0 to largest bytes take, each rounded up to whole blocks."""
    blocks = sum(-(-size // BLOCK) for size in range(largest + 1))
    return count * blocks * BLOCK // (largest + 1)


class Shared:
    """Files several trees hold as hard links, made once: the mixed trees' small files and the
    large files of the mixed trees and of the tree of large files alone."""

    def __init__(self, key, make, seed, disk):
        self.key, self.make, self.seed, self.disk = key, make, seed, disk

    def path(self, trees):
        return os.path.join(trees, "shared-" + self.key)

    def ensure(self, trees):
        """Makes the files once; returns their relative paths."""
        path = self.path(trees)
        if not complete(path):
            make_fresh(path, lambda: self.make(path, Filler(self.seed)))
        return sorted(os.path.relpath(os.path.join(folder, name), path)
                      for folder, _, names in os.walk(path) for name in names
                      if name != COMPLETE)


def write_mixed_small(root, filler):
    for i in range(20000):
        filler.write(os.path.join(root, f"d{i % 400:03d}", f"f{i:05d}.dat"),
                     filler.random.randrange(200_001))


def write_large(root, filler):
    for i in range(8):
        filler.write(os.path.join(root, f"big{i}.bin"), 64 * MIB)


MIXED_SMALL = Shared("mixed-small", write_mixed_small, 5, on_disk(20000, 200_000))
LARGE = Shared("large", write_large, 3, 8 * 64 * MIB)


def link(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    os.link(source, target)


def link_small(root, trees):
    """The mixed trees' small files; returns their folders in the order the system lists them."""
    shared = MIXED_SMALL.path(trees)
    for relative in MIXED_SMALL.ensure(trees):
        link(os.path.join(shared, relative), os.path.join(root, relative))
    return [entry.name for entry in os.scandir(root) if entry.is_dir()]


def link_large(trees, targets):
    """The eight large files at the paths given; returns those paths."""
    shared = LARGE.path(trees)
    for relative, target in zip(LARGE.ensure(trees), targets):
        link(os.path.join(shared, relative), target)
    return targets


def make_single(root, trees):
    Filler(6).write(os.path.join(root, "one.bin"), 1 * GIB)


def make_mixed(root, trees):
    link_small(root, trees)
    return link_large(trees, [os.path.join(root, "large", f"big{i}.bin") for i in range(8)])


def make_spread(root, trees):
    """The eight large files spread through the walk, the last two found at 90%."""
    folders = link_small(root, trees)
    return link_large(trees, [os.path.join(root, folders[int(at * len(folders))], f"big{i}.bin")
                              for i, at in enumerate((0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9, 0.9))])


def make_late(root, trees):
    """The eight large files in the folder the system lists last: found at the end of the walk."""
    folders = link_small(root, trees)
    return link_large(trees, [os.path.join(root, folders[-1], f"big{i}.bin") for i in range(8)])


def make_few_large(root, trees):
    link_large(trees, [os.path.join(root, f"part{i}.bin") for i in range(8)])


def make_small(root, trees):
    filler = Filler(5)
    for i in range(50000):
        filler.write(os.path.join(root, f"s{i % 500:03d}", f"f{i:05d}.txt"),
                     filler.random.randrange(4097))


def make_one_folder(root, trees):
    filler = Filler(9)
    for i in range(100000):
        filler.write(os.path.join(root, "all", f"f{i:06d}.txt"), filler.random.randrange(2049))


def make_empty(count):
    """count empty files in folders of 1,000: the memory a run needs for the walk alone."""
    def make(root, trees):
        for folder in range(count // 1000):
            path = os.path.join(root, f"e{folder:04d}")
            os.makedirs(path)
            for i in range(1000):
                os.close(os.open(os.path.join(path, f"f{i:03d}"), os.O_CREAT | os.O_WRONLY))
    return make


class Tree:
    """A generated tree: key (its folder and the name --only takes), title, what it shows, its
    maker, the disk it takes of its own (beside the shared files it links), whether it runs by
    default, and its peers (None: all of them). A maker that returns the large files' paths
    makes a tree that is also timed in its two parts."""

    def __init__(self, key, title, shows, make, disk, default=True, peers=None, shared=()):
        self.key, self.title, self.shows, self.make = key, title, shows, make
        self.disk, self.default, self.peers, self.shared = disk, default, peers, shared

    def path(self, trees):
        return os.path.join(trees, self.key)

    def part_paths(self, trees):
        return [self.path(trees) + "-large", self.path(trees) + "-small"]

    def ensure(self, trees):
        """Makes the tree once; returns the paths of its parts ([] when it has none)."""
        path, parts = self.path(trees), self.part_paths(trees)
        if complete(path):
            return [part for part in parts if os.path.isdir(part)]
        for old in parts:
            shutil.rmtree(old, ignore_errors=True)

        def make():
            large = self.make(path, trees)
            if large:
                split(path, set(large), parts)
            return bool(large)

        return parts if make_fresh(path, make) else []


MIXED = "20,000 files of 0-200 kB and 8 of 64 MiB"
MIXED_SHOWS = "small and large files at once: the lanes and the large files started first"
TREES = [
    Tree("mixed", f"{MIXED}, the large ones in a folder of their own", MIXED_SHOWS, make_mixed,
         0, shared=(MIXED_SMALL, LARGE)),
    Tree("spread", f"{MIXED}, the large ones spread through the walk", MIXED_SHOWS, make_spread,
         0, shared=(MIXED_SMALL, LARGE)),
    Tree("late", f"{MIXED}, the large ones in the folder listed last",
         "large files found only at the end of the walk", make_late, 0,
         shared=(MIXED_SMALL, LARGE)),
    Tree("few", "8 files of 64 MiB", "a few long MD5 streams, one a core", make_few_large, 0,
         shared=(LARGE,)),
    Tree("small", "50,000 files of 0-4 kB in 500 folders",
         "opening, reading and closing: the system calls a file costs", make_small,
         on_disk(50000, 4096)),
    Tree("onefolder", "100,000 files of 0-2 kB in one folder",
         "the system calls a file costs, in a folder of many names", make_one_folder,
         on_disk(100000, 2048)),
    Tree("single", "one file of 1 GiB", "one MD5 stream, read ahead while it is hashed",
         make_single, 1 * GIB, default=False),
    Tree("empty250k", "250,000 empty files in 250 folders",
         "the memory the walk takes; mftgen alone, slow to make", make_empty(250_000),
         250_000 * 64, default=False, peers=[]),
    Tree("empty1m", "1,000,000 empty files in 1,000 folders",
         "the memory the walk takes; mftgen alone, slow to make", make_empty(1_000_000),
         1_000_000 * 64, default=False, peers=[]),
]

COMPLETE = ".complete"


def complete(path):
    return os.path.exists(os.path.join(path, COMPLETE))


def make_fresh(path, make):
    """Makes path anew with make(), then marks it complete; returns what make() returned."""
    print(f"making {path} ...", flush=True)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    made = make()
    open(os.path.join(path, COMPLETE), "w").close()
    return made


def split(root, large, parts):
    """Hard-links the large files into parts[0] and the others into parts[1]."""
    for folder, _, names in os.walk(root):
        for name in names:
            source = os.path.join(folder, name)
            part = parts[0] if source in large else parts[1]
            link(source, os.path.join(part, os.path.relpath(source, root)))


def gigabytes(size):
    return f"{size / 1e9:.1f} GB"


def disk_to_make(chosen, trees):
    """The bytes the chosen trees and the files they share still take to make."""
    needed = {tree.key: tree.disk for tree in chosen if not complete(tree.path(trees))}
    for tree in chosen:
        for shared in tree.shared:
            if not complete(shared.path(trees)):
                needed[shared.key] = shared.disk
    return sum(needed.values())


def disk_of(chosen):
    shared = {shared.key: shared.disk for tree in chosen for shared in tree.shared}
    return sum(tree.disk for tree in chosen) + sum(shared.values())


def print_plan(chosen, trees, keep):
    """The trees to run and those left out, with the disk they take; exits when it is lacking."""
    print(f"Trees, in {trees}:")
    for tree in chosen:
        print_named(tree.key, tree.title)
        print_named("", tree.shows)
    left_out = [tree for tree in TREES if tree not in chosen]
    if left_out:
        print("Left out (--only KEY runs one, again for more; --all runs every tree):")
        for tree in left_out:
            print_named(tree.key, f"{tree.title}, {gigabytes(disk_of([tree]))}")
            print_named("", tree.shows)
    to_make = disk_to_make(chosen, trees)
    kept = "kept (--keep-trees)" if keep else "removed at the end (--keep-trees keeps them)"
    print(f"Disk: the trees take about {gigabytes(disk_of(chosen))}, of which "
          f"{gigabytes(to_make)} still to make;\n  {kept}.", flush=True)
    existing = trees
    while not os.path.isdir(existing):
        existing = os.path.dirname(existing) or "."
    free = shutil.disk_usage(existing).free
    if to_make > free:
        sys.exit(f"only {gigabytes(free)} free in {existing}: fewer trees with --only KEY")


def print_named(name, about):
    """A name and what it is, wrapped below its column."""
    print(textwrap.fill(about, 96, initial_indent=f"  {name:10} ", subsequent_indent=" " * 13))


def print_tools(tools, cores, cpus):
    given = f"on CPUs {cpus} ({cores})" if cpus else f"on all {cores} CPUs"
    print(f"\nTools, each run in the tree's folder {given}:")
    print_named("mftgen", "the program timed: ./mftgen in the tree, writing updates2.mft")
    for tool, (_, about) in tools.items():
        print_named(tool, about)
    print_named("KEY-large", "mftgen alone on the large files of tree KEY, KEY-small on its small "
                "ones (hard links of the same files: mixed-large, mixed-small, ...)")
    print("Ratios are mftgen/tool, the median of the rounds' ratios: below 1, mftgen is faster.",
          flush=True)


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
        return {"seconds": seconds, "peak_kib": int(report.read().split()[-1]),
                "cpu_seconds": usage.ru_utime + usage.ru_stime}


def count_files(path):
    return sum(len(names) for _, _, names in os.walk(path))


def warm(path):
    for folder, _, names in os.walk(path):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                while f.read(16 * MIB):
                    pass


class Row:
    """One tool's runs on one tree: a measurement (see timed) for each round."""

    def __init__(self, tool, is_peer, files):
        self.tool, self.is_peer, self.files, self.runs = tool, is_peer, files, []

    def median(self, key):
        return statistics.median(run[key] for run in self.runs)


def ratio_to(mftgen, row):
    """The median of the rounds' ratios mftgen / this tool."""
    if not row.is_peer:
        return ""
    ratios = [ours["seconds"] / theirs["seconds"] for ours, theirs in zip(mftgen.runs, row.runs)]
    return f"{statistics.median(ratios):.2f}"


# The columns of a tree's table: heading and how a row fills it, given mftgen's row.
COLUMNS = [
    ("median s", lambda mftgen, row: f"{row.median('seconds'):.3f}"),
    ("peak MiB", lambda mftgen, row: f"{max(run['peak_kib'] for run in row.runs) / KIB:.1f}"),
    ("CPU us/file",
     lambda mftgen, row: f"{row.median('cpu_seconds') / max(row.files, 1) * 1e6:.2f}"),
    ("mftgen/tool", ratio_to),
]


def print_table(tree, rows, rounds, mode):
    """A tree's table: one row a tool, the whole over its slower part below."""
    print(f"\n{tree.key}: {tree.title} ({rounds} rounds, {mode})")
    mftgen = rows[0]
    print(f"  {'tool':15}" + "".join(f" {heading:>12}" for heading, _ in COLUMNS))
    for row in rows:
        print(f"  {row.tool:15}" + "".join(f" {cell(mftgen, row):>12}" for _, cell in COLUMNS))
    parts = [row for row in rows if row.tool.startswith(tree.key + "-")]
    if parts:
        slower = [max(run["seconds"] for run in runs) for runs in zip(*(row.runs for row in parts))]
        whole = statistics.median(ours["seconds"] / part for ours, part in zip(mftgen.runs, slower))
        print(f"  mftgen whole / slower part = {whole:.2f} (1.00 at best: the two parts overlap "
              "whole)")
    sys.stdout.flush()


def run_tree(tree, trees, args, tools, prefix, mode):
    root = tree.path(trees)
    parts = tree.ensure(trees)
    for folder in [root] + parts:
        shutil.copy2(args.program, os.path.join(folder, "mftgen"))
    runs = [("mftgen", MFTGEN, root, False)]
    runs += [(tool, command, root, True) for tool, (command, _) in tools.items()
             if tree.peers is None or tool in tree.peers]
    runs += [(os.path.basename(part), MFTGEN, part, False) for part in parts]
    if not args.cold:
        warm(root)
        for _, command, folder, _ in runs:  # once untimed, to settle caches and allocators
            timed(command, folder, False, prefix)
    rows = [Row(tool, is_peer, count_files(folder)) for tool, _, folder, is_peer in runs]
    for _ in range(args.rounds):
        for row, (_, command, folder, _) in zip(rows, runs):
            row.runs.append(timed(command, folder, args.cold, prefix))
    print_table(tree, rows, args.rounds, mode)


def remove(chosen, trees):
    for tree in chosen:
        for path in [tree.path(trees)] + tree.part_paths(trees):
            shutil.rmtree(path, ignore_errors=True)
        for shared in tree.shared:
            shutil.rmtree(shared.path(trees), ignore_errors=True)
    if os.path.isdir(trees) and not os.listdir(trees):
        os.rmdir(trees)
    print(f"\nRemoved the trees in {trees}.")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", help="the mftgen program to time")
    parser.add_argument("--trees", required=True, help="folder for the generated trees")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds of every tool on each tree, whose medians are shown "
                        "(default: 5)")
    parser.add_argument("--only", choices=[tree.key for tree in TREES], action="append",
                        help="run this tree only (again for more), whether it runs by default "
                        "or not")
    parser.add_argument("--all", action="store_true", help="run every tree")
    parser.add_argument("--keep-trees", action="store_true",
                        help="keep the trees for the next run instead of removing them")
    parser.add_argument("--plan", action="store_true",
                        help="say which trees would run and the disk they take, then stop")
    parser.add_argument("--cold", action="store_true",
                        help="drop the file cache before every run (needs root)")
    parser.add_argument("--cpus", help="run every tool on these CPUs only, e.g. 0,1 (taskset)")
    parser.add_argument("--tools", help="comma-separated subset of the peers to run")
    args = parser.parse_args()
    trees = args.trees
    chosen = [tree for tree in TREES
              if (tree.key in args.only if args.only else args.all or tree.default)]
    cores = len(os.sched_getaffinity(0))
    if args.cpus:
        cores = len(subprocess.run(["taskset", "-c", args.cpus, "python3", "-c",
                                    "import os; print(' '.join(map(str, os.sched_getaffinity(0))))"],
                                   capture_output=True, text=True, check=True).stdout.split())
    tools = peers(cores)
    if args.tools:
        unknown = set(args.tools.split(",")) - set(tools)
        if unknown:
            sys.exit(f"unknown tools {', '.join(sorted(unknown))}: choose from {', '.join(tools)}")
        tools = {tool: tools[tool] for tool in args.tools.split(",")}
    print_plan(chosen, trees, args.keep_trees)
    if args.plan:
        return
    if args.program is None:
        sys.exit("--program is needed to time mftgen")
    for needed, package in (("hashdeep", "hashdeep"), ("/usr/bin/time", "time")):
        if shutil.which(needed) is None:
            sys.exit(f"{needed} is missing: apt-get install {package}")

    prefix = ["taskset", "-c", args.cpus] if args.cpus else []
    mode = "cold cache" if args.cold else "warm cache"
    print(f"\n{os.cpu_count()} hardware threads; {cores} CPUs given to each tool; {mode}")
    print_tools(tools, cores, args.cpus)
    try:
        for tree in chosen:
            run_tree(tree, trees, args, tools, prefix, mode)
    finally:
        if args.keep_trees:
            print(f"\nKept the trees in {trees}: a later run makes only those missing.")
        else:
            remove(chosen, trees)


if __name__ == "__main__":
    main()
