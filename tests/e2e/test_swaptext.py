#!/usr/bin/env python3
"""End-to-end cases for Swaptext: each runs the built command in a fresh directory and checks
what it printed, its exit status, and what "tempfile.tmp" holds afterwards.

The command under test is a parameter, so the same cases serve every build:
    test_swaptext.py --command PATH [--emulator PROGRAM] --platform linux|windows
                     --block-size BYTES [--native-peer PATH]

--native-peer names a Linux build of the tool, for the Windows build's cases that run both at
once in one directory.
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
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
NATIVE_PEER = None  # a Linux build beside a Windows one
# Wine takes the program's arguments and file names from the locale's character set: UTF-8 here,
# which gives the ANSI code page 1252 of a Western Windows.
TOOL_ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")


def first_difference(got, want):
    """Where two outputs first differ, with a few bytes around it: a message that printed both
    whole could take megabytes."""
    at = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
    start = max(0, at - 8)
    return ("sizes %d and %d, first difference at byte %d: got %r, want %r"
            % (len(got), len(want), at, got[start:at + 16], want[start:at + 16]))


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

    def assert_bytes(self, got, want, what="tempfile.tmp"):
        if got != want:
            self.fail(what + ": " + first_difference(got, want))

    def start_tool(self, *args, name="run", limits=None, command=None):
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
            return subprocess.Popen((command or COMMAND) + list(args), cwd=self.dir,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    preexec_fn=set_limits, env=TOOL_ENVIRONMENT)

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
            self.assert_bytes(self.read(OUTPUT), output)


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
                self.assertTrue(written in whole,
                                "tempfile.tmp is one whole output of a run that succeeded: " +
                                "; ".join(first_difference(written, w) for w in whole))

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
        self.assert_bytes(self.read(OUTPUT), data.replace(b"sad", b"fun"))


class TypedArguments(Workdir):
    """Names open the file they name and words are looked for as typed: on Linux as the bytes
    given, on Windows from the command line as typed (UTF-16), a word as the bytes of the ANSI
    code page (1252 here) where that code page holds it, else as its UTF-8 bytes."""

    def test_names_open_the_file_they_name(self):
        for name, other in (("T\u014dky\u014d.txt", "Tokyo.txt"),     # best fit would give Tokyo
                            ("\u65e5\u672c.txt", None),               # outside the code page
                            ("\u0391\u03b8\u03ae\u03bd\u03b1 \u6771\u4eac.txt", None)):  # two scripts, a space
            with self.subTest(name=name):
                self.write(name, b"the right file")
                if other:
                    self.write(other, b"the wrong file")
                self.assert_run([name, "file", "FILE"], b"", 0, b"the right FILE")

    def test_words_outside_the_code_page_are_utf8(self):
        text = "Tokyo, T\u014dky\u014d, \u65e5\u672c\n".encode()
        self.write("w.txt", text)
        for find, replace, expected in (
                ("T\u014dky\u014d", "Edo", "Tokyo, Edo, \u65e5\u672c\n"),
                ("\u65e5\u672c", "Japan", "Tokyo, T\u014dky\u014d, Japan\n"),
                ("Tokyo", "\u6771\u4eac", "\u6771\u4eac, T\u014dky\u014d, \u65e5\u672c\n")):
            with self.subTest(find=find):
                self.assert_run(["w.txt", find, replace], b"", 0, lines(expected.encode()))

    def test_word_inside_the_code_page_matches_a_file_in_it(self):
        self.write("in.txt", b"caf\xe9 caf\xe9")
        # On Linux the word is the byte given; on Windows the typed character in code page 1252.
        word = "\u00e9" if WINDOWS else os.fsdecode(b"\xe9")
        self.assert_run(["in.txt", word, "e"], b"", 0, b"cafe cafe")

    def test_word_too_long_as_utf8_is_refused(self):
        self.write("in.txt", b"sad")
        self.write(OUTPUT, OLD)
        word = "\u65e5\u672c" * 7  # 14 characters, 42 bytes in UTF-8
        for args in (["in.txt", word, "x"], ["in.txt", "sad", word]):
            with self.subTest(args=args):
                self.assert_run(args, lines(USAGE), 4, OLD)

    def test_device_as_input_is_read(self):
        if not WINDOWS:
            self.skipTest("NUL is a Windows device")
        self.assert_run(["NUL", "sad", "fun"], b"", 0, b"")

    def test_pipe_as_input_is_read(self):
        if not hasattr(os, "mkfifo"):
            self.skipTest("needs a FIFO")
        os.mkfifo(self.path("pipe"))
        with self.pipe_writer("pipe") as feed:
            process = self.start_tool("pipe", "sad", "fun")
            self.wait_for_output(process)
            feed(b"a sad pipe")
        self.assertEqual(self.finish_tool(process), (b"", 0))
        self.assert_bytes(self.read(OUTPUT), b"a fun pipe")

    @contextlib.contextmanager
    def pipe_writer(self, name):
        """Holds the FIFO open for writing (so the tool's open never waits for a writer, and its
        reads wait for data); yields feed(data), which writes data and closes it."""
        fd = os.open(self.path(name), os.O_RDWR)
        state = {"open": True}

        def feed(data):
            os.write(fd, data)
            os.close(fd)
            state["open"] = False
        try:
            yield feed
        finally:
            if state["open"]:
                os.close(fd)

    def wait_for_output(self, process):
        """Waits until a started run has created "tempfile.tmp" and taken its lock, which it
        does at once after creating it."""
        for _ in range(600):
            if os.path.exists(self.path(OUTPUT)) or process.poll() is not None:
                break
            time.sleep(0.05)
        time.sleep(0.5)
        self.assertIsNone(process.poll(), "the run waits for its input")

    def test_linux_and_windows_runs_exclude_each_other(self):
        if not WINDOWS:
            self.skipTest("needs the Windows build (under Wine) beside a Linux one")
        if not NATIVE_PEER or not os.path.exists(NATIVE_PEER):
            self.skipTest("no Linux build of the tool given (--native-peer), or it is missing: %s"
                          % NATIVE_PEER)
        self.write("other.txt", b"the other run's sad input")
        os.mkfifo(self.path("pipe"))
        for holder, other in ((COMMAND, [NATIVE_PEER]), ([NATIVE_PEER], COMMAND)):
            with self.subTest(holder=holder[-1]):
                if os.path.lexists(self.path(OUTPUT)):
                    os.remove(self.path(OUTPUT))
                # The holder has the output and waits for its input, while the other tries.
                with self.pipe_writer("pipe") as feed:
                    process = self.start_tool("pipe", "sad", "fun", command=holder)
                    self.wait_for_output(process)
                    refused = self.finish_tool(
                        self.start_tool("other.txt", "sad", "fun", name="other", command=other),
                        name="other")
                    feed(b"the holder's sad input")
                self.assertEqual(refused, (OUTPUT_NOT_CREATED, 2))
                self.assertEqual(self.finish_tool(process), (b"", 0))
                self.assert_bytes(self.read(OUTPUT), b"the holder's fun input")

    def test_statuses_survive_a_reader_that_has_gone(self):
        for args, status in (([], 4), (["missing.txt", "sad", "fun"], 3)):
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                with open(self.path("..stderr"), "wb") as err:
                    process = subprocess.Popen(COMMAND + args, cwd=self.dir,
                                               stdin=subprocess.DEVNULL, stdout=write_end,
                                               stderr=err, env=TOOL_ENVIRONMENT)
                os.close(write_end)
                self.assertEqual(process.wait(timeout=30), status)
                os.remove(self.path("..stderr"))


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
    global COMMAND, PLATFORM, WINDOWS, BLOCK_SIZE, NATIVE_PEER
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", required=True, help="the Swaptext program to test")
    parser.add_argument("--emulator", action="append", default=[],
                        help="a program to run it with, such as wine (may repeat for its options)")
    parser.add_argument("--platform", choices=("linux", "windows"), default="linux")
    parser.add_argument("--block-size", type=int, required=True,
                        help="the bytes the build reads and writes at a time")
    parser.add_argument("--native-peer", help="a Linux build of the tool, run beside this one")
    options, rest = parser.parse_known_args()
    COMMAND = options.emulator + [os.path.abspath(options.command)]
    PLATFORM = options.platform
    WINDOWS = PLATFORM == "windows"
    BLOCK_SIZE = options.block_size
    NATIVE_PEER = options.native_peer
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
