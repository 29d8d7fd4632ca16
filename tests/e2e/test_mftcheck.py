#!/usr/bin/env python3
"""End-to-end behaviour of mftcheck: trees are made and given a manifest by the built mftgen,
changed, and checked; manifests are compared. Natively, or under Wine for the Windows build.

Usage: test_mftcheck.py --program MFTCHECK --mftgen MFTGEN [--runner WINE_RUN]
                        [--hold-open HELPER] [--codepage 932]
                        [--emulator "qemu-ARCH -L SYSROOT"] [--version X.Y.Z]
"""

import argparse
import os
import random
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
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


def shown(system_path):
    """A path as a message shows it."""
    if not mftgen.under_wine():
        return os.fsencode(system_path)
    return b"".join(b"\\" if character == "\\" else mftgen.shown_character(character)
                    for character in system_path)


def check(tree_or_cwd, *arguments, unprivileged=False):
    """Runs mftcheck with arguments from a working directory: exit status, stdout, stderr.
    unprivileged: as nobody when the tests run as root, for whom permissions do not count."""
    cwd = tree_or_cwd.root if isinstance(tree_or_cwd, mftgen.Tree) else tree_or_cwd
    command = ([OPTIONS.runner, OPTIONS.program] if OPTIONS.runner else
               mftgen.posix_command(OPTIONS.program)) + list(arguments)
    if unprivileged and os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
    completed = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=300)
    return completed.returncode, completed.stdout, completed.stderr


def sent_to(leader):
    """All a pseudo-terminal was sent, read from its leader until the program closes it."""
    shown = b""
    while True:
        try:
            piece = os.read(leader, 4096)
        except OSError:  # the terminal closed with the program
            return shown
        if not piece:
            return shown
        shown += piece


def on_terminal(cwd, *arguments, environment=None):
    """Runs the POSIX mftcheck with standard output and error on one pseudo-terminal, as in a
    terminal window: exit status and all the terminal was sent, in order."""
    leader, follower = os.openpty()
    try:
        process = subprocess.Popen(mftgen.posix_command(OPTIONS.program) + list(arguments),
                                   cwd=cwd, stdin=subprocess.DEVNULL, stdout=follower,
                                   stderr=follower, env=environment)
        os.close(follower)
        shown = sent_to(leader)
        return process.wait(timeout=300), shown
    finally:
        os.close(leader)


def lines(stdout):
    return stdout.replace(b"\r\n", b"\n").splitlines()


