#!/usr/bin/env python3
"""Times mftcheck --diff against sort and comm, the tools a shell user would compare two
manifests with, on a generated manifest of many lines.

The manifest is made in the folder given, with the disk it takes said first, and removed at the
end unless --keep-trees keeps it for the next run, as it does bench/run's trees: LINES lines of
about 61 bytes, paths of three levels, each with the MD5 of its path. It is compared with a copy
of itself, and with the same lines in reverse order, where no line is where the other manifest
has it. The tools take turns, round after round, from a warm file cache. Prints each tool's
median wall time, the median of the per-round ratios mftcheck / peer (below 1: mftcheck is
faster), and each one's peak resident memory beside the sizes of the two files.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PEER = ("LC_ALL=C sort -o old.sorted {old} && LC_ALL=C sort -o new.sorted {new} && "
        "LC_ALL=C comm -3 old.sorted new.sorted > /dev/null")


def make(path, lines):
    """A manifest of lines lines, each path with the digest of its own bytes."""
    with open(path + ".part", "wb", buffering=1 << 24) as out:
        for start in range(0, lines, 100_000):
            chunk = []
            for i in range(start, min(lines, start + 100_000)):
                name = b"d%03d/s%03d/file%07d.dat" % (i // 100_000, i // 1000 % 100, i)
                chunk.append(name + b"\x01" + hashlib.md5(name).hexdigest().encode() + b"\x01\r\n")
            out.write(b"".join(chunk))
    os.rename(path + ".part", path)


def reversed_copy(source, path):
    with open(source, "rb") as file:
        lines = file.read().split(b"\r\n")[:-1]
    with open(path, "wb") as out:
        out.write(b"".join(line + b"\r\n" for line in reversed(lines)))


def timed(command, cwd):
    """Wall seconds and peak resident KiB of one run of command (a shell line)."""
    with tempfile.NamedTemporaryFile("r") as report:
        # GNU time reports the largest peak of the processes it waited for.
        start = time.perf_counter()
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, "sh", "-c",
                              command], cwd=cwd, stderr=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        if run.returncode not in (0, 1):
            sys.exit(f"{command!r} failed with status {run.returncode}")
        return seconds, int(report.read().split()[-1])


LINE_BYTES = 61  # about, on average


def print_plan(folder, lines, keep):
    """The disk the manifests take; exits when it is lacking."""
    size = lines * LINE_BYTES
    kept = "kept (--keep-trees)" if keep else "removed at the end (--keep-trees keeps them)"
    print(f"Manifests, in {folder}: {lines:,} lines, the manifest, its copy and its lines "
          f"reversed,\n  about {3 * size / 1e9:.1f} GB, and {2 * size / 1e9:.1f} GB more of sorted "
          f"copies while sort runs; {kept}.", flush=True)
    existing = folder
    while not os.path.isdir(existing):
        existing = os.path.dirname(existing) or "."
    made = os.path.exists(os.path.join(folder, f"manifest-{lines}.mft"))
    free = shutil.disk_usage(existing).free
    if (2 if made else 5) * size > free:
        sys.exit(f"only {free / 1e9:.1f} GB free in {existing}: fewer lines with --lines")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", help="the mftcheck program to time")
    parser.add_argument("--folder", required=True, help="folder for the generated manifests")
    parser.add_argument("--lines", type=int, default=10_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep-trees", dest="keep", action="store_true",
                        help="keep the manifests for the next run instead of removing them")
    parser.add_argument("--plan", action="store_true",
                        help="say the disk the manifests take, then stop")
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    print_plan(folder, args.lines, args.keep)
    if args.plan:
        return
    if args.program is None:
        sys.exit("--program is needed to time mftcheck")
    if shutil.which("/usr/bin/time") is None:
        sys.exit("needs GNU time: apt-get install time")
    program = os.path.abspath(args.program)
    os.makedirs(folder, exist_ok=True)
    try:
        compare(program, folder, args.lines, args.rounds)
    finally:
        if args.keep:
            print(f"Kept the manifests in {folder}.")
        else:
            shutil.rmtree(folder, ignore_errors=True)
            print(f"Removed the manifests in {folder}.")


def compare(program, folder, lines, rounds):
    old = os.path.join(folder, f"manifest-{lines}.mft")
    if not os.path.exists(old):
        print(f"making {old}", flush=True)
        make(old, lines)
    same = os.path.join(folder, f"manifest-{lines}-copy.mft")
    backwards = os.path.join(folder, f"manifest-{lines}-reversed.mft")
    if not os.path.exists(same):
        shutil.copyfile(old, same)
    if not os.path.exists(backwards):
        reversed_copy(old, backwards)
    size = os.path.getsize(old)
    print(f"{lines} lines, {size / 1e6:.0f} MB a manifest, {2 * size / 1e6:.0f} MB both")

    for what, new in (("itself", same), ("reversed", backwards)):
        tools = {"mftcheck": f"{program} --diff {old} {new}",
                 "sort+comm": PEER.format(old=old, new=new)}
        seconds = {tool: [] for tool in tools}
        memory = {tool: [] for tool in tools}
        with tempfile.TemporaryDirectory(dir=folder) as work:
            for _ in range(rounds):
                for tool, command in tools.items():
                    taken, peak = timed(command, work)
                    seconds[tool].append(taken)
                    memory[tool].append(peak)
        ratios = [ours / peer for ours, peer in zip(seconds["mftcheck"], seconds["sort+comm"])]
        print(f"with {what}:")
        for tool in tools:
            print(f"  {tool:10} {statistics.median(seconds[tool]):7.2f} s  "
                  f"peak {max(memory[tool]) / 1024:7.0f} MiB")
        print(f"  mftcheck / sort+comm: {statistics.median(ratios):.2f} (below 1: mftcheck is "
              "faster)")


if __name__ == "__main__":
    main()
