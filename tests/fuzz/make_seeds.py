#!/usr/bin/env python3
"""Writes the fuzz seeds whose inputs switch between stretches dense with possible starts and
sparse ones, window by window and segment by segment (64 and 2048 bytes), long enough for the
tool's own block size to see whole segments of both kinds:

    make_seeds.py DIR
"""
import os
import random
import sys


def seed(find, replace, text, crlf=False):
    head = bytes([len(find) - 1, len(replace) | (0x80 if crlf else 0)])
    return head + find + replace + text


def stretches(rng, find, size):
    dense, sparse = find[:1] * 3 + find + find[:-1], b"a quiet line. "
    text = bytearray()
    while len(text) < size:
        kind, width = rng.choice([(dense, 64), (sparse, 64), (dense, 2048), (sparse, 2048)])
        piece = (kind * (width // len(kind) + 1))[:width]
        text += piece[: rng.randint(width // 2, width)]
    return bytes(text[:size])


def main():
    out = sys.argv[1]
    rng = random.Random(7)
    words = [(b"ab", b"XY"), (b"aab", b"Q"), (b"the", b"THE"), (b"a", b"bb"), (b"aaab", b"")]
    for find, replace in words:
        name = "stretches_" + find.decode() + "_" + (replace.decode() or "deleted")
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed(find, replace, stretches(rng, find, 12000), crlf=find == b"the"))


if __name__ == "__main__":
    main()
