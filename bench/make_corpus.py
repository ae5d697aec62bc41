#!/usr/bin/env python3
"""Writes an English-like text of a given size, the same text as one single line, a text
where the word may start almost everywhere (runs of 'a' with a 'b' after each), random bytes,
and web-server log lines.

    make_corpus.py DIR [MEBIBYTES]
        ->  DIR/english.txt, DIR/one_line.txt, DIR/dense.txt, DIR/random.bin, DIR/logs.txt
"""

import os
import random
import sys

# The most common English words with their approximate share of running text (per thousand
# words); the rest of the text is made of invented words whose letters follow English letter
# frequencies, so that 't' and 'the' come about as often as in prose.
COMMON = {
    "the": 62, "of": 29, "and": 27, "to": 24, "a": 21, "in": 18, "is": 10, "that": 10,
    "it": 9, "was": 9, "for": 8, "on": 7, "with": 6, "as": 6, "he": 6, "his": 5, "be": 5,
    "at": 5, "by": 5, "this": 5, "had": 4, "not": 4, "are": 4, "but": 4, "from": 4, "or": 4,
    "have": 4, "they": 3, "which": 3, "there": 3, "their": 3, "them": 2, "then": 2, "other": 2,
    "these": 2, "theme": 1, "breathe": 1, "weather": 1, "mother": 1, "little": 1, "better": 1,
}
LETTERS = "etaoinshrdlcumwfgypbvkjxqz"
LETTER_WEIGHTS = [127, 91, 82, 75, 70, 67, 63, 61, 60, 43, 40, 28, 28, 24, 24, 22, 20, 20, 19,
                  15, 10, 8, 2, 2, 1, 1]


def make_words(rng):
    words = list(COMMON)
    weights = [COMMON[w] for w in words]
    invented = ["".join(rng.choices(LETTERS, LETTER_WEIGHTS, k=rng.randint(2, 10)))
                for _ in range(20000)]
    share = 1000 - sum(weights)
    return words + invented, weights + [share / len(invented)] * len(invented)


def make_dense(rng, size):
    # 4 MiB of runs of 1 to 30 'a', each closed by a 'b', repeated: every 'aa' may start "aab".
    chunk = bytearray()
    while len(chunk) < 4 * 1024 * 1024:
        chunk += b"a" * rng.randint(1, 30) + b"b"
    return (bytes(chunk) * (size // len(chunk) + 1))[:size]


def make_logs(rng, size):
    # 4 MiB of access-log lines, repeated: digits, a few words, status codes.
    paths = ["/", "/index.html", "/api/items", "/static/app.js", "/login", "/search?q=the"]
    methods = ["GET"] * 8 + ["POST", "HEAD"]
    chunk = bytearray()
    while len(chunk) < 4 * 1024 * 1024:
        chunk += ("10.%d.%d.%d - - [21/Dec/2026:10:%02d:%02d +0000] \"%s %s HTTP/1.1\" %s %d "
                  "%s\n" % (rng.randrange(256), rng.randrange(256), rng.randrange(256),
                             rng.randrange(60), rng.randrange(60), rng.choice(methods),
                             rng.choice(paths), rng.choice(["200"] * 12 + ["304", "404", "500"]),
                             rng.randrange(100000),
                             rng.choice(["-", "ERROR upstream timed out", "WARN slow"]))).encode()
    return (bytes(chunk) * (size // len(chunk) + 1))[:size]


def main():
    out_dir = sys.argv[1]
    size = int(sys.argv[2] if len(sys.argv) > 2 else 256) * 1024 * 1024
    rng = random.Random(1)
    words, weights = make_words(rng)
    # Build 4 MiB of sentences and repeat it with varying line breaks: fast, and not periodic
    # at any short distance.
    lines = []
    length = 0
    while length < 4 * 1024 * 1024:
        sentence = " ".join(rng.choices(words, weights, k=rng.randint(6, 18)))
        line = sentence[0].upper() + sentence[1:] + ".\n"
        lines.append(line)
        length += len(line)
    chunk = "".join(lines).encode()
    os.makedirs(out_dir, exist_ok=True)
    english = os.path.join(out_dir, "english.txt")
    one_line = os.path.join(out_dir, "one_line.txt")
    with open(english, "wb") as f:
        written = 0
        while written < size:
            piece = chunk[: size - written]
            f.write(piece)
            written += len(piece)
    with open(os.path.join(out_dir, "dense.txt"), "wb") as f:
        f.write(make_dense(rng, size))
    with open(os.path.join(out_dir, "random.bin"), "wb") as f:
        block = rng.randbytes(4 * 1024 * 1024)
        f.write((block * (size // len(block) + 1))[:size])
    with open(os.path.join(out_dir, "logs.txt"), "wb") as f:
        f.write(make_logs(rng, size))
    with open(english, "rb") as src, open(one_line, "wb") as dst:
        while True:
            piece = src.read(1 << 20)
            if not piece:
                break
            dst.write(piece.replace(b"\n", b" "))


if __name__ == "__main__":
    main()