def made(test, files, place=""):
    """A tree with mftgen in it, and the manifest mftgen wrote of it."""
    tree = mftgen.Tree(test, files, place=place)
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

    def test_a_file_that_is_a_folder_now_is_missing(self):
        tree = made(self, self.FILES)
        os.remove(tree.path("zero"))
        os.mkdir(tree.path("zero"))  # a folder where the file was
        status, out, _ = check(tree)
        self.assertEqual((status, lines(out)), (1, [b"missing zero"]))

    def test_a_listed_file_that_cannot_be_read_is_unreadable_once_and_counted_once(self):
        tree = made(self, {"kept.txt": b"k", "locked.txt": b"l"})
        if mftgen.under_wine():
            with mftgen.HeldOpen(self, tree.path("locked.txt")):
                status, out, err = check(tree)
        else:
            os.chmod(tree.path("locked.txt"), 0)
            os.chmod(tree.root, 0o755)
            status, out, err = check(tree, unprivileged=True)
        self.assertEqual((status, lines(out)), (1, [b"unreadable locked.txt"]), err)
        self.assertEqual(summary(err), b"mftcheck: 3 files on disk, 3 listed; 1 difference: "
                                       b"1 unreadable")

    def test_the_files_on_disk_add_up_excluded_ones_included(self):
        tree = made(self, {"a.txt": b"a", "logs/1.log": b"1", "logs/deeper/2.log": b"2",
                           "old.txt": b"o", "updates2_deny.txt": b"logs\nupdates2_deny.txt\n"})
        self.assertNotIn(path("logs/1.log"), dict(tree.manifest()))
        tree.write("updates2_deny.txt", b"logs\nupdates2_deny.txt\nold.txt\n")
        tree.write("fresh.txt", b"f")
        status, out, err = check(tree)
        self.assertEqual((status, lines(out)), (1, [b"excluded old.txt", b"new fresh.txt"]), err)
        # a.txt and the program compared, fresh.txt new, the two logs, the exclusion file and
        # old.txt excluded.
        self.assertEqual(summary(err), b"mftcheck: 7 files on disk (2 compared, 1 new, "
                                       b"4 excluded), 3 listed; 2 differences: 1 excluded, 1 new")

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

    def test_links_are_walked_as_mftgen_walks_them(self):
        """A link to a sibling is checked under both paths; links round add nothing."""
        tree = mftgen.Tree(self, self.FILES)
        os.symlink("sub", tree.path("alias"))
        os.symlink("..", tree.path("sub/up"))
        os.symlink(tree.root, tree.path("sub/deeper/base"))
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())
        self.assertIn(path("alias/deeper/c.bin"), dict(tree.manifest()))
        self.assertEqual(check(tree)[:2], (0, b""))
        tree.write("sub/b.txt", b"edited")
        status, out, _ = check(tree)
        self.assertEqual((status, sorted(lines(out))),
                         (1, [b"changed " + path("alias/b.txt"), b"changed " + path("sub/b.txt")]))

    @mftgen.native_only  # Windows paths stop at 259 bytes
    def test_files_deeper_than_the_systems_longest_path_are_checked(self):
        """Past PATH_MAX, files are opened relative to their folders, as mftgen opens them."""
        tree = mftgen.Tree(self)
        levels = [chr(ord("a") + level) * 200 for level in range(22)]
        with mftgen.DeepFolder(tree.root, levels) as folder:
            file = os.open("deep.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
            with open(file, "wb") as handle:
                handle.write(b"deep")
        self.assertEqual(tree.run(), 0)
        self.assertEqual(check(tree)[:2], (0, b""))
        with mftgen.DeepFolder(tree.root, levels) as folder:
            file = os.open("deep.txt", os.O_WRONLY | os.O_TRUNC, dir_fd=folder)
            with open(file, "wb") as handle:
                handle.write(b"edited")
        self.assertEqual(check(tree)[:2], (1, b"changed " + "/".join([*levels, "deep.txt"]).encode()
                                           + b"\n"))

    @mftgen.native_only  # Windows paths stop at 32,767 characters
    def test_a_tree_10000_folders_deep_with_long_names_is_checked_in_a_small_address_space(self):
        """Memory in proportion to the longest path (210 KB), not to depth times path."""
        if mftgen.OPTIONS.emulator or mftgen.sanitized():
            self.skipTest("the limit would be the emulator's, or the sanitizer's")
        tree = mftgen.Tree(self)
        self.addCleanup(subprocess.run, ["rm", "-rf", tree.path("n" * 20)])  # rmtree recurses
        mftgen.make_deep(tree.root, ["n" * 20] * 10000)
        self.assertEqual(tree.run(), 0)
        limit = 128 << 20
        completed = subprocess.run(
            mftgen.posix_command(OPTIONS.program), cwd=tree.root, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertEqual((completed.returncode, completed.stdout), (0, b""), completed.stderr)

    @mftgen.skip_unless(lambda: mftgen.under_wine() and mftgen.OPTIONS.codepage == 932,
                        "needs code page 932")
    def test_names_in_a_double_byte_code_page_come_out_as_the_manifest_writes_them(self):
        tree = made(self, {"表/予定表.txt": b"1", "ソフト.txt": b"2"})
        self.assertEqual(check(tree)[:2], (0, b""))
        tree.write("表/予定表.txt", b"changed")
        status, out, _ = check(tree)
        self.assertEqual((status, lines(out)), (1, [b"changed \x95\x5c/\x97\x5c\x92\xe8\x95\x5c.txt"]))


class FolderSpellings(unittest.TestCase):
    """However DIR is written, the check walks what mftgen walks from its own path: the folders
    above the tree are known, and a link in the tree that leads to one of them is cut."""

    def test_every_spelling_of_the_tree_gives_mftgens_result(self):
        above = mftgen.Tree(self, {"outside.txt": b"o"})  # the folder that holds the tree
        inner = above.path("tree")
        os.makedirs(os.path.join(inner, "sub"))
        program = above.install(inner)
        with open(os.path.join(inner, "sub", "a.txt"), "wb") as file:
            file.write(b"a")
        os.symlink("..", os.path.join(inner, "up"))
        self.assertEqual(above.run(program=program), 0)
        with open(os.path.join(inner, MANIFEST), "rb") as file:
            self.assertNotIn(b"outside.txt", file.read(), "mftgen cuts the link to its parent")
        elsewhere = tempfile.mkdtemp(prefix="mftcheck-cwd-")
        self.addCleanup(mftgen.shutil.rmtree, elsewhere, ignore_errors=True)
        sub = os.path.join(inner, "sub")
        spellings = [(inner, []), (inner, ["."]), (inner, ["./"]), (above.root, ["tree"]),
                     (above.root, ["tree/"]), (sub, [".."]), (sub, ["../../tree"]),
                     (elsewhere, [native(inner)]), (elsewhere, [native(inner) + "/"])]
        if mftgen.under_wine():
            windows = "Z:" + inner.replace("/", "\\")
            spellings += [(above.root, ["tree\\"]), (sub, ["..\\"]), (elsewhere, [inner]),
                          (elsewhere, [inner.replace("/", "\\")]), (elsewhere, [windows]),
                          (elsewhere, ["Z:" + inner]), (above.root, ["Z:tree"])]
        else:
            # Reached through a link: mftgen's own path is always the resolved one.
            os.symlink(inner, os.path.join(elsewhere, "alias"))
            spellings += [(elsewhere, ["alias"]), (elsewhere, [os.path.join(elsewhere, "alias")])]
        for cwd, arguments in spellings:
            with self.subTest(cwd=cwd, arguments=arguments):
                status, out, err = check(cwd, *arguments)
                self.assertEqual((status, out), (0, b""), err)


def summary(err):
    """The last line of standard error, the summary."""
    return lines(err)[-1]
class Failures(unittest.TestCase):
    @mftgen.native_only
    def test_too_little_address_space_is_a_failure_never_missing_files(self):
        if mftgen.OPTIONS.emulator:
            self.skipTest("the address space would be the emulator's under qemu-user")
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

    @mftgen.native_only
    def test_a_file_size_limit_on_the_report_set_in_a_shell_ends_with_status_2(self):
        """A shell leaves SIGXFSZ at its default, which would end the check inside a line."""
        if mftgen.OPTIONS.emulator:
            self.skipTest("the limit would be the emulator's under qemu-user")
        tree = made(self, {})
        for number in range(400):
            tree.write(f"new{number:03}.txt", b"n")
        report = os.path.join(tree.root, "report.txt")
        completed = subprocess.run(["sh", "-c", 'trap - XFSZ; ulimit -f 2; exec "$@" > report.txt',
                                    "sh", OPTIONS.program], cwd=tree.root, restore_signals=True,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(completed.returncode, 2, completed)
        self.assertEqual(lines(completed.stderr)[-1],
                         b"mftcheck: the report could not be written whole to standard output")
        with open(report, "rb") as file:
            self.assertTrue(file.read().startswith(b"new "))

class Placement(unittest.TestCase):
    """A tree is checked wherever it lies and however long its paths: from inside it, by its
    full path, against a manifest named by its full path; messages name such paths whole, each
    character the code page cannot carry as \\u{XXXX}."""

    def setUp(self):
        if mftgen.under_wine() and not mftgen.unicode_names_reach_wine():
            self.skipTest("needs a UTF-8 locale, such as en_US.UTF-8, that exists")

    def test_a_tree_placed_anywhere_is_checked_from_inside_and_by_its_full_path(self):
        for what, place, length in mftgen.places():
            with self.subTest(what):
                tree = made(self, {"a.txt": b"a", "sub/b.txt": b"b"}, place=place)
                tree.write("sub/b.txt", b"edited")
                changed = (1, b"changed sub/b.txt\n")
                # Windows keeps a current folder of at most MAX_PATH characters.
                if not mftgen.under_wine() or length is None or length <= 260:
                    self.assertEqual(check(tree)[:2], changed)
                elsewhere = tempfile.gettempdir()
                self.assertEqual(check(elsewhere, native(tree.root))[:2], changed)
                self.assertEqual(check(elsewhere, "--manifest", native(tree.path(MANIFEST)),
                                       native(tree.root))[:2], changed)
                os.remove(tree.path(MANIFEST))
                status, _, err = check(elsewhere, native(tree.root))
                self.assertEqual((status, lines(err)), (2, [
                    b"mftcheck: " + shown(native(tree.path(MANIFEST))) +
                    b": no manifest there; mftgen writes one when placed in that folder and run"]))

    def test_files_past_260_and_1000_characters_are_checked_like_any(self):
        folder = "/".join(["f" * 99] * 3)
        deeper = folder + "/" + "/".join(["g" * 99] * 7)
        tree = made(self, {f"{folder}/kept.txt": b"k", f"{deeper}/edited.txt": b"e",
                           f"{folder}/left/out.txt": b"o"})
        self.assertGreater(mftgen.windows_full_length(tree.path(f"{deeper}/edited.txt")), 1000)
        tree.write(f"{deeper}/edited.txt", b"edited")
        tree.write(f"{deeper}/new.txt", b"n")
        tree.write(mftgen.DENY, (folder.replace("/", "\\") + "\\left\nupdates2_deny.txt\n").encode())
        status, out, err = check(tree)
        self.assertEqual((status, sorted(lines(out))), (1, [
            b"changed " + path(f"{deeper}/edited.txt"),
            b"excluded " + path(f"{folder}/left/out.txt"),
            b"new " + path(f"{deeper}/new.txt")]), err)


def leaves_out(root, relative):
    """Why mftgen leaves out the file at relative, as mftcheck's summary counts it."""
    if mftgen.is_carried(root, relative):
        return None
    names = relative.split("/")
    for name in names:
        if not mftgen.name_is_carried(name) or (not mftgen.under_wine() and name is names[0]
                                                and mftgen.DRIVE.match(name)):
            if not mftgen.under_wine() or any(byte in mftgen.UNCARRIABLE_BYTES
                                              for byte in name.encode()):
                return "name a line cannot carry"
            try:
                name.encode(f"cp{mftgen.OPTIONS.codepage}")
            except UnicodeEncodeError:
                return "name outside the code page"
            return "name Windows would change"
    return "path too long"


def counted(count, noun):
    """As the summary counts: "1 name outside the code page", "2 names outside the code page"."""
    if count == 1:
        return f"1 {noun}"
    first, _, rest = noun.partition(" ")
    return f"{count} {first}s" + (f" {rest}" if rest else "")


# Files each build cannot list, beside files it lists.
POSIX_NAME_FIXTURE = {"back\\slash": b"b", "dir\\name/inner": b"i", "line\nfeed": b"l",
                      "carriage\rreturn": b"c", "field\x01separator": b"f", "ctrl\x1az": b"z",
                      "ordinary.txt": b"o", "tab\tname": b"t", "C:drive": b"d",
                      "c:/inner": b"c", "sub/C:x": b"s"}


class Unlisted(unittest.TestCase):
    """What a manifest leaves out although it is a file: unlisted, after the other lines."""

    def name_fixture(self):
        if not mftgen.under_wine():
            return POSIX_NAME_FIXTURE
        if not mftgen.unicode_names_reach_wine():
            self.skipTest("needs a UTF-8 locale, such as en_US.UTF-8, that exists")
        return mftgen.NAME_FIXTURE

    def test_right_after_mftgen_each_file_it_cannot_list_is_unlisted_and_counted(self):
        tree = made(self, self.name_fixture())
        status, out, err = check(tree)
        files = mftgen.preorder(tree.root)
        left_out = [relative for relative in files if leaves_out(tree.root, relative)]
        self.assertTrue(left_out)
        reported = lines(out)
        expected = [b"unlisted " + mftgen.shown_path(relative) for relative in left_out]
        self.assertEqual(sorted(reported), sorted(expected))
        if not mftgen.under_wine():  # readdir's order is the walk's
            self.assertEqual(reported, expected)
        self.assertEqual(status, 1, err)
        reasons = [leaves_out(tree.root, relative) for relative in left_out]
        details = ", ".join(counted(reasons.count(reason), reason) for reason in
                            ("name a line cannot carry", "name outside the code page",
                             "name Windows would change") if reason in reasons)
        listed = len(tree.manifest())
        self.assertEqual(summary(err).decode(),
                         f"mftcheck: {listed + len(left_out)} files on disk ({listed} compared, "
                         f"{len(left_out)} unlisted), {listed} listed; "
                         f"{counted(len(left_out), 'difference')}: {len(left_out)} unlisted "
                         f"({details})")

    def test_of_a_best_fit_pair_only_the_name_the_code_page_carries_is_listed(self):
        if mftgen.under_wine():
            self.name_fixture()
        tree = made(self, {"file.txt": b"f", "\uff46ile.txt": b"F"})
        manifest = dict(tree.manifest())
        self.assertEqual(manifest[b"file.txt"], mftgen.hashlib.md5(b"f").hexdigest())
        status, out, err = check(tree)
        if mftgen.name_is_carried("\uff46ile.txt"):
            self.assertEqual((status, out), (0, b""), err)
            self.assertEqual(len(manifest), 3)
        else:
            self.assertEqual((status, lines(out)), (1, [b"unlisted \\u{FF46}ile.txt"]))
            self.assertEqual(len(manifest), 2)
            self.assertEqual(summary(err), b"mftcheck: 3 files on disk (2 compared, 1 unlisted), "
                                           b"2 listed; 1 difference: 1 unlisted "
                                           b"(1 name outside the code page)")

    def test_a_file_that_cannot_be_read_whole_is_unlisted(self):
        tree = mftgen.Tree(self, {"kept.txt": b"k", "locked.txt": b"l"})
        if mftgen.under_wine():
            with mftgen.HeldOpen(self, tree.path("locked.txt")):
                self.assertEqual(tree.run(), 0)
                status, out, err = check(tree)
        else:
            os.chmod(tree.path("locked.txt"), 0)
            self.assertEqual(tree.run(unprivileged=True), 0)
            status, out, err = check(tree, unprivileged=True)
        self.assertEqual((status, lines(out)), (1, [b"unlisted locked.txt"]), err)
        self.assertEqual(summary(err), b"mftcheck: 3 files on disk (2 compared, 1 unlisted), "
                                       b"2 listed; 1 difference: 1 unlisted (1 cannot be read)")

    def test_a_folder_that_cannot_be_listed_is_unlisted_and_counted_as_one(self):
        tree = mftgen.Tree(self, {"kept.txt": b"k", "locked/inner.txt": b"i"})
        if mftgen.under_wine():
            with mftgen.HeldOpen(self, tree.path("locked")):
                self.assertEqual(tree.run(), 0)
                status, out, err = check(tree)
        else:
            os.chmod(tree.path("locked"), 0)
            self.addCleanup(os.chmod, tree.path("locked"), 0o755)
            self.assertEqual(tree.run(unprivileged=True), 0)
            status, out, err = check(tree, unprivileged=True)
        self.assertEqual((status, lines(out)), (1, [b"unlisted locked/"]), err)
        self.assertEqual(summary(err), b"mftcheck: 3 files on disk (2 compared, 1 unlisted), "
                                       b"2 listed; 1 difference: 1 unlisted "
                                       b"(1 folder cannot be read)")

    def test_files_on_disk_are_what_can_be_listed_and_what_is_unlisted(self):
        tree = made(self, {"a.txt": b"a", "sub/b.txt": b"b"})
        os.link(tree.path(MANIFEST), tree.path("sub/hard.mft"))
        os.symlink("../" + MANIFEST, tree.path("sub/soft.mft"))
        if not mftgen.under_wine():
            os.mkfifo(tree.path("fifo"))
            os.symlink("nowhere", tree.path("dangling"))
            listener = mftgen.socket.socket(mftgen.socket.AF_UNIX)
            self.addCleanup(listener.close)
            listener.bind(tree.path("socket"))
        status, out, err = check(tree)
        self.assertEqual((status, out), (0, b""), "links to the manifest are the manifest")
        self.assertEqual(summary(err), b"mftcheck: 3 files on disk, 3 listed; no differences")

    def test_a_listed_file_the_exclusion_file_now_leaves_out_is_excluded(self):
        tree = made(self, {"kept.txt": b"k", "logs/today.log": b"l", "old.txt": b"o"})
        tree.write("updates2_deny.txt", b"logs\nold.txt\nupdates2_deny.txt\n")
        os.remove(tree.path("old.txt"))
        status, out, err = check(tree)
        self.assertEqual((status, sorted(lines(out))),
                         (1, [b"excluded logs/today.log", b"excluded old.txt"]), err)
        self.assertRegex(summary(err), rb"2 differences: 2 excluded$")


class ProgressLine(unittest.TestCase):
    """A check of a tree that takes seconds: a sparse file of 2 GiB, or less where the program
    digests more slowly (under a sanitizer or an emulator), measured once."""

    big_mib = None

    def slow_tree(self, mib=None):
        if mib is None:
            if ProgressLine.big_mib is None:
                ProgressLine.big_mib = self.mib_for_seconds(3)
            mib = ProgressLine.big_mib
        tree = made(self, {"a.txt": b"a"})
        with open(tree.path("big.bin"), "wb") as file:
            file.truncate(mib << 20)
        tree.write(MANIFEST, tree.manifest_bytes())  # big.bin is new, and takes seconds
        return tree

    def mib_for_seconds(self, seconds, trial=128):
        """How many MiB a check digests in about that many seconds, from trial MiB and an
        empty file; between trial and 2048."""
        taken = []
        for mib in (0, trial):
            tree = self.slow_tree(mib)
            started = time.perf_counter()
            check(tree)
            taken.append(time.perf_counter() - started)
        per_second = trial / max(taken[1] - taken[0], 1e-3)
        return max(trial, min(2048, int(per_second * seconds)))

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
        process = subprocess.Popen(mftgen.posix_command(OPTIONS.program), cwd=tree.root,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=follower)
        os.close(follower)
        shown = sent_to(leader)
        out, _ = process.communicate(timeout=300)
        self.assertEqual((process.returncode, lines(out)), (1, [b"new big.bin"]))
        drawn = re.findall(rb"\rchecked (\d+) of 3 files, ([0-9.]+) of ([0-9.]+) MiB", shown)
        self.assertGreater(len(set(drawn)), 1, "the large file moves the line as it is read")
        self.assertLess(float(drawn[0][1]), ProgressLine.big_mib, drawn)
        self.assertGreaterEqual(float(drawn[0][2]), ProgressLine.big_mib, drawn)
        self.assertRegex(shown, rb"1 difference")

    @mftgen.native_only  # a POSIX terminal; Wine would make a console of it
    def test_a_terminal_sees_none_of_it_in_a_check_of_less_than_a_second(self):
        # As a user's check runs: without the tests' setting of when the line is shown.
        tree = made(self, {"a.txt": b"a"})
        tree.write("b.txt", b"new")
        environment = {name: value for name, value in os.environ.items()
                       if name != "MFTGEN_PROGRESS_AFTER_MS"}
        started = time.monotonic()
        status, shown = on_terminal(tree.root, environment=environment)
        seconds = time.monotonic() - started
        self.assertEqual(status, 1, shown)
        self.assertIn(b"new b.txt\r\n", shown)
        if seconds < 1:  # on a machine so loaded that the check took longer, the line may come
            self.assertNotRegex(shown, rb"checked \d+ of \d+ files")

    @mftgen.native_only  # a POSIX terminal; Wine would make a console of it
    def test_report_lines_go_above_it_never_beside_it(self):
        tree = made(self, {"a.txt": b"a", "b.txt": b"b"})
        tree.write("a.txt", b"changed")
        tree.write("fresh", b"new")
        # Shown from the start, so that it is there when the differences are written.
        environment = {**os.environ, "MFTGEN_PROGRESS_AFTER_MS": "0"}
        status, shown = on_terminal(tree.root, environment=environment)
        self.assertEqual(status, 1, shown)
        drawn = rb"\rchecked \d+ of 4 files, [0-9.]+ of [0-9.]+ MiB *"
        wiped = rb"\r +\r"
        self.assertRegex(shown, b"^(" + drawn + b")+" + wiped + rb"changed a\.txt\r\nnew fresh\r\n" +
                         drawn + wiped + rb"mftcheck: 4 files on disk", shown)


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
    ("a bare LF", b"\n", 1),
    # Paths mftgen never writes, which would lead an updater out of its tree or elsewhere.
    ("an absolute path", line("ok") + line("/etc/passwd"), 2),
    ("a root", line("\\x"), 1),
    ("a drive", line("C:\\x"), 1),
    ("a parent", line("ok") + line("../x"), 2),
    ("a . name", line("a/./b"), 1),
    ("an empty name", line("a//b"), 1),
    ("a trailing separator", line("a/"), 1),
    ("a backslash", line("a\\b"), 1),
    ("a zero byte", line("a\0b"), 1),
    ("a CR", line("a\rb"), 1),
    ("a Ctrl-Z", line("a\x1ab"), 1),
]


# Names Windows would take for others, which the Windows mftgen never writes: the Windows
# mftcheck refuses them as malformed, the POSIX one takes them as any name.
WINDOWS_WOULD_CHANGE = [
    ("a trailing space", line("ok") + line("x /a"), 2),
    ("dots alone", line("a/..."), 1),
    ("dots and a space", line(".. /a"), 1),
    ("a trailing dot", line("a/b."), 1),
    ("a device", line("CON"), 1),
    ("a device with an extension", line("ok") + line("a/aux.txt"), 2),
    ("a device in lowercase", line("nul/x"), 1),
    ("a numbered device", line("COM1") + line("lpt9.log"), 1),
    ("a device before spaces", line("Prn .log"), 1),
]


class Malformed(unittest.TestCase):
    def test_a_malformed_manifest_ends_with_status_2_naming_file_and_line(self):
        # The folder checked is an empty one of its own: the system's temporary folder may hold
        # anything, which took seconds a case to list under Wine.
        empty = tempfile.mkdtemp(prefix="mftcheck-e2e-")
        self.addCleanup(os.rmdir, empty)
        for what, content, number in MALFORMED:
            with self.subTest(what):
                name = manifest_file(self, content)
                status, out, err = check(empty, "--manifest", native(name), native(empty))
                self.assertEqual((status, out), (2, b""), err)
                self.assertIn(os.path.basename(name).encode(), err)
                self.assertIn(b"line %d " % number, err)
                good = manifest_file(self, line("a"))
                for pair in ((good, name), (name, good)):
                    self.assertEqual(check(tempfile.gettempdir(), "--diff",
                                           *map(native, pair))[0], 2, "with --diff")

    def test_a_name_windows_would_change_is_malformed_for_the_windows_build_alone(self):
        empty = tempfile.mkdtemp(prefix="mftcheck-e2e-")
        self.addCleanup(os.rmdir, empty)
        for what, content, number in WINDOWS_WOULD_CHANGE:
            with self.subTest(what):
                name = manifest_file(self, content)
                status, out, err = check(empty, "--diff", native(name), native(name))
                if mftgen.under_wine():
                    self.assertEqual((status, out), (2, b""), err)
                    self.assertIn(b"line %d has a name Windows would change in its path" % number,
                                  err)
                else:
                    self.assertEqual((status, out), (0, b""), err)
        names = manifest_file(self, line("CONSOLE/COM0/LPT10/xcon/a.con") + line(".hidden/a b"))
        self.assertEqual(check(empty, "--diff", native(names), native(names))[:2], (0, b""))

    def test_a_trail_byte_0x5c_is_part_of_its_character_in_a_double_byte_code_page(self):
        trail = line("ok") + b"\x95\x5c/\x97\x5c.txt\x01" + b"0" * 32 + b"\x01\r\n"
        older, newer = manifest_file(self, trail), manifest_file(self, trail)
        status, out, err = check(tempfile.gettempdir(), "--diff", native(older), native(newer))
        if mftgen.under_wine() and mftgen.OPTIONS.codepage == 932:
            self.assertEqual((status, out), (0, b""), err)
        else:
            self.assertEqual((status, out), (2, b""), err)
            self.assertIn(b"line 2 has a backslash in its path", err)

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


# The control bytes a manifest's path may hold: all but LF, CR and Ctrl-Z, which a line cannot.
CONTROL_BYTES = [byte for byte in [*range(0x02, 0x20), 0x7F] if byte not in (0x0A, 0x0D, 0x1A)]


class ControlBytes(unittest.TestCase):
    """A report line shows each control byte of a path as \\xHH, so that a path cannot move
    the cursor or wipe other lines of the terminal, nor break a line of a redirected report."""

    def diffed(self):
        older = manifest_file(self, b"".join(line("p%c q" % byte) for byte in CONTROL_BYTES) +
                              line("up\x1b[1A\x1b[2Kwiped"))
        newer = manifest_file(self, b"")
        expected = [b"removed p\\x%02X q" % byte for byte in CONTROL_BYTES]
        return [native(older), native(newer)], [*expected, b"removed up\\x1B[1A\\x1B[2Kwiped"]

    def test_off_a_terminal(self):
        arguments, expected = self.diffed()
        status, out, err = check(tempfile.gettempdir(), "--diff", *arguments)
        self.assertEqual((status, lines(out)), (1, expected), err)

    @mftgen.native_only  # a POSIX terminal; Wine would make a console of it
    def test_on_a_terminal_for_a_diff_and_a_check(self):
        arguments, expected = self.diffed()
        status, shown = on_terminal(tempfile.gettempdir(), "--diff", *arguments)
        self.assertEqual(status, 1)
        self.assertEqual(lines(shown)[:-1], expected, shown)
        tree = made(self, {"a": b"a"})
        tree.write("esc\x1b[2Knew", b"n")
        status, shown = on_terminal(tree.root)
        self.assertEqual((status, lines(shown)[:-1]), (1, [b"new esc\\x1B[2Knew"]), shown)


class Arguments(unittest.TestCase):
    def test_wrong_arguments_end_with_status_2(self):
        cwd = tempfile.gettempdir()
        two = b"--diff takes exactly two manifests"
        for arguments, said in ((["--bogus"], b""), (["a", "b"], b""), (["--manifest"], b""),
                                (["--diff", "one"], two), (["--diff", "a", "b", "c"], two),
                                (["--diff", "--manifest", "x", "a", "b"], b""),
                                (["--manifest", "x", "--manifest", "y"], b""), (["-x"], b"")):
            with self.subTest(arguments=arguments):
                status, out, err = check(cwd, *arguments)
                self.assertEqual((status, out), (2, b""))
                self.assertIn(b"--help", err)
                self.assertIn(said, err)

    def test_a_long_options_value_may_follow_it_after_an_equals_sign(self):
        tree = made(self, {"a": b"a"})
        older = manifest_file(self, tree.manifest_bytes())
        tree.write("a", b"changed")
        as_said = {"--manifest": lambda value: ["--manifest", value, "."],
                   "--manifest=": lambda value: ["--manifest=" + value, "."]}
        for form, arguments in as_said.items():
            with self.subTest(form):
                status, out, err = check(tree, *arguments(native(older)))
                self.assertEqual((status, lines(out)), (1, [b"changed a"]), err)
        wrong = [
            (["--manifest=", "."], b"--manifest needs a file"),
            (["--manifest=" + native(older), "--manifest", native(older)],
             b"--manifest given twice"),
            (["--diff=yes", native(older), native(older)], b"option '--diff' takes no value"),
            (["--help=x"], b"option '--help' takes no value"),
            (["--version=1"], b"option '--version' takes no value"),
            (["--bogus=1"], b"unknown option '--bogus'"),
        ]
        for arguments, said in wrong:
            with self.subTest(arguments=arguments):
                status, out, err = check(tree, *arguments)
                self.assertEqual((status, out), (2, b""), err)
                self.assertEqual(lines(err)[0], b"mftcheck: " + said, err)
        self.assertEqual(check(tree, "--", "--manifest=x")[0], 2, "an operand after --")

    def test_help_and_version(self):
        status, out, _ = check(tempfile.gettempdir(), "--help")
        self.assertEqual(status, 0)
        self.assertIn(b"mftcheck --diff OLD NEW", out)
        self.assertIn(b"mftcheck --help | --version", out)
        self.assertIn(b"DIR is not a folder", out)
        status, out, _ = check(tempfile.gettempdir(), "--version")
        self.assertEqual((status, out.strip()), (0, b"mftcheck " + OPTIONS.version.encode()))

    def test_messages_say_what_is_wrong(self):
        tree = made(self, {"sub/a.txt": b"a"})
        os.mkdir(tree.path("holds a folder"))
        os.mkdir(tree.path("holds a folder/" + MANIFEST))
        name = manifest_file(self, line("a"))
        cases = [
            ([native("/nonexistent/folder")], b"does not exist"),
            (["--manifest", native(name), native("/nonexistent/folder")], b"does not exist"),
            ([native(name)], b"is not a folder"),
            (["--manifest", native(name), native(name)], b"is not a folder"),
            (["--diff", native("/nonexistent.mft"), native(name)], b"does not exist"),
            (["--diff", native(name), native(tree.root)], b"is a folder, not a manifest"),
            (["holds a folder"], b"is a folder, not a manifest"),
        ]
        for arguments, said in cases:
            with self.subTest(arguments=arguments):
                status, out, err = check(tree, *arguments)
                self.assertEqual((status, out), (2, b""), err)
                self.assertEqual(len(lines(err)), 1, err)
                self.assertTrue(lines(err)[0].endswith(b": " + said), err)

    def test_a_folder_without_a_manifest_says_so_in_the_systems_own_separators(self):
        tree = mftgen.Tree(self, {"sub/a.txt": b"a"})
        separator = b"\\" if mftgen.under_wine() else b"/"
        for arguments, shown in (([], b"." + separator), (["sub"], b"sub" + separator),
                                 (["sub/"], b"sub" + separator)):
            with self.subTest(arguments=arguments):
                status, out, err = check(tree, *arguments)
                self.assertEqual((status, out), (2, b""))
                self.assertEqual(lines(err), [b"mftcheck: " + shown + MANIFEST.encode() +
                                              b": no manifest there; mftgen writes one when"
                                              b" placed in that folder and run"])

    @mftgen.native_only  # Wine, run as root here, reads whatever it is denied
    def test_a_folder_or_manifest_without_permission_cannot_be_read(self):
        tree = made(self, {"locked/a.txt": b"a", "open/b.txt": b"b"})
        self.assertEqual(tree.run(), 0)
        os.rename(tree.path(MANIFEST), tree.path("open/" + MANIFEST))
        os.chmod(tree.path("open/" + MANIFEST), 0)
        os.chmod(tree.path("locked"), 0)
        self.addCleanup(os.chmod, tree.path("locked"), 0o755)
        os.chmod(tree.root, 0o755)
        for arguments in (["locked"], ["open"], ["--diff", "open/" + MANIFEST, "open/" + MANIFEST]):
            with self.subTest(arguments=arguments):
                status, out, err = check(tree, *arguments, unprivileged=True)
                self.assertEqual((status, out), (2, b""), err)
                self.assertRegex(err, rb": cannot be read \(permission denied\)\n$")

    def test_counts_of_one_are_singular(self):
        tree = made(self, {})
        status, _, err = check(tree)
        self.assertEqual((status, summary(err)),
                         (0, b"mftcheck: 1 file on disk, 1 listed; no differences"))
        older, newer = manifest_file(self, line("a")), manifest_file(self, line("b"))
        status, _, err = check(tree, "--diff", native(older), native(newer))
        self.assertEqual((status, summary(err)), (1, b"mftcheck: 1 file listed before, 1 now; "
                                                     b"2 differences: 1 removed, 1 added"))

    @mftgen.native_only
    def test_a_path_holding_a_backslash_is_refused(self):
        tree = made(self, {"odd\\dir/a.txt": b"a", "odd/dir/b.txt": b"b"})
        name = manifest_file(self, line("a"))
        for arguments in (["odd\\dir"], ["--manifest", "odd\\dir", "."], ["--diff", name, "a\\b"]):
            with self.subTest(arguments=arguments):
                status, out, err = check(tree, *arguments)
                self.assertEqual((status, out), (2, b""))
                self.assertIn(b"a path holding a backslash cannot be used here", err)


class MemoryRunningOut(unittest.TestCase):
    """Memory that runs out at any allocation of a check or a diff ends with status 2 and a
    message, or with the whole report where the check could do without what it did not get;
    never with the runtime's abort."""

    @mftgen.native_only
    def test_every_allocation_failing_from_any_one_on_ends_with_status_1_or_2(self):
        if (OPTIONS.fail_allocation is None or mftgen.OPTIONS.emulator or mftgen.sanitized() or
                not mftgen.dynamically_linked(OPTIONS.preloadable)):
            self.skipTest("needs the preloaded helper and the system's own allocator")
        generator = random.Random(29)
        files = {f"d{i % 3}/f{i}": generator.randbytes(generator.randrange(5000))
                 for i in range(60)}
        files["d1/large.bin"] = generator.randbytes(3 << 20)  # read ahead on a helper thread
        tree = made(self, files)
        older = manifest_file(self, tree.manifest_bytes())
        tree.write("d0/f0", b"changed")
        tree.write("fresh", b"new")
        os.remove(tree.path("d2/f2"))
        self.assertEqual(tree.run(), 0)
        counted = manifest_file(self, b"")

        def run(failing_from, arguments):
            environment = {**os.environ, "LD_PRELOAD": OPTIONS.fail_allocation,
                           "MFTGEN_FAIL_ALLOCATION_FROM": str(failing_from),
                           "MFTGEN_ALLOCATION_COUNT": counted}
            completed = subprocess.run([OPTIONS.preloadable, *arguments], cwd=tree.root,
                                       env=environment, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=120)
            return completed.returncode, completed.stdout, completed.stderr

        for arguments in (["--manifest", older], ["--diff", older, MANIFEST]):
            whole = run(0, arguments)
            self.assertEqual(whole[0], 1, whole)
            with open(counted) as file:
                allocations = int(file.read())
            # Every one of the first few hundred, where the threads start, then a spread.
            for failing_from in [*range(1, 300), *range(300, allocations + 2,
                                                        allocations // 100 + 1)]:
                status, out, err = run(failing_from, arguments)
                what = f"{arguments[0]}, allocations failing from the {failing_from}th on"
                self.assertIn(status, (1, 2), f"{what}: {err}")
                if status == 1:
                    self.assertEqual((out, err), whole[1:], what)
                else:
                    self.assertRegex(err, rb"^mftcheck: [^\n]*\n$", what)


class PosixPrograms(unittest.TestCase):
    """Both POSIX programs carry their runtimes: they start on a Linux without any library."""

    @mftgen.native_only
    def test_are_linked_statically_and_start_in_a_root_without_libraries(self):
        if OPTIONS.static != "1":
            self.skipTest("a build linked dynamically, as a sanitizer's")
        programs = {"mftcheck": OPTIONS.program, "mftgen": mftgen.OPTIONS.program}
        for name, program in programs.items():
            with self.subTest(name):
                self.assertFalse(mftgen.dynamically_linked(program), "names a dynamic loader")
        if os.geteuid() != 0 or mftgen.OPTIONS.emulator:
            self.skipTest("a root of its own needs chroot, as root, and no emulator")
        root = tempfile.mkdtemp(prefix="mftcheck-root-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        for name, program in programs.items():
            shutil.copy2(program, os.path.join(root, name))

        def enter():
            os.chroot(root)
            os.chdir("/")

        def run(*command):
            return subprocess.run(command, preexec_fn=enter, env={}, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)

        started = run("/mftcheck", "--version")
        self.assertEqual((started.returncode, started.stdout.strip()),
                         (0, b"mftcheck " + OPTIONS.version.encode()), started.stderr)
        # Without /proc, mftgen cannot tell where it is: status 1, as its own, not the loader's.
        self.assertEqual(run("/mftgen").returncode, 1)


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
    parser.add_argument("--hold-open", help="helper that holds a file open for writing")
    parser.add_argument("--codepage", type=int, default=1252)
    parser.add_argument("--emulator", default="",
                        help="runs the POSIX programs of a cross build (qemu-user and its options)")
    parser.add_argument("--version", required=True, help="the version the build carries")
    parser.add_argument("--fail-allocation",
                        help="library that, preloaded, makes allocations fail (POSIX)")
    parser.add_argument("--preloadable",
                        help="mftcheck linked dynamically, for preloaded libraries (POSIX)")
    parser.add_argument("--static", default="0",
                        help="1 where the POSIX programs are linked statically")
    args, rest = parser.parse_known_args()
    for name in ("program", "mftgen", "runner", "hold_open", "fail_allocation", "preloadable"):
        if getattr(args, name) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    vars(OPTIONS).update(vars(args))
    vars(mftgen.OPTIONS).update(program=args.mftgen, runner=args.runner, codepage=args.codepage,
                               hold_open=args.hold_open, large_files=False,
                               emulator=shlex.split(args.emulator))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
