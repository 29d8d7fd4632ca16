#!/usr/bin/env python3
"""Times mftcheck --diff against sort and comm, the tools a shell user would compare two
manifests with, on a generated manifest of many lines.

The manifest is made once (kept for later runs): LINES lines of about 61 bytes, paths of three
levels, each with the MD5 of its path. It is compared with a copy of itself, and with the same
lines in reverse order, where no line is where the other manifest has it. The tools take turns,
round after round, from a warm file cache. Prints each tool's median wall time, the median of
the per-round ratios mftcheck / peer (below 1: mftcheck is faster), and each one's peak
resident memory beside the sizes of the two files.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True, help="the mftcheck program to time")
    parser.add_argument("--folder", required=True, help="folder for the generated manifests")
    parser.add_argument("--lines", type=int, default=10_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if shutil.which("/usr/bin/time") is None:
        sys.exit("needs GNU time: apt-get install time")
    program = os.path.abspath(args.program)
    folder = os.path.abspath(args.folder)
    os.makedirs(folder, exist_ok=True)
    old = os.path.join(folder, f"manifest-{args.lines}.mft")
    if not os.path.exists(old):
        print(f"making {old}", flush=True)
        make(old, args.lines)
    same = os.path.join(folder, f"manifest-{args.lines}-copy.mft")
    backwards = os.path.join(folder, f"manifest-{args.lines}-reversed.mft")
    if not os.path.exists(same):
        shutil.copyfile(old, same)
    if not os.path.exists(backwards):
        reversed_copy(old, backwards)
    size = os.path.getsize(old)
    print(f"{args.lines} lines, {size / 1e6:.0f} MB a manifest, {2 * size / 1e6:.0f} MB both")

    for what, new in (("itself", same), ("reversed", backwards)):
        tools = {"mftcheck": f"{program} --diff {old} {new}",
                 "sort+comm": PEER.format(old=old, new=new)}
        seconds = {tool: [] for tool in tools}
        memory = {tool: [] for tool in tools}
        with tempfile.TemporaryDirectory(dir=folder) as work:
            for _ in range(args.rounds):
                for tool, command in tools.items():
                    taken, peak = timed(command, work)
                    seconds[tool].append(taken)
                    memory[tool].append(peak)
        ratios = [ours / peer for ours, peer in zip(seconds["mftcheck"], seconds["sort+comm"])]
        print(f"with {what}:")
        for tool in tools:
            print(f"  {tool:10} {statistics.median(seconds[tool]):7.2f} s  "
                  f"peak {max(memory[tool]) / 1024:7.0f} MiB")
        print(f"  mftcheck / sort+comm: {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
