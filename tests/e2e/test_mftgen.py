#!/usr/bin/env python3
"""End-to-end behaviour of mftgen: the built program is copied into temporary trees and run,
natively or under Wine, and its manifest is compared byte for byte with digests computed here.

Usage: test_mftgen.py --program PATH [--runner WINE_RUN] [--hold-open HELPER] [--codepage 932]
                      [--emulator "qemu-ARCH -L SYSROOT"] [--interrupting-library LIBRARY]
                      [--fail-allocation LIBRARY] [--fail-calls LIBRARY] [--large-files]
"""

import argparse
import errno
import fcntl
import functools
import hashlib
import os
import random
import re
import resource
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

MANIFEST = "updates2.mft"
LINE = re.compile(rb"([^\x01\r\n]+)\x01([0-9a-f]{32})\x01")

OPTIONS = argparse.Namespace()


def under_wine():
    return OPTIONS.runner is not None


def posix_command(program):
    """The command that runs a POSIX program: under the emulator of a cross build, if any."""
    return [*OPTIONS.emulator, program]


def skip_unless(condition, reason):
    """Skips a test unless condition() holds once the options are known, at run time."""
    def decorate(test):
        @functools.wraps(test)
        def checked(self, *args, **kwargs):
            if not condition():
                self.skipTest(reason)
            return test(self, *args, **kwargs)
        return checked
    return decorate


native_only = skip_unless(lambda: not under_wine(), "a port decision of the POSIX build")
wine_only = skip_unless(under_wine, "Windows behaviour, seen under Wine")


def as_manifest_path(relative):
    """The bytes the manifest holds for a relative path written with slashes."""
    if under_wine():
        return relative.encode(f"cp{OPTIONS.codepage}")
    return os.fsencode(relative)


# Names Win32 path handling takes for devices, whatever the extension and case.
DEVICE_NAME = re.compile(r"(con|prn|aux|nul|com[1-9]|lpt[1-9]) *(\..*)?", re.IGNORECASE)
# A path that begins so is a drive to Windows: the POSIX build leaves out such a name at the top.
DRIVE = re.compile(r"[A-Za-z]:")


