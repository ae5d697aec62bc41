#!/usr/bin/env python3
"""End-to-end cases for Swaptext: each runs the built command in a fresh directory and checks
what it printed, its exit status, and what "tempfile.tmp" holds afterwards.

The command under test is a parameter, so the same cases serve every build:
    test_swaptext.py --command PATH [--emulator PROGRAM] --platform linux|windows
                     --block-size BYTES
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

try:
    import resource
except ImportError:  # not on Windows
    resource = None

USAGE = (b"Parameters not found or no valid parameters!\n"
         b"Usage: Swaptext.exe <FileName> <ToFind> <ToReplace>\n"
         b"Example: Swaptext.exe Myprog.txt sad fun")
INPUT_NOT_FOUND = b"Input file not found!"
INPUT_UNREADABLE = b"Can't read input file!"
OUTPUT_NOT_CREATED = b"Can't create TEMPFILE.TMP"
OUTPUT_NOT_WRITTEN = b"Can't write TEMPFILE.TMP"
OUTPUT = "tempfile.tmp"
OLD = b"left from an earlier run\r\n"

COMMAND = []      # the emulator, if any, then the program
PLATFORM = "linux"
WINDOWS = False
BLOCK_SIZE = 0    # bytes the build reads and writes at a time


def lines(text):
    """The bytes a file holds for text with new-lines: on Windows, text mode writes CR LF."""
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


class Workdir(unittest.TestCase):
    """Each case gets an empty working directory of its own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="swaptext-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def start_tool(self, *args, name="run", limits=None):
        """Starts the tool with stdout and stderr sent to files, never to pipes: a program that
        the emulator starts in the background may inherit them and hold a pipe open. limits:
        resource limits of the child, {resource.RLIMIT_...: bytes}."""
        out = open(self.path(".." + name + ".stdout"), "wb")
        err = open(self.path(".." + name + ".stderr"), "wb")
        set_limits = None
        if limits:
            def set_limits():
                for which, value in limits.items():
                    resource.setrlimit(which, (value, value))
        with out, err:
            return subprocess.Popen(COMMAND + list(args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, preexec_fn=set_limits)

    def finish_tool(self, process, name="run", timeout=30):
        """Waits for a started run; gives what it printed and its exit status."""
        status = process.wait(timeout=timeout)
        out_path = self.path(".." + name + ".stdout")
        err_path = self.path(".." + name + ".stderr")
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            stdout, stderr = out.read(), err.read()
        os.remove(out_path)
        os.remove(err_path)
        self.assertEqual(stderr, b"", "nothing goes to the error stream")
        return stdout, status

    def run_tool(self, *args, timeout=30, limits=None):
        return self.finish_tool(self.start_tool(*args, limits=limits), timeout=timeout)

    def assert_run(self, args, stdout, status, output):
        """output: the bytes "tempfile.tmp" must hold, or None where it must not exist."""
        got_stdout, got_status = self.run_tool(*args)
        self.assertEqual(got_stdout, stdout)
        self.assertEqual(got_status, status)
        if output is None:
            self.assertFalse(os.path.lexists(self.path(OUTPUT)), "tempfile.tmp must not exist")
        else:
            self.assertEqual(self.read(OUTPUT), output)


class Arguments(Workdir):
    def test_too_few_arguments_print_usage(self):
        self.write("in.txt", b"sad")
        for args in ([], ["in.txt"], ["in.txt", "sad"]):
            with self.subTest(args=args):
                self.assert_run(args, lines(USAGE), 4, None)

    def test_extra_arguments_are_ignored(self):
        self.write("in.txt", b"I am sad today")
        self.assert_run(["in.txt", "sad", "fun", "extra", "more"], b"", 0, b"I am fun today")

    def test_words_are_scanned_like_percent_s(self):
        self.write("in.txt", b"a big dog, big")
        for find, replace, expected in (
                ("big dog", "fun", b"a fun dog, fun"),   # only the first word counts
                ("big", "  fun", b"a fun dog, fun"),     # white space first is skipped
                ("\tbig\n", "fun\tny", b"a fun dog, fun"),
        ):
            with self.subTest(find=find, replace=replace):
                self.assert_run(["in.txt", find, replace], b"", 0, expected)

    def test_bad_words_are_refused_and_leave_the_output_alone(self):
        self.write("in.txt", b"sad")
        self.write(OUTPUT, OLD)
        for find, replace in (
                ("x" * 40, "fun"),          # too long to hold, never shortened
                ("sad", "y" * 40),
                ("  " + "x" * 40, "fun"),
                ("", "fun"),                # no word to look for
                ("   ", "fun"),
                ("\t\n", "fun"),
        ):
            with self.subTest(find=find, replace=replace):
                self.assert_run(["in.txt", find, replace], lines(USAGE), 4, OLD)

    def test_longest_words_are_accepted(self):
        find, replace = "f" * 39, "r" * 39
        self.write("in.txt", (find + " " + find[1:]).encode())
        self.assert_run(["in.txt", find, replace], b"", 0, (replace + " " + find[1:]).encode())

    def test_empty_replacement_deletes(self):
        self.write("in.txt", b"a sad day, sadly")
        for replace in ("", "   "):
            with self.subTest(replace=replace):
                self.assert_run(["in.txt", "sad", replace], b"", 0, b"a  day, ly")

    def test_wildcards_are_not_expanded(self):
        self.write("in.txt", b"sad")
        self.assert_run(["*.txt", "sad", "fun"], INPUT_NOT_FOUND, 3, None)
        self.assert_run(["in.tx?", "sad", "fun"], INPUT_NOT_FOUND, 3, None)

    def test_bad_input_comes_before_bad_words(self):
        self.assert_run(["missing.txt", "", "fun"], INPUT_NOT_FOUND, 3, None)


class Input(Workdir):
    def test_unopenable_input_leaves_the_output_alone(self):
        os.mkdir(self.path("folder"))
        for name in ("missing.txt", "folder", ""):
            for old in (None, OLD):
                with self.subTest(name=name, old=old):
                    if old is None:
                        if os.path.lexists(self.path(OUTPUT)):
                            os.remove(self.path(OUTPUT))
                    else:
                        self.write(OUTPUT, old)
                    self.assert_run([name, "sad", "fun"], INPUT_NOT_FOUND, 3, old)

    def test_name_with_spaces_is_opened_whole(self):
        self.write("my notes.txt", b"so sad")
        self.assert_run(["my notes.txt", "sad", "fun"], b"", 0, b"so fun")

    def test_path_in_another_directory(self):
        os.mkdir(self.path("sub"))
        self.write(os.path.join("sub", "in.txt"), b"so sad")
        self.assert_run([os.path.join("sub", "in.txt"), "sad", "fun"], b"", 0, b"so fun")

    def test_input_is_never_changed(self):
        data = b"sad sad\r\nsad"
        self.write("in.txt", data)
        self.assert_run(["in.txt", "sad", "fun"], b"", 0, b"fun fun\r\nfun")
        self.assertEqual(self.read("in.txt"), data)

    @unittest.skipIf(sys.platform != "linux", "needs /proc/self/mem")
    def test_read_error_is_not_a_success(self):
        if WINDOWS:
            self.skipTest("the Windows build cannot open /proc/self/mem as a file")
        # Reading the first page of a process's own memory fails with an I/O error.
        self.assert_run(["/proc/self/mem", "sad", "fun"], INPUT_UNREADABLE, 3, b"")


class Output(Workdir):
    def test_output_that_cannot_be_created(self):
        self.write("in.txt", b"sad")
        os.mkdir(self.path(OUTPUT))
        got_stdout, got_status = self.run_tool("in.txt", "sad", "fun")
        self.assertEqual((got_stdout, got_status), (OUTPUT_NOT_CREATED, 2))
        self.assertTrue(os.path.isdir(self.path(OUTPUT)))
        self.assertEqual(self.read("in.txt"), b"sad")

    def test_existing_output_is_replaced(self):
        self.write("in.txt", b"short sad")
        self.write(OUTPUT, b"a much longer text that was here before " * 10)
        self.assert_run(["in.txt", "sad", "fun"], b"", 0, b"short fun")

    def test_input_that_is_the_output_is_left_alone(self):
        data = b"sad and sad\r\n"
        os.mkdir(self.path("sub"))
        self.write(OUTPUT, data)
        for name in (OUTPUT, "." + os.sep + OUTPUT, os.path.join("sub", "..", OUTPUT),
                     self.path(OUTPUT)):
            with self.subTest(name=name):
                self.assert_run([name, "sad", "fun"], OUTPUT_NOT_CREATED, 2, data)

    def test_input_reached_by_another_name_is_left_alone(self):
        data = b"sad and sad\r\n"
        cases = [("hard link", lambda: os.link(self.path(OUTPUT), self.path("in.txt")))]
        if not WINDOWS or hasattr(os, "symlink"):
            cases += [
                ("link to the output", lambda: os.symlink(OUTPUT, self.path("in.txt"))),
                ("output links to input", None),
            ]
        for what, make in cases:
            with self.subTest(what=what):
                for name in ("in.txt", OUTPUT):
                    if os.path.lexists(self.path(name)):
                        os.remove(self.path(name))
                if make is None:
                    self.write("in.txt", data)
                    os.symlink("in.txt", self.path(OUTPUT))
                else:
                    self.write(OUTPUT, data)
                    make()
                self.assert_run(["in.txt", "sad", "fun"], OUTPUT_NOT_CREATED, 2, data)
                self.assertEqual(self.read("in.txt"), data)

    def test_output_name_in_another_case(self):
        data = b"sad\r\n"
        self.write(OUTPUT, data)
        if WINDOWS:  # file names ignore case: this is the output itself
            self.assert_run(["TEMPFILE.TMP", "sad", "fun"], OUTPUT_NOT_CREATED, 2, data)
            self.assert_run(["TempFile.Tmp", "sad", "fun"], OUTPUT_NOT_CREATED, 2, data)
        else:  # another file, which is read as any other
            self.write("TEMPFILE.TMP", b"so sad")
            self.assert_run(["TEMPFILE.TMP", "sad", "fun"], b"", 0, b"so fun")

    def test_full_disk_is_not_a_success(self):
        if WINDOWS:
            self.skipTest("a link to /dev/full is no Windows file")
        if not os.path.exists("/dev/full"):
            self.skipTest("this system has no /dev/full")
        # Small output fails only when the stream is flushed at close; large output fails early.
        for size in (10, 3 * 1024 * 1024):
            with self.subTest(size=size):
                self.write("in.txt", b"sad " * (size // 4))
                if os.path.lexists(self.path(OUTPUT)):
                    os.remove(self.path(OUTPUT))
                os.symlink("/dev/full", self.path(OUTPUT))
                got = self.run_tool("in.txt", "sad", "fun")
                self.assertEqual(got, (OUTPUT_NOT_WRITTEN, 2))


class SharedOutput(Workdir):
    """Runs that share a directory, and outputs that fail part-way."""

    def test_runs_started_together_never_mix(self):
        runs = 3
        expected = []
        for run in range(runs):
            line = b"run %d: a sad line, and one more sad word\r\n" % run
            data = line * ((2 + run) * 1024 * 1024 // len(line))
            self.write("in%d.txt" % run, data)
            expected.append(data.replace(b"sad", b"fun"))
        for round_ in range(10):
            with self.subTest(round=round_):
                started = [self.start_tool("in%d.txt" % run, "sad", "fun", name=str(run))
                           for run in range(runs)]
                results = [self.finish_tool(p, name=str(run)) for run, p in enumerate(started)]
                for result in results:
                    self.assertIn(result, ((b"", 0), (OUTPUT_NOT_CREATED, 2)))
                written = self.read(OUTPUT)
                whole = [expected[run] for run, result in enumerate(results) if result[1] == 0]
                self.assertIn(written, whole, "tempfile.tmp is one whole output of a run that succeeded")

    def test_reader_that_stops_early(self):
        if WINDOWS or not hasattr(os, "mkfifo"):
            self.skipTest("FIFOs are a POSIX thing")
        self.write("in.txt", b"sad " * (1024 * 1024))
        os.mkfifo(self.path(OUTPUT))

        def read_a_little():
            fd = os.open(self.path(OUTPUT), os.O_RDONLY)
            os.read(fd, 16)
            os.close(fd)

        reader = threading.Thread(target=read_a_little)
        reader.start()
        got = self.run_tool("in.txt", "sad", "fun")
        reader.join()
        self.assertEqual(got, (OUTPUT_NOT_WRITTEN, 2))

    def test_file_size_limit(self):
        if WINDOWS or resource is None:
            self.skipTest("resource limits are a POSIX thing")
        self.write("in.txt", b"sad " * (256 * 1024))
        got = self.run_tool("in.txt", "sad", "fun", limits={resource.RLIMIT_FSIZE: 64 * 1024})
        self.assertEqual(got, (OUTPUT_NOT_WRITTEN, 2))

    def test_small_stack(self):
        if WINDOWS or resource is None:
            self.skipTest("resource limits are a POSIX thing")
        data = b"a sad line\n" * (256 * 1024)
        self.write("in.txt", data)
        got = self.run_tool("in.txt", "sad", "fun", limits={resource.RLIMIT_STACK: 1024 * 1024})
        self.assertEqual(got, (b"", 0))
        self.assertEqual(self.read(OUTPUT), data.replace(b"sad", b"fun"))


class Content(Workdir):
    """What the matcher does is the unit tests' concern; these are the cases that need the
    program's own files and platform: line ends, Ctrl-Z, the edges of its blocks, arguments."""

    def cases(self):
        edge = b"x" * (BLOCK_SIZE - 1)  # the next byte is the last of the first block
        return (
            # name, input, find, replace, expected
            ("empty input", b"", "sad", "fun", b""),
            ("nothing found", b"happy days\r\n", "sad", "fun", b"happy days\r\n"),
            ("CR LF line ends", b"sad\r\nsad\r\n\r\n", "sad", "glad", b"glad\r\nglad\r\n\r\n"),
            ("lone CR", b"sad\rsad\r", "sad", "fun", b"fun\rfun\r"),
            ("Ctrl-Z is data", b"one\x1atwo sad\r\n\x1a", "sad", "fun", b"one\x1atwo fun\r\n\x1a"),
            ("NUL is data", b"\x00sad\x00", "sad", "fun", b"\x00fun\x00"),
            # A CR LF and a lone CR across the edge between two blocks.
            ("CR LF across a block edge", edge + b"\r\nsad\r\n", "sad", "fun",
             edge + b"\r\nfun\r\n"),
            ("lone CR at a block edge", edge + b"\rsad", "sad", "fun", edge + b"\rfun"),
            ("word across a block edge", edge + b"sad sad", "sad", "fun", edge + b"fun fun"),
        )

    def test_substitutions(self):
        for name, data, find, replace, expected in self.cases():
            with self.subTest(name=name):
                self.write("in.txt", data)
                self.assert_run(["in.txt", find, replace], b"", 0, expected)

    def test_high_byte_words(self):
        self.write("in.txt", b"caf\xe9 caf\xe9")
        args = ["in.txt", os.fsdecode(b"\xe9"), "e"]
        if WINDOWS:
            self.skipTest("arguments reach a Windows program through its code page")
        self.assert_run(args, b"", 0, b"cafe cafe")

    def test_lone_new_lines(self):
        self.write("in.txt", b"sad\nsad\n")
        self.assert_run(["in.txt", "sad", "fun"], b"", 0, lines(b"fun\nfun\n"))

    def test_large_file_streams_through(self):
        block = b"the sad cat sat on the mat, sa" + b"d" * 3 + b"\r\n"
        data = block * 100_000
        self.write("in.txt", data)
        self.assert_run(["in.txt", "sad", "glad"], b"", 0, data.replace(b"sad", b"glad"))

    @unittest.skipUnless(os.environ.get("SWAPTEXT_LARGE_TESTS"),
                         "streams 4.5 GB; set SWAPTEXT_LARGE_TESTS=1 to run it")
    def test_file_over_4_gib(self):
        head, tail, size = b"sad start\r\n", b"the end is sad\r\n", 4_500_000_000
        with open(self.path("in.txt"), "wb") as f:  # sparse: the middle takes no disk space
            f.write(head)
            f.truncate(size - len(tail))
            f.seek(0, os.SEEK_END)
            f.write(tail)
        self.assertEqual(self.run_tool("in.txt", "sad", "fun", timeout=900), (b"", 0))
        self.assertEqual(os.path.getsize(self.path(OUTPUT)), size)
        with open(self.path(OUTPUT), "rb") as f:
            self.assertEqual(f.read(len(head)), b"fun start\r\n")
            f.seek(size - len(tail))
            self.assertEqual(f.read(), b"the end is fun\r\n")


def main():
    global COMMAND, PLATFORM, WINDOWS, BLOCK_SIZE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", required=True, help="the Swaptext program to test")
    parser.add_argument("--emulator", action="append", default=[],
                        help="a program to run it with, such as wine (may repeat for its options)")
    parser.add_argument("--platform", choices=("linux", "windows"), default="linux")
    parser.add_argument("--block-size", type=int, required=True,
                        help="the bytes the build reads and writes at a time")
    options, rest = parser.parse_known_args()
    COMMAND = options.emulator + [os.path.abspath(options.command)]
    PLATFORM = options.platform
    WINDOWS = PLATFORM == "windows"
    BLOCK_SIZE = options.block_size
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
