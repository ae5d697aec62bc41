#!/usr/bin/env python3
"""End-to-end cases for Swaptext: each runs the built command in a fresh directory and checks
what it printed, its exit status, and what "tempfile.tmp" holds afterwards.

The command under test is a parameter, so the same cases serve every build:
    test_swaptext.py --command PATH [--emulator PROGRAM] --platform linux|windows
                     --block-size BYTES --word-capacity BYTES [--native-peer PATH]
                     [--pipe-server PATH]

--word-capacity is the size of the tool's word buffer (src/word.h), from which its word limits
follow. --native-peer names a Linux build of the tool, for the Windows build's cases that run
both at once in one directory; --pipe-server the program that serves a file through a named pipe
(tests/e2e/pipe_server.cpp), for the Windows build.
"""

import argparse
import contextlib
import os
import re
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
WORD_BYTES = 0    # the longest word in bytes, and in UTF-16 units
WORD_UNITS = 0
PIPE_SERVER = None  # a Windows program that serves a file through a named pipe
PLATFORM = "linux"
WINDOWS = False
BLOCK_SIZE = 0    # bytes the build reads and writes at a time
NATIVE_PEER = None  # a Linux build beside a Windows one
# Wine takes the program's arguments and file names from the locale's character set: UTF-8 here,
# which gives the ANSI code page 1252 of a Western Windows.
TOOL_ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")


TOOL_STATUSES = (0, 2, 3, 4)
EMULATED = False  # the tool runs under an emulator (--emulator)