def uncarriable_bytes():
    """The bytes a manifest line cannot carry, which both builds leave out (Windows takes none of
    them in a name, but Wine lists Linux names holding them), as format/line_bytes.h defines them."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "format",
                          "line_bytes.h")
    with open(header, encoding="ascii") as source:
        literal = re.search(r'kUncarriableBytes\[\] = "([^"]*)";', source.read()).group(1)
    return literal.encode("ascii").decode("unicode_escape").encode("latin-1")


UNCARRIABLE_BYTES = uncarriable_bytes()
# The longest path the Windows build opens, in UTF-16 units with the terminator, \\?\ included.
WINDOWS_PATH_LIMIT = 32767


def name_is_carried(name):
    """Whether mftgen can list a file of this name: a line can carry it, and on Windows the ANSI
    code page carries it exactly and Win32 path handling neither changes it nor takes it for a
    device."""
    if any(byte in UNCARRIABLE_BYTES for byte in os.fsencode(name)):
        return False
    if not under_wine():
        return True
    try:
        name.encode(f"cp{OPTIONS.codepage}")
    except UnicodeEncodeError:
        return False
    return not name.endswith((".", " ")) and not DEVICE_NAME.fullmatch(name)


def is_carried(root, relative):
    """Whether mftgen lists the file at relative, written with slashes, below root."""
    names = relative.split("/")
    if not all(name_is_carried(name) for name in names):
        return False
    if not under_wine():
        return not DRIVE.match(names[0])
    # A folder is searched with the pattern folder\\*, which must fit the limit too.
    length = windows_length("\\\\?\\Z:" + os.path.abspath(root))
    for name in names[:-1]:
        length += 1 + windows_length(name)
        if length + len("\\*") >= WINDOWS_PATH_LIMIT:
            return False
    return length + 1 + windows_length(names[-1]) < WINDOWS_PATH_LIMIT


def windows_length(path):
    """The UTF-16 units of a path, as Windows counts its length."""
    return len(path.encode("utf-16-le")) // 2


def shown_path(relative):
    """A path as mftcheck shows a file mftgen cannot list: the characters the code page cannot
    carry as \\u{XXXX} (Windows), the bytes a line cannot carry as \\xHH (POSIX)."""
    if under_wine():
        return b"".join(shown_character(character) for character in relative)
    return b"".join(b"\\x%02X" % byte if byte in UNCARRIABLE_BYTES else bytes([byte])
                    for byte in os.fsencode(relative))


def shown_character(character):
    """A character as the Windows build shows it in a path it cannot list."""
    if character not in UNCARRIABLE_BYTES.decode():
        try:
            return character.encode(f"cp{OPTIONS.codepage}")
        except UnicodeEncodeError:
            pass
    return b"\\u{%04X}" % ord(character)


def unicode_names_reach_wine():
    """Wine reads POSIX names as Unicode only in a UTF-8 locale that exists."""
    import locale
    try:
        locale.setlocale(locale.LC_CTYPE, "")
    except locale.Error:
        return False
    return locale.getpreferredencoding(False).lower().replace("-", "") == "utf8"


def parse_manifest(data):
    """The (path, digest) pairs of a manifest, after checking that every line is well formed."""
    assert data == b"" or data.endswith(b"\r\n"), data[-40:]
    entries = []
    for line in data.split(b"\r\n")[:-1]:
        match = LINE.fullmatch(line)
        assert match, f"malformed line {line!r}"
        entries.append((match.group(1), match.group(2).decode()))
    return entries


def make_many_files(folder, count, kinds):
    """A new folder of files 0 to count - 1, file i holding the digits of i % kinds. All but the
    first kinds are hard links of those, which cost the disk no inode or block of their own: a
    few hundred thousand are made and removed in seconds, where files of their own took minutes
    on a busy disk."""
    os.mkdir(folder)
    for i in range(count):
        path = os.path.join(folder, str(i))
        if i < kinds:
            with open(path, "wb") as file:
                file.write(b"%d" % i)
        else:
            os.link(os.path.join(folder, str(i % kinds)), path)


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as file:
        while piece := file.read(1 << 24):
            digest.update(piece)
    return digest.hexdigest()


TOP_PREFIX = "mftgen-e2e-"


class Tree:
    """A temporary tree holding a copy of the program; removed afterwards."""

    def __init__(self, test, files=(), directories=(), place=""):
        """place: the folders, written with slashes, between a new temporary folder and the
        tree's root."""
        top = tempfile.mkdtemp(prefix=TOP_PREFIX)
        test.addCleanup(shutil.rmtree, top, ignore_errors=True)
        self.root = os.path.join(top, place) if place else top
        os.makedirs(self.root, exist_ok=True)
        self.program_name = os.path.basename(OPTIONS.program)
        self.program = self.install(self.root)
        for directory in directories:
            os.makedirs(self.path(directory), exist_ok=True)
        for relative, content in dict(files).items():
            self.write(relative, content)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def write(self, relative, content=b""):
        os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
        with open(self.path(relative), "wb") as file:
            file.write(content)

    def install(self, directory):
        target = os.path.join(directory, os.path.basename(OPTIONS.program))
        shutil.copy2(OPTIONS.program, target)
        return target

    def run(self, program=None, unprivileged=False, timeout=600, environment=None,
            arguments=()):
        """Runs the program from another working directory; returns its exit status. A run
        that takes longer than timeout seconds fails the test.

        environment: variables to set for the run, beside the inherited ones.

        arguments: given to the program, which takes none.

        unprivileged: as a user for whom permissions count, which root is not; as nobody when
        the tests run as root.
        """
        command = []
        if unprivileged and os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                raise unittest.SkipTest("setpriv is needed to drop root's rights")
            os.chmod(self.root, 0o777)
            command += [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        if under_wine():
            command += [OPTIONS.runner, program or self.program]
        else:
            command += posix_command(program or self.program)
        command += arguments
        with tempfile.TemporaryDirectory(prefix="mftgen-cwd-") as elsewhere:
            os.chmod(elsewhere, 0o755)
            completed = subprocess.run(command, cwd=elsewhere, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=timeout,
                                       env={**os.environ, **(environment or {})})
            self.left_in_working_directory = os.listdir(elsewhere)
        if not under_wine():
            assert completed.stdout == b"" and completed.stderr == b"", completed
        return completed.returncode

    def manifest_bytes(self):
        with open(self.path(MANIFEST), "rb") as file:
            return file.read()

    def manifest(self):
        return parse_manifest(self.manifest_bytes())

    def expected(self, *, leave_out=()):
        """Every regular file below the root that mftgen can list, with its digest, as the
        manifest should name it: links followed, every path on which no folder comes twice."""
        expected = {}
        for relative in walk_by_the_rule(self.root):
            if relative in (MANIFEST, *leave_out) or not is_carried(self.root, relative):
                continue
            expected[as_manifest_path(relative)] = md5_of(self.path(relative))
        return expected

    def snapshot(self):
        """Every path below the root with its content, to show that nothing was touched."""
        state = {}
        for directory, subdirectories, names in os.walk(self.root):
            for name in subdirectories:
                state[os.path.join(directory, name)] = None
            for name in names:
                full = os.path.join(directory, name)
                state[full] = md5_of(full) if os.path.isfile(full) else os.readlink(full)
        return state


def walk_by_the_rule(root):
    """The relative paths of the regular files below root, links followed, on which no folder
    comes twice (root and the folders above it counted as on every path), in no order."""
    on_every_path = set()
    folder = os.path.abspath(root)
    while True:
        status = os.stat(folder)
        on_every_path.add((status.st_dev, status.st_ino))
        if os.path.dirname(folder) == folder:
            break
        folder = os.path.dirname(folder)
    files = []
    pending = [(root, "", on_every_path)]
    while pending:
        folder, prefix, on_path = pending.pop()
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue  # a folder that cannot be listed
        for entry in entries:
            try:
                status = os.stat(entry.path)
            except OSError:
                continue  # a dangling link
            if stat.S_ISREG(status.st_mode):
                files.append(prefix + entry.name)
            elif stat.S_ISDIR(status.st_mode) and (status.st_dev, status.st_ino) not in on_path:
                pending.append((entry.path, prefix + entry.name + "/",
                                on_path | {(status.st_dev, status.st_ino)}))
    return files


def preorder(root, prefix=""):
    """The files below root in the order the platform enumerates each directory, depth first."""
    files = []
    with os.scandir(root) as entries:
        for entry in entries:
            if entry.is_dir():
                files += preorder(entry.path, prefix + entry.name + "/")
            else:
                files.append(prefix + entry.name)
    return files


def assert_depth_first(test, paths):
    """Each directory's files form one unbroken run: its subtree was walked where it was met."""
    finished = set()
    open_directories = []
    for path in paths:
        parts = path.split(b"/")[:-1]
        directories = [b"/".join(parts[: i + 1]) for i in range(len(parts))]
        while open_directories and open_directories[-1] not in directories:
            finished.add(open_directories.pop())
        for directory in directories:
            test.assertNotIn(directory, finished, f"{directory!r} is split around {path!r}")
            if directory not in open_directories:
                open_directories.append(directory)


SAMPLE_FILES = {
    "top.txt": b"top\n",
    "b/c.txt": b"nested\r\n",
    "b/d/e.bin": bytes(range(256)) * 17 + b"\x01\x1a\r\n\x00",
    "zero.dat": b"",
    "no_extension": b"x",
    "folder.with.dots/inner.txt": b"inner",
    ".hidden": b"hidden",
    ".hidden_folder/secret": b"secret",
    "with space/and more.txt": b"whitespace",
    "exactly64": b"6" * 64,
}


class ManifestOfATree(unittest.TestCase):
    def test_every_file_gets_a_line_of_path_and_digest(self):
        tree = Tree(self, SAMPLE_FILES, directories=["empty", "b/also_empty"])
        self.assertEqual(tree.run(), 0)
        manifest = tree.manifest()
        self.assertEqual(dict(manifest), tree.expected())
        self.assertEqual(len(manifest), len(tree.expected()), "a file was listed twice")
        self.assertIn(tree.program_name.encode(), dict(manifest))
        self.assertEqual(dict(manifest)[b"zero.dat"], hashlib.md5(b"").hexdigest())
        self.assertIn(b"b/c.txt\x01" + md5_of(tree.path("b/c.txt")).encode() + b"\x01\r\n",
                      tree.manifest_bytes())

    @wine_only
    def test_files_marked_hidden_and_system_are_listed(self):
        tree = Tree(self, {"marked.txt": b"m", "marked_folder/inner.txt": b"i"})
        for name in ("marked.txt", "marked_folder"):
            for flag in ("+h", "+s"):  # Wine's attrib takes one flag a call
                marked = subprocess.run([OPTIONS.runner, "attrib", flag, tree.path(name)],
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=600)
                self.assertEqual(marked.returncode, 0, marked)
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    @wine_only
    def test_an_old_manifest_marked_hidden_and_system_is_replaced(self):
        tree = Tree(self, {"a.txt": b"a"})
        tree.write(MANIFEST, b"old\r\n" * 100)
        for flag in ("+h", "+s"):
            marked = subprocess.run([OPTIONS.runner, "attrib", flag, tree.path(MANIFEST)],
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
            self.assertEqual(marked.returncode, 0, marked)
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    @native_only
    def test_reading_leaves_access_times_alone_where_the_system_allows_it(self):
        # Access times older than the contents, as in a tree just written: the first read
        # would update them (relatime), a write of each inode. The owner (and root) may ask
        # for none; anyone else is refused that, and reads all the same.
        tree = Tree(self, {"a.txt": b"a", "sub/b.txt": b"b" * 70000, "empty": b""})
        watched = ["a.txt", "sub/b.txt", "empty", "sub"]

        def set_back():
            for relative in watched:
                status = os.stat(tree.path(relative))
                os.utime(tree.path(relative), ns=(status.st_mtime_ns - 10**10,
                                                  status.st_mtime_ns))
            return {relative: os.stat(tree.path(relative)).st_atime_ns for relative in watched}

        before = set_back()
        with open(tree.path("a.txt"), "rb") as file:
            file.read()
        if os.stat(tree.path("a.txt")).st_atime_ns == before["a.txt"]:
            self.skipTest("this file system updates no access time on a read")
        before = set_back()
        self.assertEqual(tree.run(), 0)
        self.assertEqual({relative: os.stat(tree.path(relative)).st_atime_ns
                          for relative in watched}, before)  # before expected() reads them
        self.assertEqual(dict(tree.manifest()), tree.expected())
        set_back()
        os.remove(tree.path(MANIFEST))  # root's, which another user cannot write
        self.assertEqual(tree.run(unprivileged=True), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    def test_a_tree_of_only_the_program_lists_the_program(self):
        tree = Tree(self)
        self.assertEqual(tree.run(), 0)
        self.assertEqual(tree.manifest(), [(tree.program_name.encode(), md5_of(tree.program))])

    def test_reruns_rewrite_the_same_lines_and_never_list_the_manifest(self):
        tree = Tree(self, SAMPLE_FILES)
        tree.write(MANIFEST, b"stale content of an older manifest\r\n" * 100)
        self.assertEqual(tree.run(), 0)
        first = tree.manifest_bytes()
        self.assertEqual(tree.run(), 0)
        self.assertEqual(tree.manifest_bytes(), first)
        self.assertNotIn(MANIFEST.encode(), dict(parse_manifest(first)))
        self.assertEqual(dict(parse_manifest(first)), tree.expected())

    def test_the_working_directory_plays_no_part(self):
        tree = Tree(self, {"a.txt": b"a"})
        self.assertEqual(tree.run(), 0)
        self.assertEqual(tree.left_in_working_directory, [])
        self.assertEqual(dict(tree.manifest()), tree.expected())

    def test_arguments_play_no_part(self):
        tree = Tree(self, {"a.txt": b"a", "sub/b.txt": b"b"})
        for arguments in (["--help"], ["sub"], ["-o", "elsewhere.mft", "/"], ["a b", ""]):
            with self.subTest(arguments=arguments):
                tree.write(MANIFEST, b"stale\r\n")  # what a run that wrote nothing would leave
                self.assertEqual(tree.run(arguments=arguments), 0)
                self.assertEqual(tree.left_in_working_directory, [])
                self.assertEqual(dict(tree.manifest()), tree.expected())

    def test_the_walk_is_depth_first_in_enumeration_order(self):
        files = {f"{top}/{middle}/{leaf}": leaf.encode() for top in "qwerty"
                 for middle in ("m1", "m2.d", "m3") for leaf in ("x", "y.txt", "z")}
        files.update({f"{top}.txt": b"t" for top in "asdfgh"})
        tree = Tree(self, files)
        self.assertEqual(tree.run(), 0)
        paths = [path for path, _ in tree.manifest()]
        assert_depth_first(self, paths)
        if not under_wine():  # readdir's order is the platform's enumeration order
            walked = [os.fsencode(p) for p in preorder(tree.root) if p != MANIFEST]
            self.assertEqual(paths, walked)


    def test_a_large_varied_tree_is_listed_whole_in_walk_order_on_every_run(self):
        """Thousands of files, small ones and ones of several read pieces, digested on all
        cores: the lines are still complete, in walk order, and the same on every run."""
        generator = random.Random(2026)
        files = {}
        for i in range(3000):
            size = generator.choice([0, generator.randrange(64), generator.randrange(9000)])
            files[f"d{i % 23}/s{i % 5}/f{i}"] = generator.randbytes(size)
        for i in range(4):
            files[f"large/l{i}"] = generator.randbytes((1 << 20) * (i + 1) + generator.randrange(99))
        tree = Tree(self, files)
        self.assertEqual(tree.run(), 0)
        first = tree.manifest_bytes()
        paths = [path for path, _ in parse_manifest(first)]
        self.assertEqual(dict(parse_manifest(first)), tree.expected())
        assert_depth_first(self, paths)
        if not under_wine():
            self.assertEqual(paths, [os.fsencode(p) for p in preorder(tree.root) if p != MANIFEST])
        for _ in range(3):
            self.assertEqual(tree.run(), 0)
            self.assertEqual(tree.manifest_bytes(), first)


class DigestKernels(unittest.TestCase):
    def test_every_kernel_writes_the_manifest_of_the_portable_one(self):
        """The vector kernels (those the CPU lacks fall back to the widest it has) list the
        same lines as the portable kernel: files shorter than a block, of every tail length,
        of many pieces, and enough of them to fill every lane of every thread."""
        generator = random.Random(11)
        files = {f"tails/t{n}": generator.randbytes(n) for n in range(0, 200)}
        for i in range(400):
            files[f"d{i % 9}/f{i}"] = generator.randbytes(generator.randrange(70000))
        for i in range(3):
            files[f"large/l{i}"] = generator.randbytes((1 << 20) * (i + 2) + 13 * i)
        tree = Tree(self, files)
        self.assertEqual(tree.run(environment={"MFTGEN_MD5_KERNEL": "portable"}), 0)
        portable = tree.manifest_bytes()
        self.assertEqual(dict(parse_manifest(portable)), tree.expected())
        for kernel in ("sse2", "avx2", "avx512"):
            self.assertEqual(tree.run(environment={"MFTGEN_MD5_KERNEL": kernel}), 0)
            self.assertEqual(tree.manifest_bytes(), portable, kernel)

    def test_a_cpu_whose_system_saves_no_wider_registers_lists_the_same_lines(self):
        """On a CPU without OSXSAVE (Nehalem, or one whose system never enabled it) the choice
        of kernels must not read XGETBV, which faults there: the run lists the same lines with
        the kernels such a CPU has. Run under qemu-user's model of that CPU."""
        if under_wine() or OPTIONS.emulator:
            self.skipTest("a model of an older x86 CPU runs this machine's own x86 programs")
        if sanitized():
            self.skipTest("a sanitizer's runtime does not come up under qemu-user")
        emulator = {0x3E: "qemu-x86_64", 0x03: "qemu-i386"}.get(elf_machine(OPTIONS.program))
        if emulator is None:
            self.skipTest("the program is no x86 program")
        if shutil.which(emulator) is None:
            self.skipTest(f"{emulator} (qemu-user) is not installed")
        generator = random.Random(12)
        files = {f"d{i % 3}/f{i}": generator.randbytes(generator.randrange(70000))
                 for i in range(40)}
        files["large.bin"] = generator.randbytes((1 << 20) + 5)
        tree = Tree(self, files)
        completed = subprocess.run([emulator, "-cpu", "Nehalem", tree.program],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(completed.returncode, 0, completed.stderr[-2000:])
        self.assertEqual(dict(tree.manifest()), tree.expected())


class FilesThatCannotBeRead(unittest.TestCase):
    def test_a_dangling_link_gets_no_line_and_the_run_goes_on(self):
        tree = Tree(self, {"kept.txt": b"kept"})
        os.symlink("nowhere", tree.path("dangling"))
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected(leave_out=["dangling"]))

    @native_only
    def test_fifos_sockets_and_unreadable_files_and_folders_give_no_line(self):
        tree = Tree(self, {"kept.txt": b"kept", "locked.txt": b"locked"})
        os.mkfifo(tree.path("fifo"))
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(tree.path("socket"))
        tree.write("locked_folder/inner.txt", b"inner")
        os.chmod(tree.path("locked.txt"), 0)
        os.chmod(tree.path("locked_folder"), 0)
        self.addCleanup(os.chmod, tree.path("locked_folder"), 0o755)  # so it can be removed
        self.assertEqual(tree.run(unprivileged=True), 0)
        self.assertEqual(dict(tree.manifest()),
                         tree.expected(leave_out=["locked.txt", "locked_folder/inner.txt"]))

    @wine_only
    def test_a_file_another_program_holds_open_for_writing_gets_no_line(self):
        tree = Tree(self, {"held.log": b"being written", "free.txt": b"free"})
        with HeldOpen(self, tree.path("held.log")):
            self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected(leave_out=["held.log"]))


class HeldOpen:
    """Has the Windows helper hold a file open for writing, or a folder open with no sharing
    at all, as another program would."""

    def __init__(self, test, path):
        self.test, self.path = test, path

    def __enter__(self):
        markers = tempfile.mkdtemp(prefix="mftgen-markers-")
        self.test.addCleanup(shutil.rmtree, markers, ignore_errors=True)
        ready, self.stop = os.path.join(markers, "ready"), os.path.join(markers, "stop")
        self.helper = subprocess.Popen([OPTIONS.runner, OPTIONS.hold_open, self.path, ready,
                                        self.stop], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while not os.path.exists(ready):
            if self.helper.poll() is not None or time.monotonic() > deadline:
                self.__exit__()
                self.test.fail("the helper could not hold the file")
            time.sleep(0.05)
        return self

    def __exit__(self, *exception):
        open(self.stop, "wb").close()
        self.helper.wait(timeout=120)


class ManifestFailures(unittest.TestCase):
    def test_a_manifest_that_cannot_be_created_ends_the_run_with_status_2(self):
        tree = Tree(self, {"a.txt": b"a"}, directories=[MANIFEST])
        before = tree.snapshot()
        self.assertEqual(tree.run(), 2)
        self.assertEqual(tree.snapshot(), before)

    @native_only  # Wine, run as root here, writes a read-only file regardless
    def test_a_read_only_old_manifest_ends_the_run_with_status_2_and_stays(self):
        tree = Tree(self, {"a.txt": b"a"})
        tree.write(MANIFEST, b"old\r\n")
        os.chmod(tree.path(MANIFEST), 0o444)
        self.assertEqual(tree.run(unprivileged=True), 2)
        self.assertEqual(tree.manifest_bytes(), b"old\r\n")

    @native_only
    def test_a_manifest_that_is_no_regular_file_ends_the_run_with_status_2_at_once(self):
        # A FIFO without a reader would keep an open for writing waiting for ever; with one,
        # the lines would go to the reader and the run could not cut the file to them.
        for reader in (False, True):
            with self.subTest(reader=reader):
                tree = Tree(self, {"a.txt": b"a"})
                os.mkfifo(tree.path(MANIFEST))
                held = os.open(tree.path(MANIFEST), os.O_RDONLY | os.O_NONBLOCK) if reader else None
                try:
                    self.assertEqual(tree.run(timeout=20), 2)
                finally:
                    if held is not None:
                        os.close(held)
                self.assertTrue(stat.S_ISFIFO(os.lstat(tree.path(MANIFEST)).st_mode))

    @native_only
    def test_a_manifest_that_is_a_link_is_never_written_through_and_ends_with_status_2(self):
        # Whoever may put one file into a published tree must not make the publisher's run
        # overwrite, or create, a file elsewhere.
        for dangling in (False, True):
            with self.subTest(dangling=dangling):
                tree = Tree(self, {"a.txt": b"a"}, place="tree")
                outside = os.path.join(os.path.dirname(tree.root), "outside")
                os.makedirs(outside)
                victim = os.path.join(outside, "victim.txt")
                if not dangling:
                    with open(victim, "wb") as file:
                        file.write(b"the victim's own bytes\n")
                os.symlink("../outside/victim.txt", tree.path(MANIFEST))
                self.assertEqual(tree.run(timeout=20), 2)
                if dangling:
                    self.assertFalse(os.path.lexists(victim), "the link's target was created")
                else:
                    with open(victim, "rb") as file:
                        self.assertEqual(file.read(), b"the victim's own bytes\n")
                self.assertTrue(os.path.islink(tree.path(MANIFEST)))

    def test_a_write_that_fails_ends_the_run_with_status_2(self):
        if under_wine():
            if not os.path.exists("/dev/full"):
                self.skipTest("no /dev/full")
            tree = Tree(self, {"a.txt": b"a"})
            # Every write fails as on a full disk: Wine opens the link's target as a file.
            os.symlink("/dev/full", tree.path(MANIFEST))
            self.assertEqual(tree.run(), 2)
            return
        tree = Tree(self, {"a.txt": b"a"})
        take_preloaded_libraries(self, tree)
        environment = failing_calls(self, "write", "EIO", MANIFEST)
        self.assertEqual(tree.run(environment=environment), 2)
        self.assertEqual(calls_failed(environment), 1)

    @native_only
    def test_a_file_size_limit_ends_with_status_2_and_keeps_every_whole_line_below_it(self):
        # Writes past the limit fail with EFBIG, as on a full disk: from the first byte, half-way
        # through the lines, and in a tree of empty files, whose lines go out many at a time.
        trees = {
            "200 files": {f"file{i:03}.txt": b"%d" % i for i in range(200)},
            "4,000 empty files": {f"d{folder:03}/empty{file:02}": b""
                                  for folder in range(100) for file in range(40)},
        }
        cases = (("every write", "200 files", lambda whole: 0),
                 ("half-way", "200 files", lambda whole: len(whole) // 2),
                 ("at 8 KiB", "4,000 empty files", lambda whole: 8192))
        for what, files, limit_of in cases:
            with self.subTest(what):
                tree = Tree(self, trees[files])
                self.assertEqual(tree.run(), 0)
                whole = tree.manifest_bytes()
                limit = limit_of(whole)
                completed = subprocess.run(posix_command(tree.program),
                                           preexec_fn=limited(RLIMIT_FSIZE=limit),
                                           stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual(completed.returncode, 2)
                last_line_end = whole.rfind(b"\r\n", 0, limit)
                self.assertEqual(tree.manifest_bytes(),
                                 whole[:last_line_end + 2] if last_line_end >= 0 else b"",
                                 "the whole lines")


def take_preloaded_libraries(test, tree):
    """Puts the program linked dynamically in tree, for runs that preload a library; skips the
    test where the build has none."""
    if under_wine() or OPTIONS.emulator or OPTIONS.fail_calls is None:
        test.skipTest("preloaded libraries are for the native POSIX build")
    if not dynamically_linked(OPTIONS.preloadable):
        test.skipTest("a program linked statically takes no preloaded library")
    shutil.copy2(OPTIONS.preloadable, tree.program)  # the same program, linked dynamically


def failing_calls(test, call, error, path=None, start=1, times=1, patience_ms=None,
                  change=None):
    """The environment of a native run, of a tree that takes preloaded libraries, in which the
    calls named call (pread, fstat, write, fstatat or readdir) on descriptors whose path holds
    path, from the start-th on, times of them ("always": every one), fail with errno error (its
    name), and change ("create PATH" or "remove PATH") is made as the first fails, as
    tests/helpers/fail_calls.cpp reads it."""
    counted = os.path.join(tempfile.mkdtemp(prefix="mftgen-fail-calls-"), "count")
    test.addCleanup(shutil.rmtree, os.path.dirname(counted), ignore_errors=True)
    environment = {"LD_PRELOAD": OPTIONS.fail_calls, "MFTGEN_FAIL_COUNT": counted,
                   "MFTGEN_FAIL_CALL": call,
                   "MFTGEN_FAIL_ERRNO": error, "MFTGEN_FAIL_FROM": str(start),
                   "MFTGEN_FAIL_TIMES": str(times)}
    if path is not None:
        environment["MFTGEN_FAIL_PATH"] = path
    if change is not None:
        environment["MFTGEN_FAIL_CHANGE"] = change
    if patience_ms is not None:
        environment["MFTGEN_PATIENCE_MS"] = str(patience_ms)
    if sanitized():  # the sanitizer's runtime then comes after the preloaded library
        environment["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return environment


def calls_failed(environment):
    """How many calls the preloaded library failed in the run given environment."""
    with open(environment["MFTGEN_FAIL_COUNT"]) as file:
        return int(file.read())


def sanitized():
    """Whether the program is built with a sanitizer, which needs address space of its own."""
    with open(OPTIONS.program, "rb") as file:
        image = file.read()
    return b"__asan_init" in image or b"__tsan_init" in image


def dynamically_linked(program):
    """Whether an ELF program names a dynamic loader (PT_INTERP), which preloads libraries."""
    with open(program, "rb") as file:
        image = file.read(1 << 16)
    if image[:4] != b"\x7fELF":
        return False
    order = "<" if image[5] == 1 else ">"
    wide = image[4] == 2  # 64-bit
    (table,) = struct.unpack_from(order + ("Q" if wide else "I"), image, 0x20 if wide else 0x1C)
    size, count = struct.unpack_from(order + "HH", image, 0x36 if wide else 0x2A)
    return any(struct.unpack_from(order + "I", image, table + i * size)[0] == 3
               for i in range(count))


def elf_machine(program):
    """An ELF program's machine (e_machine: 0x3E x86-64, 0x03 i386), or None for another format."""
    with open(program, "rb") as file:
        header = file.read(20)
    if header[:4] != b"\x7fELF":
        return None
    return struct.unpack_from(("<" if header[5] == 1 else ">") + "H", header, 18)[0]


def limited(**limits):
    """A preexec_fn that sets resource limits (soft and hard) in the program's process; a write
    past a file size limit then fails with EFBIG instead of ending the process."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for name, value in limits.items():
            resource.setrlimit(getattr(resource, name), (value, value))
    return apply


def run_limited(tree, timeout=300, **limits):
    """Runs the tree's program natively under resource limits; its exit status. A run that
    takes longer than timeout seconds fails the test."""
    return subprocess.run([tree.program], preexec_fn=limited(**limits), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout).returncode


def assert_whole_lines_of(test, kept, whole):
    """kept is a prefix of whole that ends with a whole line."""
    test.assertEqual(kept, whole[:len(kept)])
    test.assertTrue(kept == b"" or kept.endswith(b"\r\n"), kept[-40:])


class Limits(unittest.TestCase):
    """Limits the system sets are never taken for absent files; failures end the run with
    status 2, never with a crash, and leave whole lines."""

    def setUp(self):
        if OPTIONS.emulator:  # the limits would be the emulator's, which runs the program
            self.skipTest("limits and system-call traces are the emulator's under qemu-user")

    @native_only
    def test_few_descriptors_cost_no_line(self):
        trees = {"20 folders of 100 files of 200-300 kB": (20, 100, (200_000, 300_000)),
                 "1,000 folders of 10 tiny files": (1000, 10, (0, 40))}
        for what, (folders, files, (least, most)) in trees.items():
            with self.subTest(what):
                tree = Tree(self)
                sizes = random.Random(folders)
                for folder in range(folders):
                    os.makedirs(tree.path(f"d{folder}"))
                    for file in range(files):
                        with open(tree.path(f"d{folder}/f{file}"), "wb") as handle:
                            handle.write(b"%d/%d" % (folder, file))  # sparse after this
                            handle.truncate(sizes.randint(max(least, 16), max(most, 16)))
                self.assertEqual(run_limited(tree, RLIMIT_NOFILE=100), 0)
                self.assertEqual(dict(tree.manifest()), tree.expected())

    @native_only
    def test_descriptors_inherited_under_a_limit_it_cannot_raise_cost_no_line(self):
        if sanitized():
            # UndefinedBehaviorSanitizer's type check opens /proc/self/maps, and reports a false
            # fault when the run has used every descriptor it may.
            self.skipTest("a sanitizer's own checks need descriptors that this limit leaves out")
        # 110 descriptors from the parent under a hard limit of 128: the program counts on far
        # more than the few left, and its opens find none free again and again.
        tree = Tree(self)
        for i in range(2000):
            tree.write(f"d{i % 20}/f{i}", b"%d" % i)
        inherited = [os.open(os.devnull, os.O_RDONLY) for _ in range(110)]
        for descriptor in inherited:
            self.addCleanup(os.close, descriptor)
        self.assertLess(max(inherited), 128, "each inherited descriptor counts against the limit")
        completed = subprocess.run([tree.program], preexec_fn=limited(RLIMIT_NOFILE=128),
                                   pass_fds=inherited, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=300)
        self.assertEqual(completed.returncode, 0, completed.stderr[-2000:])
        self.assertEqual(dict(tree.manifest()), tree.expected())

    @native_only
    def test_a_descriptor_limit_that_leaves_nothing_to_wait_for_ends_with_status_2(self):
        if sanitized():
            self.skipTest("a sanitizer's own checks need descriptors that these limits leave out")
        tree = Tree(self, {f"d{i}/f{j}": b"%d/%d" % (i, j) for i in range(4) for j in range(30)})
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        # Standard input, output and error, then the manifest: with 4 no folder can be listed,
        # and nothing the run holds could come free; from 5 on, the files take turns. Either
        # way the run ends at once, long before the 30 s a refused open may wait for a
        # descriptor to come free.
        for limit in range(4, 9):
            with self.subTest(limit=limit):
                status = run_limited(tree, timeout=10, RLIMIT_NOFILE=limit)
                self.assertEqual(status, 2 if limit == 4 else 0)
                if status == 0:
                    self.assertEqual(tree.manifest_bytes(), whole)

    @native_only
    def test_a_folder_of_140000_files_is_listed_whole_with_a_descriptor_or_two_to_spare(self):
        # The list of files in flight fills up long before the folder's listing ends: the walk
        # must close the listing before it waits for room, as its descriptor is the one the
        # digests need. Whatever limit leaves so few: ulimit -n 5, or descriptors inherited.
        if sanitized():
            self.skipTest("a sanitizer's own checks need descriptors that these limits leave out")
        tree = Tree(self)
        make_many_files(tree.path("all"), 140000, 5)
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        self.assertEqual(len(parse_manifest(whole)), 140001)

        def inherited(count):
            def apply():
                resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))
                for fd in range(3, 3 + count):
                    os.dup2(2, fd)
            return apply

        for what, limits, inheriting in (("ulimit -n 5", limited(RLIMIT_NOFILE=5), False),
                                         ("1,019 of 1,024 inherited", inherited(1019), True)):
            with self.subTest(what):
                completed = subprocess.run([tree.program], preexec_fn=limits,
                                           close_fds=not inheriting, stdin=subprocess.DEVNULL,
                                           capture_output=True, timeout=120)
                self.assertEqual(completed.returncode, 0)
                self.assertEqual(tree.manifest_bytes(), whole)

    @native_only
    def test_a_file_size_limit_set_in_a_shell_ends_with_status_2_and_whole_lines(self):
        """A shell leaves SIGXFSZ at its default, which would end the run inside a line."""
        tree = Tree(self, {f"file{i:03}.txt": b"%d" % i for i in range(300)})
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        self.assertGreater(len(whole), 8192)
        completed = subprocess.run(["sh", "-c", 'trap - XFSZ; ulimit -f 8; exec "$@"', "sh",
                                    *posix_command(tree.program)], restore_signals=True,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(completed.returncode, 2, completed)
        kept = tree.manifest_bytes()
        self.assertTrue(0 < len(kept) <= 8192, len(kept))
        assert_whole_lines_of(self, kept, whole)

    @native_only
    def test_fifos_and_devices_are_never_opened(self):
        # Every open the program makes, traced: none of them may name the FIFO or a device.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is needed to see every open; tests/run-all installs it")
        if sanitized():
            self.skipTest("LeakSanitizer refuses to run under ptrace")
        tree = Tree(self, {"kept.txt": b"kept"})
        os.mkfifo(tree.path("fifo"))
        os.symlink("/dev/null", tree.path("null"))
        if os.geteuid() == 0:
            os.mknod(tree.path("zero"), 0o666 | stat.S_IFCHR, os.makedev(1, 5))
        logs = tempfile.mkdtemp(prefix="mftgen-strace-")
        self.addCleanup(shutil.rmtree, logs, ignore_errors=True)
        log = os.path.join(logs, "strace.log")
        completed = subprocess.run([strace, "-f", "-qq", "-e", "trace=open,openat", "-o", log,
                                    tree.program], stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(completed.returncode, 0)
        with open(log, "rb") as file:
            opened = file.read()
        for name in (b"fifo", b"null", b"zero"):
            self.assertNotIn(b"/" + name + b'"', opened)
        self.assertEqual(dict(tree.manifest()),
                         tree.expected(leave_out=["fifo", "null", "zero"]))

    @native_only
    def test_too_little_address_space_ends_with_status_2_never_a_crash(self):
        if sanitized():
            self.skipTest("a sanitizer's shadow memory needs more address space than any limit")
        tree = Tree(self)
        for folder in range(100):  # long paths: the file list alone needs megabytes
            for file in range(100):
                tree.write(f"{'d%03d' % folder * 50}/{'f%03d' % file * 12}")
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        statuses = set()
        for mebibytes in range(4, 33):
            status = run_limited(tree, RLIMIT_AS=mebibytes << 20)
            if status == 127:
                continue  # too little for the program to be loaded at all
            statuses.add(status)
            self.assertIn(status, (0, 2), f"{mebibytes} MiB")
            if status == 0:
                self.assertEqual(tree.manifest_bytes(), whole, f"{mebibytes} MiB")
            else:
                assert_whole_lines_of(self, tree.manifest_bytes(), whole)
        self.assertIn(2, statuses, "some limit must make an allocation fail")

    @native_only
    def test_an_address_space_limit_costs_threads_never_lines(self):
        # The digest threads take no more of the address space than leaves the walk, the writer
        # and the allocator room: a limit of a few dozen MiB runs with fewer of them.
        if sanitized():
            self.skipTest("a sanitizer's shadow memory needs more address space than any limit")
        tree = Tree(self)
        generator = random.Random(6)
        for folder in range(120):
            os.makedirs(tree.path(f"d{folder}"))
            for file in range(250):
                with open(tree.path(f"d{folder}/f{file}"), "wb") as handle:
                    handle.write(generator.randbytes(generator.randrange(4096)))
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        for mebibytes in range(6, 160, 6):
            with self.subTest(mebibytes=mebibytes):
                status = run_limited(tree, RLIMIT_AS=mebibytes << 20)
                self.assertIn(status, (0, 2, 127) if mebibytes < 64 else (0,))
                if status == 0:
                    self.assertEqual(tree.manifest_bytes(), whole)
                elif status == 2:
                    assert_whole_lines_of(self, tree.manifest_bytes(), whole)


class MemoryRunningOut(unittest.TestCase):
    """Memory that runs out at any allocation, whatever thread or moment: status 2 and whole
    lines, or a whole manifest where the run could do without what it did not get; never an
    abort."""

    @native_only
    def test_every_allocation_failing_from_any_one_on_ends_with_status_0_or_2(self):
        if OPTIONS.fail_allocation is None or OPTIONS.emulator or sanitized():
            self.skipTest("needs the preloaded helper and the system's own allocator")
        generator = random.Random(23)
        files = {f"d{i % 4}/f{i}": generator.randbytes(generator.randrange(9000))
                 for i in range(120)}
        files["d1/large.bin"] = generator.randbytes(5 << 20)  # read ahead on a helper thread
        tree = Tree(self, files)
        shutil.copy2(OPTIONS.preloadable, tree.program)  # the same program, linked dynamically
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        counted = os.path.join(tree.root, "..", os.path.basename(tree.root) + ".count")
        self.addCleanup(lambda: os.path.exists(counted) and os.remove(counted))

        def run(failing_from):
            environment = {**os.environ, "LD_PRELOAD": OPTIONS.fail_allocation,
                           "MFTGEN_FAIL_ALLOCATION_FROM": str(failing_from),
                           "MFTGEN_ALLOCATION_COUNT": counted}
            return subprocess.run([tree.program], stdin=subprocess.DEVNULL, env=environment,
                                  capture_output=True, timeout=120).returncode

        self.assertEqual(run(0), 0)
        if not os.path.exists(counted):
            self.skipTest("the program does not load preloaded libraries (a static build)")
        with open(counted) as file:
            allocations = int(file.read())
        # Every one of the first few hundred, where the threads start, then a spread of the rest.
        # The first is the C++ runtime's own reserve for throwing once memory has run out:
        # without it, no failure can be reported, and the runtime aborts.
        for failing_from in [*range(2, 400), *range(400, allocations + 2, allocations // 150 + 1)]:
            status = run(failing_from)
            self.assertIn(status, (0, 2), f"allocations failing from the {failing_from}th on")
            if status == 0:
                self.assertEqual(tree.manifest_bytes(), whole, failing_from)
            else:
                assert_whole_lines_of(self, tree.manifest_bytes(), whole)


SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"}


def pe_facts(image):
    """Machine, large-address-awareness, optional-header magic, subsystem and the imported DLLs
    (lowercase) of a PE image."""
    header = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[header:header + 4] == b"PE\0\0"
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack_from(
        "<HHIIIHH", image, header + 4)
    optional = header + 24
    table = optional + optional_size
    section_list = [struct.unpack_from("<8sIIII", image, table + 40 * i) for i in range(sections)]

    def offset(rva):
        for _, size, address, raw_size, raw_offset in section_list:
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw_offset
        raise AssertionError(f"RVA {rva:#x} is in no section")

    imports = set()
    descriptor = offset(struct.unpack_from("<I", image, optional + 104)[0])
    while True:
        name_rva = struct.unpack_from("<I", image, descriptor + 12)[0]
        if name_rva == 0:
            break
        imports.add(image[offset(name_rva):].split(b"\0", 1)[0].decode().lower())
        descriptor += 20
    return argparse.Namespace(machine=machine, large_address_aware=bool(characteristics & 0x20),
                              magic=struct.unpack_from("<H", image, optional)[0],
                              subsystem=struct.unpack_from("<H", image, optional + 68)[0],
                              imports=imports)


class WindowsProgram(unittest.TestCase):
    """The Windows program's file itself: what a user drops into a tree."""

    @wine_only
    def test_is_a_large_address_aware_32_bit_gui_program_that_imports_only_system_dlls(self):
        with open(OPTIONS.program, "rb") as file:
            facts = pe_facts(file.read())
        self.assertEqual(facts.machine, 0x14C, "i386")
        self.assertTrue(facts.large_address_aware, "IMAGE_FILE_LARGE_ADDRESS_AWARE")
        self.assertEqual(facts.magic, 0x10B, "PE32")
        self.assertEqual(facts.subsystem, 2, "GUI subsystem")
        self.assertTrue(facts.imports and facts.imports <= SYSTEM_DLLS, facts.imports)

    @wine_only
    def test_asks_to_run_as_invoker_with_long_paths_and_carries_a_version(self):
        with open(OPTIONS.program, "rb") as file:
            image = file.read()
        self.assertIn(b'level="asInvoker"', image)
        self.assertIn(b"<ws2:longPathAware>true</ws2:longPathAware>", image)
        self.assertIn("VS_VERSION_INFO".encode("utf-16-le"), image)


# Names each build must leave out, beside names it must list; under Wine made from the POSIX side
# in UTF-8, which Wine reads as Unicode. Each file holds its own bytes, so that a line carrying
# another file's digest shows.
NAME_FIXTURE = {
    "file.txt": b"f", "\uff46ile.txt": b"F",  # a best-fit pair in code page 1252
    "a.txt": b"a", "\u00e4.txt": b"\xe4",  # a best-fit pair in code page 932
    "\u65e5\u672c.txt": b"nihon", "\u041f\u0430\u043f\u043a\u0430/in.txt": b"papka",
    "\ud55c.txt": b"han", "\U0001f600.txt": b"smile",  # in neither code page
    "\u8868/\u4e88\u5b9a\u8868.txt": b"yotei",  # double-byte in 932, trail bytes 0x5C
    "dup": b"AAAA", "dup.": b"BBBB", "dot.": b"d", "space ": b"s", "folder./in.txt": b"i",
    "con": b"c", "Aux.txt": b"x", "nul": b"n", "com1.log": b"1", "LPT9": b"9",
    "aux .txt": b"spaced", "NUL  .log": b"spaced twice",  # spaces before the extension
    "console": b"not a device", "com0": b"nor this",
    # Bytes a line cannot carry, which Wine lists in Linux names; a name holding a backslash
    # would be opened as the path of another file.
    "back\\slash": b"one name", "back/slash": b"two names", "line\nfeed": b"l",
    "carriage\rreturn": b"c", "field\x01separator": b"f", "ctrl\x1az": b"z",
}


class NamesTheManifestCannotCarry(unittest.TestCase):
    @wine_only
    def test_a_name_is_listed_byte_for_byte_or_not_at_all_never_as_another(self):
        if not unicode_names_reach_wine():
            self.skipTest("needs a UTF-8 locale, such as en_US.UTF-8, that exists")
        tree = Tree(self, NAME_FIXTURE)
        self.assertEqual(tree.run(), 0)
        manifest = tree.manifest()
        self.assertEqual(len(manifest), len(set(path for path, _ in manifest)), manifest)
        self.assertEqual(dict(manifest), tree.expected())
        listed = {path for path, _ in manifest}
        self.assertIn(b"file.txt", listed)
        self.assertIn(b"dup", listed)
        for name in ("dup.", "dot.", "space ", "con", "Aux.txt", "nul", "com1.log", "LPT9",
                     "aux .txt", "NUL  .log", "folder./in.txt", "line\nfeed"):
            self.assertNotIn(name.encode(), listed)
        self.assertEqual(dict(manifest)[b"back/slash"], hashlib.md5(b"two names").hexdigest())
        # Each code page carries one name of each best-fit pair exactly, byte for byte.
        self.assertEqual(b"\xe4.txt" in listed, OPTIONS.codepage == 1252)
        self.assertEqual(b"\x82\x86ile.txt" in listed, OPTIONS.codepage == 932)
        if OPTIONS.codepage == 932:
            self.assertIn(b"\x95\x5c/\x97\x5c\x92\xe8\x95\x5c.txt", listed)


def windows_full_length(path):
    """The length of a POSIX path as the Windows program sees it (Z: and all, UTF-16 units),
    or as the POSIX program sees it."""
    return windows_length("Z:" + path) if under_wine() else len(os.fsencode(path))


def deep_place(length, name):
    """Folders, written with slashes, that put a file called name in a new tree at a full path
    of length characters: 100 to a folder, the last one shorter."""
    top = os.path.join(tempfile.gettempdir(), TOP_PREFIX + "x" * 8)  # as mkdtemp names it
    room = length - windows_full_length(top) - 1 - len(name)
    levels = ["d" * 99] * (room // 100 - 1)
    levels.append("e" * (room - 100 * len(levels) - 1))
    return "/".join(levels)


def places():
    """(what, place, the program's full length where it counts) for trees whose own names the
    code page cannot carry, or whose program lies past the ANSI functions' limit of 259."""
    program = os.path.basename(OPTIONS.program)
    return [("named outside both code pages", "\ud55c\uad6d", None),
            ("below a folder so named", "\u0141ukasz/tree", None),
            ("named with a character past the 16-bit ones", "\U0001f600", None),
            *((f"{length} characters deep", deep_place(length, program), length)
              for length in (260, 300, 1000))]


class Placement(unittest.TestCase):
    """The tree may lie anywhere: the base directory's own names never go into the manifest, so
    the code page need not carry them, and no path limit short of the system's applies."""

    def setUp(self):
        if under_wine() and not unicode_names_reach_wine():
            self.skipTest("needs a UTF-8 locale, such as en_US.UTF-8, that exists")

    def test_the_program_lists_its_tree_wherever_it_lies(self):
        for what, place, length in places():
            with self.subTest(what):
                tree = Tree(self, {"a.txt": b"a", "sub/b.txt": b"b"}, place=place)
                if length is not None:
                    self.assertEqual(windows_full_length(tree.program), length)
                self.assertEqual(tree.run(), 0)
                self.assertEqual(dict(tree.manifest()), tree.expected())
                self.assertEqual(len(tree.manifest()), 3)

    def test_files_past_260_and_1000_characters_are_listed_and_exclusions_name_them(self):
        tree = Tree(self)
        folder = "/".join(["f" * 99] * 3)
        deeper = folder + "/" + "/".join(["g" * 99] * 7)
        files = {f"{folder}/kept.txt": b"kept", f"{deeper}/kept.txt": b"deep",
                 f"{folder}/left/out.txt": b"excluded with its folder",
                 f"{deeper}/left.txt": b"excluded by name"}
        for relative, content in files.items():
            tree.write(relative, content)
        self.assertGreater(windows_full_length(tree.path(f"{folder}/kept.txt")), 260)
        self.assertGreater(windows_full_length(tree.path(f"{deeper}/kept.txt")), 1000)
        with_backslashes = folder.replace("/", "\\") + "\\left"
        tree.write(DENY, f"{with_backslashes}\n{deeper}/left.txt\n".encode())
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected(
            leave_out=[f"{folder}/left/out.txt", f"{deeper}/left.txt"]))
        self.assertEqual(len(tree.manifest()), 4, "two files, the exclusion file, the program")


class PortDecisions(unittest.TestCase):
    """How the POSIX build stands in for what Windows does by itself."""

    def test_the_manifest_is_not_listed_through_another_link_to_it(self):
        tree = Tree(self, {"a.txt": b"a"})
        tree.write(MANIFEST, b"old")
        os.link(tree.path(MANIFEST), tree.path("hard.mft"))
        os.symlink(MANIFEST, tree.path("soft.mft"))
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()),
                         tree.expected(leave_out=["hard.mft", "soft.mft"]))

    @native_only
    def test_names_a_manifest_line_cannot_carry_are_left_out_with_their_subtree(self):
        for byte in UNCARRIABLE_BYTES.decode("latin-1"):
            with self.subTest(byte=byte):
                tree = Tree(self, {f"file{byte}name": b"f", f"dir{byte}name/inner": b"i",
                                   "ordinary.txt": b"o"})
                self.assertEqual(tree.run(), 0)
                self.assertEqual(dict(tree.manifest()),
                                 {b"ordinary.txt": md5_of(tree.path("ordinary.txt")),
                                  tree.program_name.encode(): md5_of(tree.program)})

    @native_only
    def test_a_name_at_the_top_that_begins_like_a_drive_is_left_out_with_its_subtree(self):
        # Windows would read a line for C:x as a path on drive C, outside the tree.
        tree = Tree(self, {"C:x": b"c", "d:/inner": b"d", "sub/C:x": b"s", "CC:x": b"o",
                           ":x": b"o", "1:x": b"o"})
        self.assertEqual(tree.run(), 0)
        paths = {path for path, _ in tree.manifest()}
        self.assertFalse(paths & {b"C:x", b"d:/inner"})
        self.assertLessEqual({b"sub/C:x", b"CC:x", b":x", b"1:x"}, paths)

    @native_only
    def test_other_bytes_are_ordinary(self):
        tree = Tree(self, {"tab\tname": b"t", "sp ace/ and end ": b"s", "ünï/çødé.txt": b"u",
                           "ctrl\x02\x7f": b"c", "quote\"<>|?*:": b"q"})
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    @native_only
    def test_paths_longer_than_windows_allows_are_listed(self):
        deep = "/".join(["a_rather_long_folder_name_of_forty_bytes"] * 12) + "/leaf.txt"
        tree = Tree(self, {deep: b"deep"})
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    @native_only
    def test_a_program_path_with_a_backslash_exits_1_and_touches_nothing(self):
        tree = Tree(self)
        odd = tree.path("odd\\folder")
        os.mkdir(odd)
        program = tree.install(odd)
        before = tree.snapshot()
        self.assertEqual(tree.run(program), 1)
        self.assertEqual(tree.snapshot(), before)

    @native_only  # Windows takes the program's path whole, up to 32,767 characters
    def test_a_program_path_that_fills_the_path_buffer_exits_1_and_touches_nothing(self):
        # A path that fits PATH_MAX with its terminator is used; one that fills the buffer
        # would come back cut short, so the program stops before touching anything.
        max_path = os.pathconf("/", "PC_PATH_MAX")
        # As long a name as the manifest's, so that the manifest beside a program whose path
        # just fits can be made too.
        stem, extension = os.path.splitext(os.path.basename(OPTIONS.program))
        name = (stem + "-" * len(MANIFEST))[: len(MANIFEST) - len(extension)] + extension
        for length, status in ((max_path - 1, 0), (max_path, 1), (max_path + 150, 1)):
            with self.subTest(length=length):
                tree = Tree(self)
                tree.program_name = name
                room = length - len(tree.root) - len(name) - 1
                levels = ["d" * 199] * (room // 200)  # 200 bytes a level, slash included
                levels.append("e" * (room - 200 * len(levels) - 1))
                with open(OPTIONS.program, "rb") as source, DeepFolder(tree.root, levels) as deep:
                    target = os.open(tree.program_name, os.O_WRONLY | os.O_CREAT, 0o755,
                                     dir_fd=deep)
                    with open(target, "wb") as copy:
                        copy.write(source.read())
                self.assertEqual(self.run_deep(tree, levels), status)
                with DeepFolder(tree.root, levels) as deep:
                    listed = sorted(os.listdir(deep))
                self.assertEqual(listed, sorted([tree.program_name] + [MANIFEST] * (status == 0)))

    def run_deep(self, tree, levels):
        def descend():  # a path past PATH_MAX is reached one short relative step at a time
            os.chdir(tree.root)
            for level in levels:
                os.chdir(level)

        return subprocess.run(posix_command("./" + tree.program_name), preexec_fn=descend,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=600).returncode


class Links(unittest.TestCase):
    """Links to files are hashed like the file; links to folders are walked like folders,
    unless the folder is already on the path that leads to it: a cycle, which adds nothing.
    Under Wine the POSIX links show the Windows program's behaviour (Wine shows a link to a
    folder as a reparse point)."""

    def test_links_to_siblings_list_both_paths_and_links_round_add_nothing(self):
        tree = Tree(self, {"real/file.txt": b"real", "real/deeper/leaf": b"leaf"})
        links = [("alias", "real"), ("real/deeper/again", ".."), ("real/self", "."),
                 ("base", tree.root), ("above", os.path.dirname(tree.root)),
                 ("file_link", "real/file.txt")]
        # qemu-user's -L prefix shows the program its sysroot as "/": the real root is then a
        # folder it has never seen above its tree, so that case runs natively only.
        if not OPTIONS.emulator:
            links.append(("root", "/"))
        for link, target in links:
            os.symlink(target, tree.path(link))
        self.assertEqual(tree.run(timeout=120), 0)
        manifest = tree.manifest()
        self.assertEqual(sorted(path for path, _ in manifest),
                         sorted([b"alias/deeper/leaf", b"alias/file.txt", b"file_link",
                                 b"real/deeper/leaf", b"real/file.txt",
                                 tree.program_name.encode()]))
        self.assertEqual(dict(manifest), tree.expected())

    def test_a_lattice_of_links_lists_every_path_once(self):
        """Six folders, each with a file and two links to the next: 120 paths to the files."""
        tree = Tree(self)
        levels = 6
        for level in range(levels):
            tree.write(f"l{level}/file", f"level {level}".encode())
            if level + 1 < levels:
                for link in ("x", "y"):
                    os.symlink(f"../l{level + 1}", tree.path(f"l{level}/{link}"))
        self.assertEqual(tree.run(timeout=120), 0)
        manifest = tree.manifest()
        self.assertEqual(len(manifest), 2 ** (levels + 1) - 2 - levels + 1)
        self.assertEqual(dict(manifest), tree.expected())
        self.assertEqual(len(dict(manifest)), len(manifest), "a path was listed twice")

    def test_a_deep_chain_where_every_folder_links_round_ends_at_once(self):
        """60 folders, one in the other, each linking to its parent, to the top of the chain
        and to the base: no link adds anything, every file is listed once."""
        tree = Tree(self)
        folder = "c"
        for level in range(60):
            tree.write(f"{folder}/f", b"%d" % level)
            for link, target in (("up", ".."), ("top", tree.path("c")), ("base", tree.root)):
                os.symlink(target, tree.path(f"{folder}/{link}"))
            folder += "/c"
        self.assertEqual(tree.run(timeout=120), 0)
        manifest = tree.manifest()
        self.assertEqual(len(manifest), 61)
        self.assertEqual(dict(manifest), tree.expected())

    def test_the_manifest_is_not_listed_through_a_link_back_to_the_base(self):
        tree = Tree(self, {"sub/a.txt": b"a"})
        tree.write(MANIFEST, b"old")
        os.symlink("..", tree.path("sub/back"))
        os.symlink(tree.root, tree.path("loop"))
        os.symlink("../" + MANIFEST, tree.path("sub/linked.mft"))
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected(leave_out=["sub/linked.mft"]))
        self.assertNotIn(MANIFEST.encode(), tree.manifest_bytes())

    def test_a_folder_bind_mounted_below_itself_is_a_cycle(self):
        """A mount counts as a link: a folder mounted on a folder below it is cut there, one
        mounted beside it is listed like a link to a sibling. Wine lists such a mount as a plain
        folder (right below the folder mounted, as a reparse point): only its identity tells."""
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("bind mounts need root and unshare")
        tree = Tree(self, {"a/f": b"f", "a/deeper/g": b"g"},
                    directories=["a/sub", "a/deeper/loop", "beside"])
        mounts = [("a", "a/sub"), ("a", "a/deeper/loop"), ("a", "beside")]
        if under_wine():
            completed = self.run_with_mounts_in_view(tree, mounts)
        else:
            completed = self.run_in_mount_namespace(tree, mounts)
        self.assertEqual(completed.returncode, 0, completed)
        self.assertEqual(sorted(path for path, _ in tree.manifest()),
                         [b"a/deeper/g", b"a/f", b"beside/deeper/g", b"beside/f",
                          tree.program_name.encode()])

    def run_in_mount_namespace(self, tree, mounts):
        """Runs the program in a mount namespace of its own, which ends with the run and takes
        the mounts along."""
        binds = " && ".join(f'mount --bind "${2 * i + 1}" "${2 * i + 2}"'
                            for i in range(len(mounts)))
        script = f'{binds} && shift {2 * len(mounts)} && exec "$@"'

        completed = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
             *(tree.path(part) for mount in mounts for part in mount),
             *posix_command(tree.program)],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if b"mount" in completed.stderr or b"unshare" in completed.stderr:
            self.skipTest(f"no bind mounts here: {completed.stderr.decode(errors='replace')}")
        return completed

    def run_with_mounts_in_view(self, tree, mounts):
        """Runs the program while the mounts are in the system's own namespace, for the run
        alone: Wine's server, which opens the files, runs there."""
        made = []
        try:
            for source, target in mounts:
                completed = subprocess.run(["mount", "--bind", tree.path(source),
                                            tree.path(target)], capture_output=True)
                if completed.returncode != 0:
                    self.skipTest(f"no bind mounts here: {completed.stderr.decode()}")
                made.append(tree.path(target))
            return subprocess.run([OPTIONS.runner, tree.program], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
        finally:
            for target in reversed(made):
                subprocess.run(["umount", "--lazy", target])

    def test_a_link_out_of_the_tree_never_climbs_above_its_target(self):
        elsewhere = tempfile.mkdtemp(prefix="mftgen-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        os.makedirs(os.path.join(elsewhere, "x"))
        for name in ("y.txt", "x/inner.txt"):
            with open(os.path.join(elsewhere, name), "wb") as file:
                file.write(name.encode())
        tree = Tree(self)
        os.symlink(os.path.join(elsewhere, "x"), tree.path("ext"))
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()),
                         {b"ext/inner.txt": md5_of(os.path.join(elsewhere, "x/inner.txt")),
                          tree.program_name.encode(): md5_of(tree.program)})


class AwkwardTrees(unittest.TestCase):
    """Trees that once took minutes or never ended finish in seconds."""

    @native_only  # Windows paths stop at 259 bytes
    def test_a_file_1500_folders_deep_is_listed(self):
        tree = Tree(self)
        self.addCleanup(subprocess.run, ["rm", "-rf", tree.path("d")])  # rmtree recurses too
        deep = "/".join(["d"] * 1500)
        for level in range(1, 1501):  # os.makedirs recurses once per level
            os.mkdir(tree.path("/".join(["d"] * level)))
        tree.write(deep + "/leaf.txt", b"deep")
        self.assertEqual(tree.run(timeout=120), 0)
        self.assertEqual(dict(tree.manifest()),
                         {(deep + "/leaf.txt").encode(): hashlib.md5(b"deep").hexdigest(),
                          tree.program_name.encode(): md5_of(tree.program)})

    @native_only  # Windows paths stop at 259 bytes
    def test_files_deeper_than_the_systems_longest_path_are_listed(self):
        # 25 folders of 200 bytes, a file at each level: 5,000 bytes, past PATH_MAX, reached
        # one folder at a time.
        tree = Tree(self)
        levels = [chr(ord("a") + level) * 200 for level in range(25)]
        expected = {tree.program_name.encode(): md5_of(tree.program)}
        for depth in range(len(levels) + 1):
            content = b"level %d" % depth
            with DeepFolder(tree.root, levels[:depth]) as folder:
                file = os.open(f"f{depth}", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
                with open(file, "wb") as handle:
                    handle.write(content)
            expected["/".join([*levels[:depth], f"f{depth}"]).encode()] = \
                hashlib.md5(content).hexdigest()
        self.assertEqual(tree.run(timeout=120), 0)
        self.assertEqual(dict(tree.manifest()), expected)

    @native_only  # Wine's file server makes 200,000 files a matter of minutes
    def test_200000_files_in_one_folder_are_all_listed(self):
        tree = Tree(self)
        make_many_files(tree.path("all"), 200000, 7)
        self.assertEqual(tree.run(timeout=120), 0)
        manifest = tree.manifest()
        self.assertEqual(len(manifest), 200001)
        digests = {b"%d" % k: hashlib.md5(b"%d" % k).hexdigest() for k in range(7)}
        for path, digest in manifest:
            if path.startswith(b"all/"):
                self.assertEqual(digest, digests[b"%d" % (int(path[4:]) % 7)], path)


class RunsThatAreCutShortOrDisturbed(unittest.TestCase):
    @native_only  # the process killed is the program itself, not Wine's loader
    def test_a_run_killed_at_any_moment_leaves_a_prefix_of_whole_lines(self):
        generator = random.Random(9)
        files = {f"d{i % 31}/f{i}": generator.randbytes(generator.randrange(30000))
                 for i in range(4000)}
        tree = Tree(self, files)
        started = time.perf_counter()
        self.assertEqual(tree.run(), 0)
        whole_run = time.perf_counter() - started
        complete = tree.manifest_bytes()
        for attempt in range(12):
            with self.subTest(attempt=attempt):
                process = subprocess.Popen(posix_command(tree.program), stdin=subprocess.DEVNULL)
                time.sleep(generator.uniform(0, whole_run))
                process.send_signal(signal.SIGKILL)
                process.wait(timeout=60)
                left = tree.manifest_bytes()
                self.assertTrue(complete.startswith(left), left[-200:])
                if not (left == b"" or left.endswith(b"\r\n")):
                    # Each line is one write, and Linux copies a write into the file page by
                    # page, stopping between two pages for SIGKILL: only there can a line that
                    # crosses a page boundary be cut.
                    self.assertEqual(len(left) % os.sysconf("SC_PAGE_SIZE"), 0, left[-200:])

    @native_only  # the process signalled is the program itself, not Wine's loader
    def test_a_kill_in_the_middle_of_a_large_file_ends_the_run_at_once(self):
        # The threads that read files hold signals off, which the threads that start them must
        # not go on doing: SIGTERM (or Ctrl-C) ends the run where it is, not once the digest of
        # a file of gigabytes is done, many seconds later.
        tree = Tree(self, {"small.txt": b"small"})
        with open(tree.path("huge.bin"), "wb") as file:
            file.truncate(8 << 30)  # sparse: no disk space, many seconds to digest
        process = subprocess.Popen(posix_command(tree.program), stdin=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        time.sleep(1)  # the walk long done, the large file being read
        self.assertIsNone(process.poll(), "the run ended before the signal")
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("the run went on after SIGTERM")
        self.assertEqual(status, -signal.SIGTERM)

    def test_reads_that_a_timer_signal_interrupts_cost_no_line_and_no_byte(self):
        # A profiler's timer signal, caught without SA_RESTART, every 300 us in every thread;
        # reads during which it comes give EINTR or fewer bytes, as on NFS or FUSE (see the
        # library). The threads that read files hold signals off, as they take a short read
        # for the end of a file: had one of them taken the signals, its files' lines would be
        # wrong.
        if under_wine() or OPTIONS.interrupting_library is None:
            self.skipTest("signals and preloaded libraries are for the POSIX build")
        if not dynamically_linked(OPTIONS.preloadable):
            self.skipTest("a program linked statically takes no preloaded library")
        generator = random.Random(10)
        files = {f"large{i}.bin": generator.randbytes(12 << 20) for i in range(4)}
        files.update({f"mid/m{i}": generator.randbytes(1536 << 10) for i in range(8)})
        files.update({f"small/s{i}": generator.randbytes(generator.randrange(70000))
                      for i in range(100)})
        tree = Tree(self, files)
        shutil.copy2(OPTIONS.preloadable, tree.program)  # the same program, linked dynamically
        counted = os.path.join(tempfile.mkdtemp(prefix="mftgen-signals-"), "count")
        self.addCleanup(shutil.rmtree, os.path.dirname(counted), ignore_errors=True)
        preload = {"LD_PRELOAD": OPTIONS.interrupting_library,
                   "MFTGEN_TEST_INTERRUPTED_READS": counted}
        if OPTIONS.emulator:  # for the program, not for the emulator
            preload = {"QEMU_SET_ENV": ",".join(f"{name}={value}"
                                                for name, value in preload.items())}
        if sanitized():  # the sanitizer's runtime then comes after the preloaded library
            preload["ASAN_OPTIONS"] = ":".join(
                filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        self.assertEqual(tree.run(environment=preload), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())
        with open(counted) as file:
            self.assertGreater(int(file.read()), 0, "no signal was taken: nothing was shown")

    def test_two_runs_at_once_on_one_manifest_leave_the_later_ones_lines_whole(self):
        # Two trees whose manifests are one file (a hard link): the first run is busy with
        # large files when the second starts, on a tree of other files. The second waits until
        # the first has closed the manifest, then writes it afresh; were they not kept apart,
        # its lines would be torn by or mixed with the first's. The second starts once the
        # first holds the manifest's lock (see the next case) or has written lines.
        first = Tree(self, {f"first{i % 3}/f{i}": b"%d" % i for i in range(60)})
        for i in range(4):
            with open(first.path(f"first{i}.bin"), "wb") as file:
                file.truncate((512 if under_wine() else 128) << 20)  # sparse
        second = Tree(self, {f"second/g{i}": b"other %d" % i for i in range(40)})
        first.write(MANIFEST)
        os.link(first.path(MANIFEST), second.path(MANIFEST))

        def held_or_written():
            if os.path.getsize(first.path(MANIFEST)) > 0:
                return True
            with open(first.path(MANIFEST), "r+b") as probe:
                try:
                    fcntl.lockf(probe, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 1 << 62)
                except OSError:
                    return True
                fcntl.lockf(probe, fcntl.LOCK_UN, 1, 1 << 62)
            return False

        runner = [OPTIONS.runner] if under_wine() else list(OPTIONS.emulator)
        earlier = subprocess.Popen([*runner, first.program], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(earlier.kill)
        deadline = time.monotonic() + 120
        while not held_or_written() and earlier.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the first run took no manifest")
            time.sleep(0.005)
        self.assertIsNone(earlier.poll(), "the first run ended before the second began")
        later = subprocess.Popen([*runner, second.program], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(later.kill)
        self.assertEqual(earlier.wait(timeout=600), 0)
        self.assertEqual(later.wait(timeout=600), 0)
        self.assertEqual(dict(second.manifest()), second.expected())
        self.assertEqual(len(second.manifest()), len(second.expected()))

    def test_a_run_waits_while_another_holds_the_manifest_then_writes_it_afresh(self):
        # A run holds a write lock on one byte of the manifest far past its end while it writes
        # (on Windows, LockFileEx, which Wine keeps as a lock on the file): held here, a run must
        # neither end nor touch the manifest until it is let go.
        tree = Tree(self, {"a.txt": b"a", "sub/b.txt": b"b"})
        stale = b"the lines of the run that holds the manifest\r\n"
        tree.write(MANIFEST, stale)
        runner = [OPTIONS.runner] if under_wine() else list(OPTIONS.emulator)
        with open(tree.path(MANIFEST), "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX, 1, 1 << 62)
            run = subprocess.Popen([*runner, tree.program], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(run.kill)
            # A run that did not wait would have listed these two files well within this time.
            deadline = time.monotonic() + (8 if under_wine() or OPTIONS.emulator else 3)
            while time.monotonic() < deadline and run.poll() is None:
                time.sleep(0.05)
            self.assertIsNone(run.poll(), "the run ended while another held the manifest")
            self.assertEqual(tree.manifest_bytes(), stale)
        self.assertEqual(run.wait(timeout=120), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    def test_a_read_lock_on_the_manifest_ends_the_run_with_status_2_once_nothing_moves(self):
        # Anyone who may read the manifest may lock it for reading, from a read-only
        # descriptor, and a read lock on the whole file keeps every write lock out: a run waits
        # while the manifest moves (a run that holds it writes lines), then gives up, leaving
        # the manifest as it was. The patience is cut to 1.5 s for the test.
        tree = Tree(self, {"a.txt": b"a", "sub/b.txt": b"b"})
        stale = b"the lines the reader reads\r\n"
        tree.write(MANIFEST, stale)
        held = os.open(tree.path(MANIFEST), os.O_RDONLY)
        self.addCleanup(os.close, held)
        fcntl.lockf(held, fcntl.LOCK_SH)
        started = time.monotonic()
        self.assertEqual(tree.run(timeout=60, environment={"MFTGEN_PATIENCE_MS": "1500"}), 2)
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        self.assertEqual(tree.manifest_bytes(), stale)

    def test_a_run_waits_for_another_that_holds_the_manifest_while_its_lines_come(self):
        # The holder here writes a line every half second, three times the patience in all:
        # the run waits for it, then writes the manifest afresh.
        tree = Tree(self, {"a.txt": b"a"})
        tree.write(MANIFEST, b"")
        runner = [OPTIONS.runner] if under_wine() else list(OPTIONS.emulator)
        with open(tree.path(MANIFEST), "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX, 1, 1 << 62)
            run = subprocess.Popen([*runner, tree.program], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env={**os.environ, "MFTGEN_PATIENCE_MS": "1500"})
            self.addCleanup(run.kill)
            for line in range(9):
                time.sleep(0.5)
                held.write(b"line %d of the holder\r\n" % line)
                held.flush()
            self.assertIsNone(run.poll(), "the run ended while the holder wrote")
        self.assertEqual(run.wait(timeout=120), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    def test_a_manifest_moved_or_removed_while_written_ends_the_run_with_status_2(self):
        # Held back by a lock on the manifest, the run has it open when its tree is moved, it
        # is removed, or another file takes its name: its lines would be where nobody looks.
        def moved(tree):
            os.rename(tree.root, tree.root + "-moved")
            self.addCleanup(shutil.rmtree, tree.root + "-moved", ignore_errors=True)

        def replaced(tree):
            os.remove(tree.path(MANIFEST))
            tree.write(MANIFEST, b"another file\r\n")

        changes = {"the tree moved": moved, "the manifest removed":
                   lambda tree: os.remove(tree.path(MANIFEST)), "the manifest replaced": replaced}
        runner = [OPTIONS.runner] if under_wine() else list(OPTIONS.emulator)
        for what, change in changes.items():
            with self.subTest(what):
                tree = Tree(self, {"a.txt": b"a", "sub/b.txt": b"b"})
                tree.write(MANIFEST, b"")
                with open(tree.path(MANIFEST), "r+b") as held:
                    fcntl.lockf(held, fcntl.LOCK_EX, 1, 1 << 62)
                    run = subprocess.Popen([*runner, tree.program], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    self.addCleanup(run.kill)
                    time.sleep(8 if under_wine() or OPTIONS.emulator else 1)
                    self.assertIsNone(run.poll(), "the run did not wait for the lock")
                    change(tree)
                self.assertEqual(run.wait(timeout=120), 2)

    def test_a_file_rewritten_while_read_is_listed_as_it_was_or_left_out_with_status_2(self):
        # A helper rewrites a 64 MiB file in place, all A, then all B, again and again: each
        # run lists it with the digest of one of the two, or leaves it out and ends with
        # status 2; never a digest of a mix with status 0.
        size = 64 << 20
        tree = Tree(self, {"other.txt": b"other", "big.bin": b"A" * size})
        digests = {hashlib.md5(b"A" * size).hexdigest(), hashlib.md5(b"B" * size).hexdigest()}
        script = (
            "import sys\n"
            "piece = 1 << 20\n"
            "with open(sys.argv[1], 'r+b', buffering=0) as file:\n"
            "    while True:\n"
            "        for byte in (b'B', b'A'):\n"
            "            file.seek(0)\n"
            "            for _ in range(%d):\n"
            "                file.write(byte * piece)\n" % (size >> 20))
        writer = subprocess.Popen([sys.executable, "-c", script, tree.path("big.bin")])
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        for _ in range(6 if under_wine() else 10):
            status = tree.run(timeout=300)
            lines = dict(tree.manifest())
            self.assertIn(status, (0, 2))
            self.assertEqual(lines.get(as_manifest_path("other.txt")),
                             hashlib.md5(b"other").hexdigest())
            if status == 0:
                self.assertIn(lines.get(as_manifest_path("big.bin")), digests)
            else:
                self.assertNotIn(as_manifest_path("big.bin"), lines)
        self.assertIsNone(writer.poll(), "the writer stopped")

    def test_runs_among_changing_files_end_and_list_the_unchanged_ones_truly(self):
        generator = random.Random(4)
        stable = {f"stable/s{i % 9}/f{i}": generator.randbytes(generator.randrange(70000))
                  for i in range(600)}
        stable["stable/large.bin"] = generator.randbytes(3 << 20)
        tree = Tree(self, stable)
        for i in range(300):
            tree.write(f"churn/c{i % 7}/f{i}", generator.randbytes(generator.randrange(70000)))
        stop = threading.Event()

        def churn(seed):
            rng = random.Random(seed)
            while not stop.is_set():
                folder = tree.path(f"churn/c{rng.randrange(9)}")
                try:
                    action = rng.randrange(5)
                    if action == 0:
                        os.makedirs(folder, exist_ok=True)
                        with open(os.path.join(folder, f"n{rng.randrange(400)}"), "wb") as file:
                            file.write(rng.randbytes(rng.randrange(200000)))
                    elif action == 1:
                        name = os.path.join(folder, rng.choice(os.listdir(folder)))
                        with open(name, "r+b") as file:
                            file.truncate(rng.randrange(100000))
                    elif action == 2:
                        os.remove(os.path.join(folder, rng.choice(os.listdir(folder))))
                    elif action == 3:
                        name = rng.choice(os.listdir(folder))
                        os.rename(os.path.join(folder, name),
                                  tree.path(f"churn/c{rng.randrange(9)}/r{rng.randrange(400)}"))
                    else:
                        os.rename(folder, tree.path(f"churn/c{rng.randrange(9)}"))
                except (OSError, IndexError):
                    pass  # what another thread changed first

        workers = [threading.Thread(target=churn, args=(seed,)) for seed in range(4)]
        for worker in workers:
            worker.start()
        try:
            for _ in range(5):
                self.assertEqual(tree.run(timeout=120), 0)
                listed = dict(tree.manifest())  # every line well formed
                for relative in stable:
                    self.assertEqual(listed.get(as_manifest_path(relative)),
                                     md5_of(tree.path(relative)), relative)
        finally:
            stop.set()
            for worker in workers:
                worker.join()


class DeepFolder:
    """Opens, making it where missing, a folder reached through many levels below root."""

    def __init__(self, root, levels):
        self.root, self.levels = root, levels

    def __enter__(self):
        self.fd = os.open(self.root, os.O_RDONLY)
        for level in self.levels:
            try:
                os.mkdir(level, dir_fd=self.fd)
            except FileExistsError:
                pass
            inner = os.open(level, os.O_RDONLY, dir_fd=self.fd)
            os.close(self.fd)
            self.fd = inner
        return self.fd

    def __exit__(self, *exception):
        os.close(self.fd)


DENY = "updates2_deny.txt"
EXCLUSION_FIXTURE = {
    "readme.txt": b"r", "b/readme.txt": b"b", "data/maps/a.map": b"a",
    "data/maps/deep/b.map": b"d", "data/mapsx/c.map": b"c", "data/map": b"m",
    "data/other.txt": b"o",
}
MAPS = ["data/maps/a.map", "data/maps/deep/b.map"]


def noise():
    """Random bytes of every kind but printable ASCII, so that no line names a fixture path."""
    rng = random.Random(1321)
    return bytes(b for b in rng.randbytes(300_000) if not 0x20 <= b < 0x7F)


# (what the case shows, the exclusion file's bytes, the fixture paths it leaves out)
EXCLUSION_CASES = [
    ("a folder entry leaves out its whole subtree", b"data/maps\n", MAPS),
    ("backslashes serve as well as slashes", b"data\\maps\n", MAPS),
    ("a file entry at top level names that file only", b"readme.txt\n", ["readme.txt"]),
    ("a deeper file entry", b"data/maps/deep/b.map\n", ["data/maps/deep/b.map"]),
    ("names sharing a prefix with an entry stay", b"data/ma\ndata/mapsx/c\ndata/maps.\n", []),
    ("leading and trailing separators match nothing",
     b"data/maps/\n/data/maps\n\\readme.txt\nreadme.txt\\\n", []),
    ("case counts", b"Data/Maps\nREADME.TXT\n", []),
    ("spaces count", b"readme.txt \n readme.txt\ndata/ maps\n", []),
    ("CR LF line ends", b"data/maps\r\nreadme.txt\r\n", MAPS + ["readme.txt"]),
    ("a lone CR is part of its line", b"readme.txt\rdata/maps\n", []),
    ("duplicates and empty lines", b"\n\nreadme.txt\nreadme.txt\r\n\n\r\nreadme.txt\n",
     ["readme.txt"]),
    ("a zero byte ends a line's text", b"readme.txt\0dropped\ndata/\0maps\n", ["readme.txt"]),
    ("Ctrl-Z ends the input", b"readme.txt\n\x1a\ndata/maps\n", ["readme.txt"]),
    ("Ctrl-Z right behind an entry", b"readme.txt\x1a\ndata/maps\n", ["readme.txt"]),
    ("a last line without a line end counts", b"data/other.txt\nreadme.txt",
     ["data/other.txt", "readme.txt"]),
    ("an empty file excludes nothing", b"", []),
    ("binary noise loses nothing", b"readme.txt\n" + noise(), ["readme.txt"]),
    ("lines of megabytes", b"x" * (8 << 20) + b"\nreadme.txt\n" + b"y" * (8 << 20),
     ["readme.txt"]),
]


def make_deep(root, levels, file_at_each=False):
    """Makes the folders levels (names), one in the other, below root, one relative step at a
    time; a file "f" with its depth at each level where asked. The paths of the files made."""
    made = []
    fd = os.open(root, os.O_RDONLY)
    try:
        for depth, level in enumerate(levels, 1):
            os.mkdir(level, dir_fd=fd)
            inner = os.open(level, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
            if file_at_each or depth == len(levels):
                with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as file:
                    file.write(b"%d" % depth)
                made.append("/".join(levels[:depth]) + "/f")
    finally:
        os.close(fd)
    return made


def limited_run(tree, timeout, **limits):
    """Runs the tree's program natively under resource limits: its exit status."""
    return subprocess.run([tree.program], preexec_fn=limited(**limits), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout).returncode


class ListingFaults(unittest.TestCase):
    """A listing's calls that fail (a library preloaded into the program fails the chosen
    call): a failure that may pass is asked again and costs no line; any other ends the run
    with status 2. Never status 0 with a file left out. Each run ends well within its
    deadline."""

    def setUp(self):
        if OPTIONS.fail_calls is None or OPTIONS.emulator or under_wine():
            self.skipTest("the native program takes the library")
        if not dynamically_linked(OPTIONS.preloadable):
            self.skipTest("a program linked statically takes no preloaded library")

    def tree(self, files):
        """A tree whose program is the same program linked dynamically."""
        tree = Tree(self, files)
        shutil.copy2(OPTIONS.preloadable, tree.program)
        return tree

    def run_failing(self, tree, call, number, error):
        return tree.run(timeout=25, environment=failing_calls(
            self, call, errno.errorcode[error], start=number))

    def assert_whole_or_failed(self, tree, whole, status, may_fail):
        """A run is whole (status 0, every line), or, where it may fail, ends with status 2 with
        the lines it wrote whole; true when it failed."""
        kept = tree.manifest_bytes()
        if status == 0 or not may_fail:
            self.assertEqual((status, kept), (0, whole))
            return False
        self.assertEqual(status, 2)
        self.assertTrue(kept == b"" or kept.endswith(b"\r\n"), kept[-40:])
        self.assertLessEqual(set(kept.split(b"\r\n")), set(whole.split(b"\r\n")))
        return True

    def test_a_look_at_an_entry_that_fails_is_asked_again_or_fails_the_run(self):
        """The looks that tell a link's kind, and whether a file is the manifest being
        written: the 26 files reached through a link are listed, or the run fails."""
        tree = self.tree({**{f"real/f{i:02}": b"%d" % i for i in range(26)}, "a.txt": b"a"})
        os.symlink("real", tree.path("link"))
        tree.write(MANIFEST, b"old")
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        self.assertEqual(len(tree.manifest()), 54)
        failed = 0
        for error in (errno.EINTR, errno.ENOMEM, errno.EAGAIN, errno.EIO):
            for number in range(1, 9):
                with self.subTest(error=errno.errorcode[error], call=number):
                    status = self.run_failing(tree, "fstatat", number, error)
                    failed += self.assert_whole_or_failed(tree, whole, status,
                                                          error == errno.EIO)
        self.assertGreater(failed, 0, "no failure reached a look that matters")

    def test_a_listing_that_fails_part_way_is_started_again_or_fails_the_run(self):
        """The listings of the base and of a folder of 1,000 files."""
        tree = self.tree({**{f"many/f{i:04}": b"%d" % i for i in range(1000)}, "top.txt": b"t"})
        self.assertEqual(tree.run(), 0)
        whole = tree.manifest_bytes()
        failed = 0
        for error, numbers in ((errno.EINTR, [*range(1, 30), 600]), (errno.ENOMEM, [300]),
                               (errno.EIO, [*range(1, 30), 600])):
            for number in numbers:
                with self.subTest(error=errno.errorcode[error], call=number):
                    status = self.run_failing(tree, "readdir", number, error)
                    failed += self.assert_whole_or_failed(tree, whole, status,
                                                          error == errno.EIO)
        self.assertGreater(failed, 1, "no failure reached the base and the folder")

    def test_a_listing_started_again_while_the_folder_changes_lists_each_file_once(self):
        """A folder of 1,000 files whose listing is cut short (EINTR) once part-way while a
        file is made or one already listed is removed: no path twice, none lost."""
        names = [f"f{i:04}" for i in range(1000)]
        tree = self.tree({f"many/{name}": name.encode() for name in names})
        order = os.listdir(tree.path("many"))
        for number, change in ((300, "create"), (600, "create"), (900, "create"),
                               (600, "remove")):
            with self.subTest(call=number, change=change):
                made = tree.path("many/made")
                removed = tree.path(f"many/{order[10]}")
                target = made if change == "create" else removed
                status = tree.run(timeout=25, environment=failing_calls(
                    self, "readdir", "EINTR", start=number, change=f"{change} {target}"))
                self.assertEqual(status, 0)
                listed = [path for path, _ in tree.manifest()]
                self.assertEqual(len(listed), len(set(listed)), "a path listed twice")
                expected = {f"many/{name}".encode() for name in names}
                expected |= {b"many/made"} if change == "create" else set()
                # Removed once listed, it may still have been read, or be gone by then.
                self.assertEqual(set(listed) - {tree.program_name.encode(),
                                                f"many/{order[10]}".encode()},
                                 expected - {f"many/{order[10]}".encode()})
                if os.path.exists(made):
                    os.remove(made)
                tree.write(f"many/{order[10]}", order[10].encode())

    @native_only
    def test_a_base_the_user_cannot_list_fails_the_run(self):
        """Writable but not readable (mode 733), for a user other than its owner."""
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or setpriv is None:
            self.skipTest("needs root and setpriv to run as another user")
        tree = Tree(self)
        os.chmod(tree.root, 0o733)
        completed = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                    tree.program], stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=25)
        self.assertEqual(completed.returncode, 2)


class TreesUnderLimits(unittest.TestCase):
    """Deep trees, long paths and trees moved during a run, under descriptor and address-space
    limits: every file is listed, or the run ends with status 2, never status 0 with a file
    left out; memory follows the longest path, not depth times path."""

    def setUp(self):
        if OPTIONS.emulator or under_wine():
            self.skipTest("the limits would be the emulator's")
        if sanitized():
            self.skipTest("a sanitizer's shadow memory needs address space of its own")

    def deep_tree(self, levels, file_at_each=False):
        tree = Tree(self)
        self.addCleanup(subprocess.run, ["rm", "-rf", tree.path(levels[0])])  # rmtree recurses
        made = make_deep(tree.root, levels, file_at_each)
        return tree, made

    def test_deep_trees_need_few_descriptors(self):
        for name, depth, descriptors in (("0123456789", 2000, 256), ("d", 2000, 64)):
            with self.subTest(name=name, descriptors=descriptors):
                tree, made = self.deep_tree([name] * depth, file_at_each=True)
                self.assertEqual(limited_run(tree, 25, RLIMIT_NOFILE=descriptors), 0)
                listed = [path for path, _ in tree.manifest()]
                self.assertEqual(sorted(listed),
                                 sorted([p.encode() for p in made] + [tree.program_name.encode()]))

    def test_a_tree_10000_folders_deep_with_long_names_fits_a_small_address_space(self):
        tree, made = self.deep_tree(["n" * 20] * 10000)
        tree.write("top.txt", b"top")
        self.assertEqual(limited_run(tree, 60, RLIMIT_AS=128 << 20), 0)
        self.assertEqual(sorted(path for path, _ in tree.manifest()),
                         sorted([made[0].encode(), b"top.txt", tree.program_name.encode()]))

    def test_many_files_deep_in_a_tree_fit_the_address_space_of_short_paths(self):
        """100,000 files in a folder 3,000 bytes deep, under a limit that 200,000 files with
        short paths run under (and a run that held every path in flight would not)."""
        tree = Tree(self)
        deep = "/".join(["p" * 99] * 30)
        os.makedirs(tree.path(deep))
        for i in range(100000):
            with open(tree.path(f"{deep}/{i}"), "wb") as file:
                file.write(b"x")
        self.assertEqual(limited_run(tree, 120, RLIMIT_AS=128 << 20), 0)
        self.assertEqual(len(tree.manifest()), 100001)

    def test_a_tree_moved_during_a_run_is_listed_whole(self):
        files = {f"d{folder}/f{file}": b"%d" % file for folder in range(200) for file in range(300)}
        tree = Tree(self, files)
        self.assertEqual(tree.run(), 0)
        whole = dict(tree.manifest())
        for descriptors in (64, 256):
            with self.subTest(descriptors=descriptors):
                os.remove(tree.path(MANIFEST))
                run = subprocess.Popen([tree.program], preexec_fn=limited(RLIMIT_NOFILE=descriptors),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                # Moved once the first lines are out: the run has started, and is not done.
                while run.poll() is None and not (os.path.exists(tree.path(MANIFEST)) and
                                                  os.path.getsize(tree.path(MANIFEST)) > 0):
                    time.sleep(0.001)
                moved = tree.root + "-moved"
                os.rename(tree.root, moved)
                try:
                    status = run.wait(timeout=60)
                finally:
                    os.rename(moved, tree.root)
                # Every file is reached in the moved tree; the run fails all the same where it
                # sees that the manifest's name no longer leads to the file it wrote.
                self.assertIn(status, (0, 2))
                self.assertEqual(dict(tree.manifest()), whole)


class ExclusionFile(unittest.TestCase):
    def test_entries_leave_out_exactly_the_paths_they_name(self):
        for what, content, excluded in EXCLUSION_CASES:
            with self.subTest(what):
                tree = Tree(self, {**EXCLUSION_FIXTURE, DENY: content})
                self.assertEqual(tree.run(), 0)
                self.assertEqual(dict(tree.manifest()), tree.expected(leave_out=excluded))
                self.assertIn(DENY.encode(), dict(tree.manifest()), "it is a file of the tree")

    def test_the_exclusion_file_and_the_program_are_left_out_when_named(self):
        # In a tree of nothing else, that leaves an empty manifest: 0 bytes.
        for what, files in (("a tree of files", EXCLUSION_FIXTURE), ("an empty tree", {})):
            with self.subTest(what):
                tree = Tree(self, files)
                tree.write(DENY, f"{DENY}\r\n{tree.program_name}\r\n".encode())
                self.assertEqual(tree.run(), 0)
                self.assertEqual(dict(tree.manifest()),
                                 tree.expected(leave_out=[DENY, tree.program_name]))
                if not files:
                    self.assertEqual(tree.manifest_bytes(), b"")

    def test_a_folder_named_like_the_exclusion_file_excludes_nothing(self):
        tree = Tree(self, {**EXCLUSION_FIXTURE, f"{DENY}/readme.txt": b"readme.txt\n"})
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected())

    @wine_only
    def test_an_exclusion_file_another_program_holds_open_still_counts(self):
        tree = Tree(self, {**EXCLUSION_FIXTURE, DENY: b"readme.txt\n"})
        with HeldOpen(self, tree.path(DENY)):
            self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()),
                         tree.expected(leave_out=["readme.txt", DENY]))

    @native_only
    def test_an_exclusion_file_that_cannot_be_read_excludes_nothing(self):
        kinds = {
            "unreadable": lambda path: os.chmod(path, 0),
            "a FIFO": lambda path: (os.remove(path), os.mkfifo(path)),
            "a dangling link": lambda path: (os.remove(path), os.symlink("nowhere", path)),
        }
        for kind, make in kinds.items():
            with self.subTest(kind):
                tree = Tree(self, {**EXCLUSION_FIXTURE, DENY: b"readme.txt\n"})
                make(tree.path(DENY))
                self.assertEqual(tree.run(unprivileged=True), 0)
                self.assertEqual(dict(tree.manifest()), tree.expected(leave_out=[DENY]))


class CallsThatFail(unittest.TestCase):
    """Reads, looks at open files and writes that fail, through a preloaded library: refused
    for now (EINTR, EAGAIN, ENOMEM), they are made again, and where they never succeed the run
    ends with status 2 once nothing moves for the patience (cut to 1 s here); a read error
    leaves its file out and ends the run with status 2; the exclusion file is read whole or
    the run ends with status 2 before the manifest is touched."""

    STALE = b"the lines of an earlier run\r\n"

    def make_tree(self):
        generator = random.Random(33)
        files = {f"d{i % 3}/f{i}": generator.randbytes(generator.randrange(5000))
                 for i in range(30)}
        files["large.bin"] = generator.randbytes(3 << 20)  # read in several pieces
        files["readme.txt"] = b"read me"
        files[DENY] = b"readme.txt\n" + b"#" * 70000 + b"\nd2\n"  # past the first read
        tree = Tree(self, files)
        take_preloaded_libraries(self, tree)
        return tree, tree.expected(leave_out=["readme.txt", *[f for f in files
                                                              if f.startswith("d2/")]])

    def test_each_failing_call_is_made_again_or_ends_the_run_with_status_2(self):
        always = "always"
        cases = [
            # what, call, errno, path, start, times, status, left out (status 2: None)
            ("one read refused for memory", "pread", "ENOMEM", None, 3, 1, 0, []),
            ("one read refused, try again", "pread", "EAGAIN", "large", 2, 1, 0, []),
            ("one read interrupted", "pread", "EINTR", None, 1, 1, 0, []),
            ("one look refused for memory", "fstat", "ENOMEM", "large", 1, 1, 0, []),
            ("one look at a folder refused for memory", "fstat", "ENOMEM", "d1", 1, 1, 0, []),
            ("every read interrupted", "pread", "EINTR", None, 1, always, 2, None),
            ("every read from the 5th refused", "pread", "ENOMEM", None, 5, always, 2, None),
            ("one write interrupted", "write", "EINTR", MANIFEST, 1, 1, 0, []),
            ("every write interrupted", "write", "EINTR", MANIFEST, 1, always, 2, None),
            ("a read error", "pread", "EIO", "large", 2, 1, 2, ["large.bin"]),
            ("a look that fails", "fstat", "EIO", "large", 1, 1, 2, ["large.bin"]),
        ]
        tree, expected = self.make_tree()
        for what, call, error, path, start, times, status, lost in cases:
            with self.subTest(what):
                tree.write(MANIFEST, b"")
                environment = failing_calls(self, call, error, path, start, times, 1000)
                self.assertEqual(tree.run(timeout=30, environment=environment), status)
                self.assertGreater(calls_failed(environment), 0)
                if lost is not None:
                    gone = [as_manifest_path(relative) for relative in lost]
                    self.assertEqual(dict(tree.manifest()),
                                     {p: d for p, d in expected.items() if p not in gone})
                else:  # whatever lines were written are whole and true
                    written = tree.manifest_bytes()
                    self.assertTrue(written in (b"", self.STALE) or written.endswith(b"\r\n"))
                    for listed, digest in parse_manifest(written):
                        self.assertEqual(expected.get(listed), digest, listed)

    def test_writes_refused_for_good_end_the_run_once_the_patience_runs_out(self):
        # The block refused until then, its lines are not each given the patience again.
        tree, _ = self.make_tree()
        environment = failing_calls(self, "write", "EINTR", MANIFEST, 1, "always", 3000)
        self.assertEqual(tree.run(timeout=5, environment=environment), 2)

    def test_an_exclusion_file_opened_is_read_whole_or_the_run_ends_before_the_manifest(self):
        cases = [
            ("one read interrupted", "pread", "EINTR", 1, 1, 0),
            ("its second read refused for memory", "pread", "ENOMEM", 2, 1, 0),
            ("its first read fails", "pread", "EIO", 1, 1, 2),
            ("its second read fails", "pread", "EIO", 2, 1, 2),
            ("every read refused", "pread", "EAGAIN", 1, "always", 2),
            ("its look at the open fails", "fstat", "EIO", 1, 1, 2),
        ]
        tree, expected = self.make_tree()
        for what, call, error, start, times, status in cases:
            with self.subTest(what):
                tree.write(MANIFEST, self.STALE)
                environment = failing_calls(self, call, error, DENY, start, times, 1000)
                self.assertEqual(tree.run(timeout=30, environment=environment), status)
                self.assertGreater(calls_failed(environment), 0)
                if status == 0:
                    self.assertEqual(dict(tree.manifest()), expected)
                else:
                    self.assertEqual(tree.manifest_bytes(), self.STALE)


class DoubleByteCodePage(unittest.TestCase):
    @skip_unless(lambda: under_wine() and OPTIONS.codepage == 932, "needs code page 932")
    def test_a_trail_byte_0x5c_is_kept_while_separators_become_slashes(self):
        # Each of 表, ソ and 予 ends in the byte 0x5C in code page 932.
        tree = Tree(self, {"表.txt": b"1", "ソフト/予定表.txt": b"2", "a/表/b.txt": b"3"})
        self.assertEqual(tree.run(), 0)
        manifest = dict(tree.manifest())
        self.assertEqual(manifest, tree.expected())
        for path in (b"\x95\x5c.txt", b"\x83\x5c\x83\x74\x83\x67/\x97\x5c\x92\xe8\x95\x5c.txt",
                     b"a/\x95\x5c/b.txt"):
            self.assertIn(path, manifest)

    @skip_unless(lambda: under_wine() and OPTIONS.codepage == 932, "needs code page 932")
    def test_entries_with_a_trail_byte_0x5c_leave_out_what_they_name(self):
        tree = Tree(self, {"表/ソ.txt": b"1", "表/予.txt": b"2", "表/表.txt": b"3",
                           "ソフト/a.txt": b"4", "予定表.txt": b"5", "b.txt": b"6"})
        tree.write(DENY, "表/ソ.txt\r\n表\\予.txt\r\nソフト\r\n予定表.txt\r\n".encode("cp932"))
        self.assertEqual(tree.run(), 0)
        self.assertEqual(dict(tree.manifest()), tree.expected(
            leave_out=["表/ソ.txt", "表/予.txt", "ソフト/a.txt", "予定表.txt"]))


class LargeFiles(unittest.TestCase):
    """Files that do not fit the 32-bit program's memory, or whose size needs more than 32 bits."""

    # Each size with the MD5 of the file made below, from Python's hashlib and GNU md5sum alike:
    # hashing the gigabytes again on every run took half the test's CPU time.
    SIZES = {"3 GiB, more than one buffer of the 32-bit program can hold":
             (3 << 30, "199b0f04350da288516543cc8a6546b4"),
             "past 4 GiB": ((4 << 30) + 4103, "541c099635bb66f56babfe0c9423a165")}

    @skip_unless(lambda: OPTIONS.large_files, "takes seconds: run with --large-files")
    def test_every_file_gets_the_digest_of_all_its_bytes(self):
        for what, (size, digest) in self.SIZES.items():
            with self.subTest(what):
                tree = Tree(self, {"small.txt": b"small"})
                with open(tree.path("huge.bin"), "wb") as file:  # sparse: no disk space taken
                    file.write(b"head")
                    for offset in (1 << 31, 1 << 32, size - 32):
                        if offset < size:
                            file.seek(offset)
                            file.write(b"distinct%8d" % offset)
                    file.truncate(size)
                self.assertEqual(os.path.getsize(tree.path("huge.bin")), size)
                self.assertEqual(tree.run(), 0)
                self.assertEqual(dict(tree.manifest()),
                                 {**tree.expected(leave_out=["huge.bin"]), b"huge.bin": digest})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", help="runs a Windows program (Wine)")
    parser.add_argument("--hold-open", help="helper that holds a file open for writing")
    parser.add_argument("--emulator", default="",
                        help="runs the POSIX program of a cross build (qemu-user and its options)")
    parser.add_argument("--interrupting-library",
                        help="a library to preload into the POSIX program: a profiler's timer "
                             "signal, and reads it interrupts")
    parser.add_argument("--large-files", action="store_true",
                        help="also run the tests on files of several GiB")
    parser.add_argument("--codepage", type=int, default=1252,
                        help="the ANSI code page the Windows program runs under")
    parser.add_argument("--fail-allocation",
                        help="a library that, preloaded, makes the native program's allocations "
                             "fail")
    parser.add_argument("--fail-calls",
                        help="a library that, preloaded, makes chosen calls of the native "
                             "program fail")
    parser.add_argument("--preloadable",
                        help="the POSIX program linked dynamically, for the tests that preload a "
                             "library (default: the program)")
    args, rest = parser.parse_known_args()
    args.preloadable = args.preloadable or args.program
    for name in ("program", "runner", "hold_open", "interrupting_library", "fail_allocation",
                 "fail_calls", "preloadable"):
        if getattr(args, name) is not None:
            setattr(args, name, os.path.abspath(getattr(args, name)))
    vars(OPTIONS).update(vars(args))
    OPTIONS.emulator = shlex.split(args.emulator)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
