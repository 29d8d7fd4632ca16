#!/usr/bin/env python3
"""End-to-end behaviour of mftcheck: trees are made and given a manifest by the built mftgen,
changed, and checked; manifests are compared. Natively, or under Wine for the Windows build.

Usage: test_mftcheck.py --program MFTCHECK --mftgen MFTGEN [--runner WINE_RUN] [--codepage 932]
                        [--version X.Y.Z]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_mftgen as mftgen  # noqa: E402  the trees, the manifest format, the PE reader

OPTIONS = argparse.Namespace()
MANIFEST = mftgen.MANIFEST


def native(relative):
    """A path given on the command line, in the form the program takes."""
    if mftgen.under_wine():
        return "Z:" + os.path.abspath(relative).replace("/", "\\")
    return relative


def check(tree_or_cwd, *arguments):
    """Runs mftcheck with arguments from a working directory: exit status, stdout, stderr."""
    cwd = tree_or_cwd.root if isinstance(tree_or_cwd, mftgen.Tree) else tree_or_cwd
    command = ([OPTIONS.runner] if OPTIONS.runner else []) + [OPTIONS.program, *arguments]
    completed = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=300)
    return completed.returncode, completed.stdout, completed.stderr


def lines(stdout):
    return stdout.replace(b"\r\n", b"\n").splitlines()


def made(test, files):
    """A tree with mftgen in it, and the manifest mftgen wrote of it."""
    tree = mftgen.Tree(test, files)
    test.assertEqual(tree.run(), 0)
    return tree


def path(relative):
    return mftgen.as_manifest_path(relative)


class TreeCheck(unittest.TestCase):
    FILES = {"a.txt": b"a", "sub/b.txt": b"b", "sub/deeper/c.bin": bytes(range(256)) * 9,
             "zero": b""}

    def test_an_unchanged_tree_has_no_differences(self):
        tree = made(self, self.FILES)
        status, out, err = check(tree)
        self.assertEqual((status, out), (0, b""), err)
        self.assertRegex(err, rb"no differences")
        self.assertEqual(check(tree, native(tree.root))[:2], (0, b""), "DIR given")
        self.assertEqual(check(tree, native(tree.root) + "/")[:2], (0, b""), "trailing slash")

    def test_each_kind_of_difference_is_one_line_in_manifest_then_walk_order(self):
        tree = made(self, self.FILES)
        listed = [p for p, _ in tree.manifest()]
        tree.write("sub/b.txt", b"edited")
        os.remove(tree.path("a.txt"))
        tree.write("sub/new1.txt", b"n")
        tree.write("fresh/new2.txt", b"n")
        status, out, _ = check(tree)
        self.assertEqual(status, 1)
        expected = sorted([(listed.index(path("sub/b.txt")), b"changed " + path("sub/b.txt")),
                           (listed.index(path("a.txt")), b"missing " + path("a.txt"))])
        reported = lines(out)
        self.assertEqual(reported[:2], [line for _, line in expected])
        self.assertEqual(sorted(reported[2:]), [b"new fresh/new2.txt", b"new sub/new1.txt"])
        walk = [p.encode() for p in mftgen.preorder(tree.root)]
        self.assertEqual(reported[2:], sorted(reported[2:], key=lambda l: walk.index(l[4:]))
                         if not mftgen.under_wine() else reported[2:])

    def test_a_file_that_cannot_be_read_whole_is_missing(self):
        tree = made(self, self.FILES)
        os.remove(tree.path("zero"))
        os.mkdir(tree.path("zero"))  # a folder where the file was
        status, out, _ = check(tree)
        self.assertEqual((status, lines(out)), (1, [b"missing zero"]))

    def test_the_exclusion_file_is_honoured_and_the_manifest_never_counted(self):
        tree = made(self, {**self.FILES, "updates2_deny.txt": b"logs\nupdates2_deny.txt\n"})
        tree.write("logs/today.log", b"log")
        tree.write("updates2_deny.txt", b"logs\nupdates2_deny.txt\n")
        self.assertEqual(check(tree)[:2], (0, b""))
        os.remove(tree.path("updates2_deny.txt"))
        self.assertEqual(lines(check(tree)[1]), [b"new logs/today.log"])

    def test_another_manifest_can_be_named(self):
        tree = made(self, self.FILES)
        elsewhere = tempfile.mkdtemp(prefix="mftcheck-")
        self.addCleanup(mftgen.shutil.rmtree, elsewhere, ignore_errors=True)
        os.rename(tree.path(MANIFEST), os.path.join(elsewhere, "release.mft"))
        status, out, err = check(elsewhere, "--manifest", native(os.path.join(elsewhere, "release.mft")),
                                 native(tree.root))
        self.assertEqual((status, out), (0, b""), err)
        status, out, _ = check(tree)
        self.assertEqual(status, 2, "the tree's own manifest is gone")

    @mftgen.skip_unless(lambda: mftgen.under_wine() and mftgen.OPTIONS.codepage == 932,
                        "needs code page 932")
    def test_names_in_a_double_byte_code_page_come_out_as_the_manifest_writes_them(self):
        tree = made(self, {"表/予定表.txt": b"1", "ソフト.txt": b"2"})
        self.assertEqual(check(tree)[:2], (0, b""))
        tree.write("表/予定表.txt", b"changed")
        status, out, _ = check(tree)
        self.assertEqual((status, lines(out)), (1, [b"changed \x95\x5c/\x97\x5c\x92\xe8\x95\x5c.txt"]))


class Failures(unittest.TestCase):
    @mftgen.native_only
    def test_too_little_address_space_is_a_failure_never_missing_files(self):
        if mftgen.sanitized():
            self.skipTest("a sanitizer's shadow memory needs more address space than any limit")
        tree = mftgen.Tree(self)
        for folder in range(100):  # long paths: the lists of the check need megabytes
            for file in range(100):
                tree.write(f"{'d%03d' % folder * 50}/{'f%03d' % file * 12}")
        self.assertEqual(tree.run(), 0)
        failed = 0
        for mebibytes in range(4, 41):
            completed = subprocess.run([OPTIONS.program, "."], cwd=tree.root,
                                       preexec_fn=mftgen.limited(RLIMIT_AS=mebibytes << 20),
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            if completed.returncode == 127:
                continue  # too little for the program to be loaded at all
            self.assertIn(completed.returncode, (0, 2), f"{mebibytes} MiB")
            if completed.returncode == 2:
                failed += 1
                self.assertEqual(completed.stdout, b"", f"{mebibytes} MiB: no difference")
                self.assertRegex(completed.stderr,
                                 rb"^mftcheck: .*(memory ran out|failed|too large to read)")
        self.assertGreater(failed, 0, "some limit must make an allocation fail")


class ProgressLine(unittest.TestCase):
    """A check of a tree that takes seconds: a 2 GiB sparse file."""

    def slow_tree(self):
        tree = made(self, {"a.txt": b"a"})
        with open(tree.path("big.bin"), "wb") as file:
            file.truncate(2 << 30)
        tree.write(MANIFEST, tree.manifest_bytes())  # big.bin is new, and takes seconds
        return tree

    def test_nothing_of_it_when_standard_error_is_redirected(self):
        status, out, err = check(self.slow_tree())
        self.assertEqual((status, lines(out)), (1, [b"new big.bin"]))
        self.assertNotIn(b"\r", err)
        self.assertEqual(len(lines(err)), 1, err)

    @mftgen.native_only  # a POSIX terminal; Wine would make a console of it
    def test_a_terminal_sees_files_and_bytes_done_of_the_total(self):
        tree = self.slow_tree()
        leader, follower = os.openpty()
        self.addCleanup(os.close, leader)
        process = subprocess.Popen([OPTIONS.program], cwd=tree.root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=follower)
        os.close(follower)
        shown = b""
        while True:
            try:
                piece = os.read(leader, 4096)
            except OSError:  # the terminal closed with the program
                break
            if not piece:
                break
            shown += piece
        out, _ = process.communicate(timeout=300)
        self.assertEqual((process.returncode, lines(out)), (1, [b"new big.bin"]))
        drawn = re.findall(rb"\rchecked (\d+) of 3 files, ([0-9.]+) of ([0-9.]+) MiB", shown)
        self.assertGreater(len(set(drawn)), 1, "the large file moves the line as it is read")
        self.assertLess(float(drawn[0][1]), 2048, drawn)
        self.assertGreaterEqual(float(drawn[0][2]), 2048, drawn)
        self.assertRegex(shown, rb"1 difference")


def manifest_file(test, content):
    handle, name = tempfile.mkstemp(suffix=".mft")
    test.addCleanup(os.remove, name)
    with os.fdopen(handle, "wb") as file:
        file.write(content)
    return name


def line(relative, digest="0" * 32):
    return relative.encode() + b"\x01" + digest.encode() + b"\x01\r\n"


class ManifestDiff(unittest.TestCase):
    def test_two_manifests_are_compared_by_path_in_any_order(self):
        older = manifest_file(self, line("gone") + line("same") + line("edit") + line("also gone"))
        newer = manifest_file(self, line("fresh") + line("edit", "1" * 32) + line("same"))
        status, out, err = check(tempfile.gettempdir(), "--diff", native(older), native(newer))
        self.assertEqual((status, lines(out)), (1, [b"added fresh", b"changed edit", b"removed gone",
                                                   b"removed also gone"]), err)
        shuffled = manifest_file(self, line("same") + line("edit", "1" * 32) + line("fresh"))
        self.assertEqual(check(tempfile.gettempdir(), "--diff", native(newer), native(shuffled))[:2],
                         (0, b""))

    def test_a_tree_against_an_older_manifest_of_itself(self):
        tree = made(self, {"a": b"a", "b": b"b"})
        old = manifest_file(self, tree.manifest_bytes())
        tree.write("c", b"c")
        self.assertEqual(tree.run(), 0)
        status, out, _ = check(tree, "--diff", native(old), MANIFEST)
        self.assertEqual((status, lines(out)), (1, [b"added c"]))


MALFORMED = [
    ("a line ends in LF alone", line("a")[:-2] + b"\n", 1),
    ("the last line has no line end", line("a") + line("b")[:-2], 2),
    ("no 0x01 at all", b"just text\r\n", 1),
    ("no 0x01 after the digest", b"a\x01" + b"0" * 32 + b"\r\n", 1),
    ("a digest in capitals", line("a", "A" * 32), 1),
    ("a digest too short", line("a", "0" * 31), 1),
    ("an empty path", line(""), 1),
    ("a repeated path", line("a") + line("b") + line("a"), 3),
    ("binary noise", bytes(range(256)) * 50, 1),
    ("a megabyte line", b"x" * (1 << 20) + b"\r\n", 1),
]


class Malformed(unittest.TestCase):
    def test_a_malformed_manifest_ends_with_status_2_naming_file_and_line(self):
        for what, content, number in MALFORMED:
            with self.subTest(what):
                name = manifest_file(self, content)
                status, out, err = check(tempfile.gettempdir(), "--manifest", native(name),
                                         native(tempfile.gettempdir()))
                self.assertEqual((status, out), (2, b""), err)
                self.assertIn(os.path.basename(name).encode(), err)
                self.assertIn(b"line %d " % number, err)
                good = manifest_file(self, line("a"))
                for pair in ((good, name), (name, good)):
                    self.assertEqual(check(tempfile.gettempdir(), "--diff",
                                           *map(native, pair))[0], 2, "with --diff")

    def test_an_empty_manifest_is_valid(self):
        tree = mftgen.Tree(self)
        tree.write(MANIFEST, b"")
        status, out, _ = check(tree)
        self.assertEqual((status, lines(out)), (1, [b"new " + tree.program_name.encode()]))

    def test_a_manifest_that_cannot_be_read_ends_with_status_2(self):
        tree = mftgen.Tree(self)
        self.assertEqual(check(tree)[0], 2, "no manifest")
        os.mkdir(tree.path(MANIFEST))
        status, _, err = check(tree)
        self.assertEqual(status, 2)
        self.assertIn(MANIFEST.encode(), err)


class Arguments(unittest.TestCase):
    def test_wrong_arguments_end_with_status_2(self):
        cwd = tempfile.gettempdir()
        for arguments in (["--bogus"], ["a", "b"], ["--manifest"], ["--diff", "one"],
                          ["--diff", "a", "b", "c"], ["--diff", "--manifest", "x", "a", "b"],
                          ["--manifest", "x", "--manifest", "y"], ["-x"]):
            with self.subTest(arguments=arguments):
                status, out, err = check(cwd, *arguments)
                self.assertEqual((status, out), (2, b""))
                self.assertIn(b"--help", err)

    def test_help_and_version(self):
        status, out, _ = check(tempfile.gettempdir(), "--help")
        self.assertEqual(status, 0)
        self.assertIn(b"mftcheck --diff OLD NEW", out)
        status, out, _ = check(tempfile.gettempdir(), "--version")
        self.assertEqual((status, out.strip()), (0, b"mftcheck " + OPTIONS.version.encode()))

    def test_a_folder_that_is_not_there_ends_with_status_2(self):
        name = manifest_file(self, line("a"))
        status, _, _ = check(tempfile.gettempdir(), "--manifest", native(name),
                             native("/nonexistent/folder"))
        self.assertEqual(status, 2)


class WindowsProgram(unittest.TestCase):
    @mftgen.wine_only
    def test_is_a_32_bit_console_program_that_imports_only_system_dlls(self):
        with open(OPTIONS.program, "rb") as file:
            image = file.read()
        facts = mftgen.pe_facts(image)
        self.assertEqual((facts.machine, facts.magic, facts.subsystem), (0x14C, 0x10B, 3))
        self.assertTrue(facts.imports and facts.imports <= mftgen.SYSTEM_DLLS, facts.imports)
        self.assertIn("VS_VERSION_INFO".encode("utf-16-le"), image)
        self.assertIn(OPTIONS.version.encode("utf-16-le"), image)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="mftcheck")
    parser.add_argument("--mftgen", required=True, help="mftgen, which writes the manifests")
    parser.add_argument("--runner", help="runs a Windows program (Wine)")
    parser.add_argument("--codepage", type=int, default=1252)
    parser.add_argument("--version", required=True, help="the version the build carries")
    args, rest = parser.parse_known_args()
    for name in ("program", "mftgen", "runner"):
        if getattr(args, name) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    vars(OPTIONS).update(vars(args))
    vars(mftgen.OPTIONS).update(program=args.mftgen, runner=args.runner, codepage=args.codepage,
                                hold_open=None, large_files=False)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