def folder_state(folder):
    """The names, sizes and times of what a folder holds, but the runner's own output files."""
    return sorted((entry.name, entry.stat().st_size, entry.stat().st_mtime_ns)
                  for entry in os.scandir(folder) if not entry.name.startswith(".."))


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

    def start_tool(self, *args, name="run", limits=None, command=None, env=None, cwd=None):
        """Starts the tool with stdout and stderr sent to files, never to pipes: a program that
        the emulator starts in the background may inherit them and hold a pipe open. limits:
        resource limits of the child, {resource.RLIMIT_...: bytes}; env: variables to set; cwd:
        where it runs, if not in the case's directory."""
        out = open(self.path(".." + name + ".stdout"), "wb")
        err = open(self.path(".." + name + ".stderr"), "wb")
        set_limits = None
        if limits:
            def set_limits():
                for which, value in limits.items():
                    resource.setrlimit(which, (value, value))
        with out, err:
            return subprocess.Popen((command or COMMAND) + list(args), cwd=cwd or self.dir,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    preexec_fn=set_limits, env=dict(TOOL_ENVIRONMENT, **(env or {})))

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

    def run_tool(self, *args, timeout=30, limits=None, env=None, cwd=None, command=None):
        """Runs the tool to its end. Under an emulator, a run that gives a status the tool never
        gives (it gives 0, 2, 3 and 4), with nothing on the error stream and nothing in its folder
        changed, is the emulator failing to start it, as Wine now and then does on a loaded
        machine: it is run once more, and said so."""
        folder = cwd or self.dir
        before = folder_state(folder)
        got = self.finish_tool(self.start_tool(*args, limits=limits, env=env, cwd=cwd,
                                               command=command), timeout=timeout)
        if EMULATED and got[1] not in TOOL_STATUSES and folder_state(folder) == before:
            print(f"\n  status {got[1]} from the emulator, which ran nothing: once more",
                  file=sys.stderr)
            got = self.finish_tool(self.start_tool(*args, limits=limits, env=env, cwd=cwd,
                                                   command=command), timeout=timeout)
        return got

    def assert_substitutions(self, cases):
        """cases: (name, input, find, replace, expected output), each a successful run."""
        for name, data, find, replace, expected in cases:
            with self.subTest(name=name):
                self.write("in.txt", data)
                self.assert_run(["in.txt", find, replace], b"", 0, expected)

    def assert_run(self, args, stdout, status, output, env=None, cwd=None):
        """output: the bytes "tempfile.tmp" must hold, or None where it must not exist."""
        got_stdout, got_status = self.run_tool(*args, env=env, cwd=cwd)
        self.assertEqual(got_stdout, stdout)
        self.assertEqual(got_status, status)
        output_path = os.path.join(cwd or self.dir, OUTPUT)
        if output is None:
            self.assertFalse(os.path.lexists(output_path), "tempfile.tmp must not exist")
        else:
            with open(output_path, "rb") as f:
                self.assert_bytes(f.read(), output)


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
                ("x" * (WORD_BYTES + 1), "fun"),  # too long to hold, never shortened
                ("sad", "y" * (WORD_BYTES + 1)),
                ("  " + "x" * (WORD_BYTES + 1), "fun"),
                ("", "fun"),                # no word to look for
                ("   ", "fun"),
                ("\t\n", "fun"),
        ):
            with self.subTest(find=find, replace=replace):
                self.assert_run(["in.txt", find, replace], lines(USAGE), 4, OLD)

    def test_longest_words_are_accepted(self):
        find, replace = "f" * WORD_BYTES, "r" * WORD_BYTES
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

    def test_output_takes_the_room_of_what_was_written(self):
        # Where the output's space is reserved up front (on ext4, the input's size), what was not
        # written is given back: the file ends, and takes room, as far as it was written.
        self.write("in.txt", b"sadness " * 500_000)
        self.assert_run(["in.txt", "sad", ""], b"", 0, b"ness " * 500_000)
        status = os.stat(self.path(OUTPUT))
        if hasattr(status, "st_blocks"):
            self.assertLessEqual(status.st_blocks * 512, status.st_size + 64 * 1024)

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
        word = "\u65e5" * (WORD_BYTES // 3 + 1)  # three bytes each in UTF-8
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

    def test_device_outputs_in_two_folders_go_on_side_by_side(self):
        if not hasattr(os, "mkfifo") or not os.path.exists("/dev/null"):
            self.skipTest("needs a FIFO and /dev/null")
        other = self.path("other")
        os.mkdir(other)
        for folder in (self.dir, other):
            os.symlink("/dev/null", os.path.join(folder, OUTPUT))
        with open(os.path.join(other, "in.txt"), "wb") as f:
            f.write(b"so sad")
        os.mkfifo(self.path("pipe"))
        # The first run holds its output while it waits for its input; the second writes the same
        # device from another folder, which nothing of either can garble.
        with self.pipe_writer("pipe") as feed:
            process = self.start_tool("pipe", "sad", "fun")
            self.wait_for_output(process)
            beside = self.finish_tool(self.start_tool("in.txt", "sad", "fun", name="beside",
                                                      cwd=other), name="beside")
            feed(b"a sad pipe")
        self.assertEqual(beside, (b"", 0))
        self.assertEqual(self.finish_tool(process), (b"", 0))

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
        self.assert_substitutions(self.cases())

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


SAMPLE_SIZE = 64 * 1024  # the bytes the tool reads ahead to tell what kind of text a file holds


def utf16(text, order="le"):
    """text as a file saved in UTF-16 holds it: the byte-order mark, then its code units."""
    return (b"\xff\xfe" if order == "le" else b"\xfe\xff") + text.encode("utf-16-" + order)


def has_locale(name):
    """Whether this system has the locale, so that Wine can take its code page from it."""
    try:
        listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    except OSError:
        return False
    return name.lower().replace("-", "") in (n.lower().replace("-", "") for n in listed)


class Utf16Text(Workdir):
    """A file that begins with a UTF-16 byte-order mark is UTF-16 text: its bytes come out as they
    went in, line ends too, but for the occurrences replaced; a word is looked for as UTF-16 code
    units, never from an odd byte."""

    def cases(self):
        # The unit of U+010A holds a 0A byte, which an 8-bit reading takes for a new-line.
        text = "I am sad,\r\n\u010a sad\u00e9 sadsad\nsa"
        found = "I am fun,\r\n\u010a fun\u00e9 funsad\nsa"
        pad = "x" * ((BLOCK_SIZE - 2) // 2 - 1)  # "sad" from the block's last unit on
        sample_pad = "x" * ((SAMPLE_SIZE - 2) // 2 - 1)
        odd = b"\xff\xfex" + "sad".encode("utf-16-le") + b"\x00"  # "sad" from byte 3
        rows = []
        for order in ("le", "be"):
            rows += [
                ("absent word, " + order, utf16(text, order), "glum", "fun", utf16(text, order)),
                ("replaced, " + order, utf16(text, order), "sad", "fun", utf16(found, order)),
            ]
        return rows + [
            ("shorter", utf16(text), "sad", "ok", utf16(found.replace("fun", "ok"))),
            ("longer", utf16(text), "sad", "happy", utf16(found.replace("fun", "happy"))),
            ("deleted", utf16(text), "sad", "", utf16(found.replace("fun", ""))),
            ("letters beyond ASCII", utf16("un caf\u00e9, deux caf\u00e9s"), "caf\u00e9", "th\u00e9",
             utf16("un th\u00e9, deux th\u00e9s")),
            ("never from an odd byte", odd, "sad", "fun", odd),
            ("odd size", utf16("a sad") + b"\n", "sad", "fun", utf16("a fun") + b"\n"),
            ("across a block edge", utf16(pad + "sad sad"), "sad", "fun", utf16(pad + "fun fun")),
            ("across the bytes read ahead", utf16(sample_pad + "sad"), "sad", "fun",
             utf16(sample_pad + "fun")),
            ("longest word", utf16("w" * WORD_UNITS + "!"), "w" * WORD_UNITS, "W" * WORD_UNITS,
             utf16("W" * WORD_UNITS + "!")),
        ]

    def test_substitutions(self):
        self.assert_substitutions(self.cases())

    def test_words_that_do_not_fit_are_refused(self):
        self.write("in.txt", utf16("sad"))
        self.write(OUTPUT, OLD)
        too_long = "w" * (WORD_UNITS + 1)  # with the terminator, more bytes than the buffer holds
        cases = [(too_long, "x"), ("sad", too_long)]
        if not WINDOWS:  # the bytes given are not UTF-8
            cases.append((os.fsdecode(b"s\xe9"), "x"))
        for find, replace in cases:
            with self.subTest(find=find, replace=replace):
                self.assert_run(["in.txt", find, replace], lines(USAGE), 4, OLD)


class WindowsWordEncoding(Workdir):
    """On Windows both words take one encoding, chosen from the file's first bytes: UTF-8 where
    those are UTF-8 (with a mark, or valid and beyond ASCII), else the ANSI code page where it holds
    both words, else UTF-8."""

    def setUp(self):
        super().setUp()
        if not WINDOWS:
            self.skipTest("on Linux a word is the bytes given")

    def test_substitutions(self):
        cut = "x" * (SAMPLE_SIZE - 1) + "\u00e9 caf\u00e9"  # the bytes read ahead end inside an é
        cases = (
            ("UTF-8", "un caf\u00e9\r\n".encode(), "caf\u00e9", "tea", b"un tea\r\n"),
            ("UTF-8 with a mark", b"\xef\xbb\xbf" + "un caf\u00e9\r\n".encode(), "caf\u00e9", "tea",
             b"\xef\xbb\xbfun tea\r\n"),
            ("both words in UTF-8", "ville T\u014dky\u014d\r\n".encode(), "T\u014dky\u014d",
             "caf\u00e9", "ville caf\u00e9\r\n".encode()),
            ("code page text", b"un caf\xe9\r\n", "caf\u00e9", "th\u00e9", b"un th\xe9\r\n"),
            ("ASCII text, both in the code page", b"x\r\n", "x", "\u00e9", b"\xe9\r\n"),
            ("ASCII text, both in UTF-8", b"Tokyo\r\n", "Tokyo", "T\u014dky\u014d",
             "T\u014dky\u014d\r\n".encode()),
            ("UTF-8 cut where the bytes read ahead end", cut.encode(), "caf\u00e9", "tea",
             cut.replace("caf\u00e9", "tea").encode()),
        )
        self.assert_substitutions(cases)

    def test_limits_count_the_bytes_of_the_encoding_chosen(self):
        count = WORD_BYTES // 2 + 1  # fits in code page 1252, one byte each; not in UTF-8, two each
        word = "\u00e9" * count
        self.write(OUTPUT, OLD)
        self.write("in.txt", b"\xe9" * count)
        self.assert_run(["in.txt", word, "x"], b"", 0, b"x")
        self.write(OUTPUT, OLD)
        self.write("in.txt", word.encode())
        self.assert_run(["in.txt", word, "x"], lines(USAGE), 4, OLD)

    def test_cyrillic_code_page(self):
        if not has_locale("ru_RU.UTF-8"):
            self.skipTest("no ru_RU.UTF-8 locale here, from which Wine takes code page 1251")
        russian = {"LC_ALL": "ru_RU.UTF-8"}
        text = "\u0422\u0435\u043c\u043f\u0435\u0440\u0430\u0442\u0443\u0440\u0430 25\u00b0C, " \
               "\u041c\u043e\u0441\u043a\u0432\u0430"
        # In UTF-8 the second byte of every "а" is B0, which is "°" in code page 1251.
        self.write("deg.txt", text.encode())
        self.assert_run(["deg.txt", "\u00b0", "deg"], b"", 0,
                        text.replace("\u00b0", "deg").encode(), env=russian)
        self.write("cp.txt", text.encode("cp1251"))
        self.assert_run(["cp.txt", "\u041c\u043e\u0441\u043a\u0432\u0430", "Moscow"], b"", 0,
                        text.replace("\u041c\u043e\u0441\u043a\u0432\u0430", "Moscow")
                        .encode("cp1251"), env=russian)


def late(tail):
    """ASCII lines past the bytes the tool reads ahead, then `tail` (bytes)."""
    return (b"x" * 99 + b"\r\n") * (SAMPLE_SIZE // 101 + 50) + tail


# The bytes `cmd /u /c "echo sad day> u.txt"` writes: UTF-16 LE without a mark.
CMD_U_SAD_DAY = b"s\x00a\x00d\x00 \x00d\x00a\x00y\x00\r\x00\n\x00"
CMD_U_FUN_DAY = b"f\x00u\x00n\x00 \x00d\x00a\x00y\x00\r\x00\n\x00"


class TextKinds(Workdir):
    """Every kind of text comes out whole: each row names the rule it checks."""

    def test_substitutions(self):
        big_endian = lambda data: b"".join(data[i + 1:i + 2] + data[i:i + 1]
                                           for i in range(0, len(data), 2))
        sun = "\u65e5" * 14  # 14 units in UTF-16, 42 bytes in UTF-8
        self.assert_substitutions((
            ("a UTF-16 mark is not text: U+FEFF is not found in it", b"\xff\xfea\x00b\x00",
             "\ufeff", "X", b"\xff\xfea\x00b\x00"),
            ("a UTF-16 mark is not text, big-endian", b"\xfe\xff\x00a\x00b", "\ufeff", "X",
             b"\xfe\xff\x00a\x00b"),
            ("a UTF-16 mark is not text: a file of it alone keeps it", b"\xff\xfe", "\ufeff", "",
             b"\xff\xfe"),
            ("a UTF-16 mark is not text: no match starts in it", utf16("ab"), "\ufeffab", "X",
             utf16("ab")),
            ("U+FEFF after the mark is a letter", utf16("a\ufeffb"), "\ufeffb", "X", utf16("aX")),
            ("a UTF-8 mark is not text", b"\xef\xbb\xbfab", "\ufeff", "X", b"\xef\xbb\xbfab"),
            ("a word's limit in UTF-16 text counts its units", utf16("a " + sun + "!"), sun, "x",
             utf16("a x!")),
            ("a replacement's limit in UTF-16 text counts its units", utf16("a sad!"), "sad", sun,
             utf16("a " + sun + "!")),
            ("UTF-16 LE without a mark, as cmd /u writes it", CMD_U_SAD_DAY, "sad", "fun",
             CMD_U_FUN_DAY),
            ("UTF-16 BE without a mark", big_endian(CMD_U_SAD_DAY), "sad", "fun",
             big_endian(CMD_U_FUN_DAY)),
            ("UTF-16 without a mark: units whose bytes hold 0A or 0D are letters",
             "\u010a\u0a0d\u4e0a sad\r\n".encode("utf-16-le"), "sad", "fun",
             "\u010a\u0a0d\u4e0a fun\r\n".encode("utf-16-le")),
            ("not UTF-16 without a line end: bytes", b"s\x00a\x00d\x00", "sad", "fun",
             b"s\x00a\x00d\x00"),
            ("not UTF-16 with a unit 0000: bytes", b"sa\x00\x00\n\x00", "sa", "fun",
             lines(b"fun\x00\x00\n\x00")),
        ))

    def test_utf16_without_a_mark_keeps_the_byte_rule_for_words_it_cannot_hold(self):
        if WINDOWS:
            self.skipTest("on Windows every word can be given in UTF-16")
        # Units E973 0020 000A: UTF-16 by its look, but the word is no UTF-8.
        self.write("in.txt", b"s\xe9 \x00\n\x00")
        self.assert_run(["in.txt", os.fsdecode(b"s\xe9"), "X"], b"", 0, b"X \x00\n\x00")

    def test_utf8_is_told_from_the_first_byte_beyond_ascii(self):
        if not WINDOWS:
            self.skipTest("on Linux a word is the bytes given")
        self.assert_substitutions((
            ("UTF-8 past the bytes read ahead: the replacement in UTF-8",
             late("caf\u00e9 sad\r\n".encode()), "sad", "th\u00e9",
             late("caf\u00e9 th\u00e9\r\n".encode())),
            ("UTF-8 past the bytes read ahead: the word in UTF-8", late("caf\u00e9 sad\r\n".encode()),
             "caf\u00e9", "tea", late(b"tea sad\r\n")),
            ("code page text past the bytes read ahead", late(b"caf\xe9 sad\r\n"), "sad", "th\u00e9",
             late(b"caf\xe9 th\xe9\r\n")),
            ("ASCII to the end: the code page", late(b"sad\r\n"), "sad", "th\u00e9",
             late(b"th\xe9\r\n")),
        ))

    def test_8bit_text_takes_only_words_its_code_page_holds(self):
        if not WINDOWS:
            self.skipTest("on Linux a word is the bytes given")
        for name, data, find, replace in (
                ("replacement", b"Caf\xe9 sad\r\n", "sad", "\u041f\u043e\u043a\u0430"),
                ("word", b"Caf\xe9 sad\r\n", "Caf\u00e9", "\u041f\u043e\u043a\u0430"),
                ("past the bytes read ahead", late(b"caf\xe9 sad\r\n"), "sad", "\u65e5")):
            with self.subTest(name=name):
                self.write("in.txt", data)
                self.write(OUTPUT, OLD)
                self.assert_run(["in.txt", find, replace], lines(USAGE), 4, OLD)

    def test_8bit_text_takes_the_bytes_of_its_code_page(self):
        if not WINDOWS:
            self.skipTest("on Linux a word is the bytes given")
        if not has_locale("ru_RU.UTF-8"):
            self.skipTest("no ru_RU.UTF-8 locale here, from which Wine takes code page 1251")
        self.write("in.txt", b"Caf\xe9 sad\r\n")
        self.assert_run(["in.txt", "sad", "\u041f\u043e\u043a\u0430"], b"", 0,
                        b"Caf\xe9 " + "\u041f\u043e\u043a\u0430".encode("cp1251") + b"\r\n",
                        env={"LC_ALL": "ru_RU.UTF-8"})

    def serve(self, ending, data, *words):
        """Runs the tool on a named pipe that the pipe server feeds with `data` and then ends:
        `close` or `disconnect`. Gives what it printed and its status."""
        if not PIPE_SERVER:
            self.skipTest("named pipes are served by a Windows program")
        self.write("served.txt", data)
        tool = "Z:" + COMMAND[-1].replace("/", "\\")
        server = COMMAND[:-1] + [os.path.abspath(PIPE_SERVER)]
        return self.run_tool(ending, "served.txt", tool, "-", *words, command=server)

    def test_pipe_ends_when_its_writer_closes_or_disconnects(self):
        for ending in ("close", "disconnect"):
            with self.subTest(ending=ending):
                self.assertEqual(self.serve(ending, b"a sad pipe\r\n", "sad", "fun"), (b"", 0))
                self.assert_bytes(self.read(OUTPUT), b"a fun pipe\r\n")

    def test_pipe_keeps_the_rule_of_its_first_bytes(self):
        # A pipe cannot be read twice: past the bytes read ahead, the ASCII rule holds.
        self.assertEqual(self.serve("close", late("caf\u00e9 sad\r\n".encode()), "sad",
                                    "th\u00e9"), (b"", 0))
        self.assert_bytes(self.read(OUTPUT), late("caf\u00e9 ".encode() + b"th\xe9\r\n"))


class SameFile(Workdir):
    """The output is refused as the input by any name, link, drive letter or mount, and two
    different files are never taken for one."""

    def mount(self, target, *options):
        os.makedirs(target, exist_ok=True)
        mounted = subprocess.run(["mount"] + list(options) + [target], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount here: " + mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", target])

    def drive(self, target):
        """A Wine drive letter for a folder (Wine takes it from its prefix's dosdevices)."""
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            self.skipTest("no WINEPREFIX, whose drive letters the case would add to")
        for letter in "yxwvu":
            link = os.path.join(prefix, "dosdevices", letter + ":")
            if not os.path.lexists(link):
                os.symlink(target, link)
                self.addCleanup(os.remove, link)
                return letter.upper() + ":\\"
        self.skipTest("no free drive letter in the Wine prefix")

    def test_through_another_drive_letter(self):
        if not WINDOWS:
            self.skipTest("drive letters are a Windows thing")
        data = b"sad and sad\r\n"
        drive = self.drive(self.dir)
        self.write(OUTPUT, data)
        os.link(self.path(OUTPUT), self.path("hl.txt"))
        for name in ("hl.txt", OUTPUT):
            with self.subTest(name=name):
                self.assert_run([drive + name, "sad", "fun"], OUTPUT_NOT_CREATED, 2, data)
                self.assertEqual(self.read("hl.txt"), data)
        self.write("other.txt", b"so sad")
        self.assert_run([drive + "other.txt", "sad", "fun"], b"", 0, b"so fun")

    def test_through_a_bind_mount(self):
        data = b"sad and sad\r\n"
        view = self.path("view")
        self.mount(view, "--bind", self.dir)
        self.write(OUTPUT, data)
        os.link(self.path(OUTPUT), self.path("hl.txt"))
        for name in ("hl.txt", OUTPUT):
            with self.subTest(name=name):
                self.assert_run([os.path.join(view, name), "sad", "fun"], OUTPUT_NOT_CREATED, 2,
                                data)
                self.assertEqual(self.read("hl.txt"), data)

    def test_different_files_on_two_mounts_are_read(self):
        # Each the first file of a new tmpfs: the same inode number, on another device.
        here, there = self.path("here"), self.path("there")
        self.mount(here, "-t", "tmpfs", "-o", "size=1m", "tmpfs")
        self.mount(there, "-t", "tmpfs", "-o", "size=1m", "tmpfs")
        for folder, name, data in ((here, OUTPUT, OLD), (there, "in.txt", b"so sad")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        self.assert_run([os.path.join(there, "in.txt"), "sad", "fun"], b"", 0, b"so fun",
                        cwd=here)


class WindowsLongPaths(Workdir):
    def setUp(self):
        super().setUp()
        if not WINDOWS:
            self.skipTest("the 260-character limit is a Windows thing")

    def test_program_declares_itself_long_path_aware(self):
        with open(COMMAND[-1], "rb") as f:
            program = f.read()
        self.assertTrue(re.search(rb"<longPathAware[^>]*>\s*true\s*</longPathAware>", program),
                        "the program's manifest declares longPathAware true")

    def test_long_path_opens(self):
        folder = self.dir
        while len(folder) < 300:
            folder = os.path.join(folder, "a-folder-with-a-long-name-" + "x" * 24)
        os.makedirs(folder)
        name = os.path.join(folder, "in.txt")
        with open(name, "wb") as f:
            f.write(b"so sad")
        self.assert_run([name, "sad", "fun"], b"", 0, b"so fun")


def main():
    global COMMAND, PLATFORM, WINDOWS, BLOCK_SIZE, NATIVE_PEER, WORD_BYTES, WORD_UNITS, PIPE_SERVER
    global EMULATED
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--command", required=True, help="the Swaptext program to test")
    parser.add_argument("--emulator", action="append", default=[],
                        help="a program to run it with, such as wine (may repeat for its options)")
    parser.add_argument("--platform", choices=("linux", "windows"), default="linux")
    parser.add_argument("--block-size", type=int, required=True,
                        help="the bytes the build reads and writes at a time")
    parser.add_argument("--word-capacity", type=int, required=True,
                        help="the bytes of the buffer that holds a word and its terminator")
    parser.add_argument("--native-peer", help="a Linux build of the tool, run beside this one")
    parser.add_argument("--pipe-server", help="the Windows program that serves a file through a "
                        "named pipe (tests/e2e/pipe_server.cpp)")
    options, rest = parser.parse_known_args()
    COMMAND = options.emulator + [os.path.abspath(options.command)]
    EMULATED = bool(options.emulator)
    PLATFORM = options.platform
    WINDOWS = PLATFORM == "windows"
    BLOCK_SIZE = options.block_size
    NATIVE_PEER = options.native_peer
    WORD_BYTES = options.word_capacity - 1
    WORD_UNITS = options.word_capacity // 2 - 1
    PIPE_SERVER = options.pipe_server
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
