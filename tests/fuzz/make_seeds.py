#!/usr/bin/env python3
"""Writes the fuzz seeds whose inputs switch between stretches dense with possible starts and
sparse ones, window by window and segment by segment (64 and 2048 bytes), long enough for the
tool's own block size to see whole segments of both kinds; and the seeds of the big-text target
(big_text_fuzz.cpp), each a pattern to be repeated to megabytes with a few bytes changed:

    make_seeds.py DIR BIG_TEXT_DIR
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


def big_text(find, replace, pattern, size, changes=(), crlf=False, utf16=False):
    unit = 2 if utf16 else 1  # the words' lengths count UTF-16 units
    head = bytes([2 if utf16 else 1 if crlf else 0, len(find) // unit - 1, len(replace) // unit])
    head += size.to_bytes(3, "little")
    head += bytes([len(pattern) - 1])
    return head + find + replace + pattern + b"".join(
        place.to_bytes(3, "little") + bytes([byte]) for place, byte in changes)


def write_big_texts(out):
    english = b"the quick brown fox jumps over the lazy dog; then they rest.\n"
    mib = 1 << 20
    seeds = {
        "the": big_text(b"the", b"THE", english, 4 * mib - 123),
        "the_crlf": big_text(b"the", b"THE", english.replace(b"\n", b"\r\n"), 3 * mib + 7,
                             crlf=True),
        "the_lone_new_lines": big_text(b"the", b"THE", english, 2 * mib + 1, crlf=True),
        "e": big_text(b"e", b"E", english, 4 * mib),
        "absent": big_text(b"weatherwoman", b"x", english, 4 * mib - 5,
                           changes=[(3 * mib + 1, ord("w")), (4 * mib, ord("w"))]),
        "dense_aab": big_text(b"aab", b"Q", b"aaaab", 3 * mib + 3),
        "dense_ab": big_text(b"ab", b"XY", b"ab", 2 * mib, changes=[((k * 524287) % (2 * mib), 0x61)
                                                                  for k in range(1, 9)]),
        "sparse_then_dense": big_text(b"aab", b"", b"a quiet line. ", 4 * mib,
                                      changes=[(k * 4096 + 3 * mib, ord("b")) for k in range(40)]),
    }
    u16 = lambda text: text.decode().encode("utf-16-le")
    seeds.update({
        "utf16_the": big_text(u16(b"the"), u16(b"THE"), u16(english), 4 * mib - 122, utf16=True),
        "utf16_the_x": big_text(u16(b"the"), u16(b"x"), u16(english), 4 * mib + 1, utf16=True),
        "utf16_absent": big_text(u16(b"weatherwoman"), u16(b"x"), u16(english), 4 * mib,
                                 changes=[(3 * mib + 2, ord("w"))], utf16=True),
        "utf16_dense_aab": big_text(u16(b"aab"), u16(b"AAB"), u16(b"aaaab"), 3 * mib + 6,
                                    utf16=True),
    })
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def main():
    out = sys.argv[1]
    write_big_texts(sys.argv[2])
    rng = random.Random(7)
    words = [(b"ab", b"XY"), (b"aab", b"Q"), (b"the", b"THE"), (b"a", b"bb"), (b"aaab", b"")]
    for find, replace in words:
        name = "stretches_" + find.decode() + "_" + (replace.decode() or "deleted")
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed(find, replace, stretches(rng, find, 12000), crlf=find == b"the"))


if __name__ == "__main__":
    main()
