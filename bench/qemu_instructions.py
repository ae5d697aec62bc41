#!/usr/bin/env python3
"""Instructions a build of Swaptext retires per input byte, counted under qemu's user-mode
emulator, for a processor this machine cannot time (a 64-bit ARM build, say):

    qemu_instructions.py [--qemu PROGRAM] TOOL INPUT ToFind ToReplace

qemu's log of each translated block (in_asm) and of each block it runs (exec, with nochain so
that no run of chained blocks goes unlogged) gives the count: each run of a block adds the
instructions it was translated with. The whole run counts, its start and end too; over an input
of a few MiB they are a few in ten thousand. The log goes through a pipe, never to disk.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

TRANSLATED = re.compile(r"^0x([0-9a-f]+):\s")
RAN = re.compile(r"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")


def count(qemu, command, cwd):
    """Runs the command under qemu; gives the instructions of every block it ran."""
    with tempfile.TemporaryDirectory() as scratch:
        pipe = os.path.join(scratch, "log")
        os.mkfifo(pipe)
        process = subprocess.Popen([qemu, "-d", "in_asm,exec,nochain", "-D", pipe] + command,
                                   cwd=cwd, stdout=subprocess.DEVNULL)
        sizes = {}  # a block's first address: its instructions, as last translated
        block = None
        total = 0
        with open(pipe, "r", errors="replace") as log:
            for line in log:
                if line.startswith("IN:"):
                    block = None
                    continue
                translated = TRANSLATED.match(line)
                if translated:
                    if block is None:
                        block = int(translated.group(1), 16)
                        sizes[block] = 0
                    sizes[block] += 1
                    continue
                ran = RAN.match(line)
                if ran:
                    block = None
                    total += sizes.get(int(ran.group(1), 16), 0)
        if process.wait() != 0:
            sys.exit("%s failed" % " ".join(command))
        return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--qemu", default="qemu-aarch64-static")
    parser.add_argument("tool")
    parser.add_argument("input")
    parser.add_argument("find")
    parser.add_argument("replace")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        total = count(args.qemu, [os.path.abspath(args.tool), os.path.abspath(args.input),
                                  args.find, args.replace], work)
    size = os.path.getsize(args.input)
    print("%d instructions, %.3f per input byte" % (total, total / size))


if __name__ == "__main__":
    main()
