#!/usr/bin/env python3
"""The benchmark matrix: Swaptext's CPU time (user + system) on many words and files, for one
build or for two side by side, with the output through a link to /dev/null so that no disk and
no page cache of the output weighs in.

    matrix.py [--rounds N] [--mebibytes M] [--work DIR] [--only NAME,...] [--cpu K] [--utf16]
              TOOL [TOOL_B]

Each round runs every case once with each build, in turn (the first build changing from round to
round), so that a slower or faster spell of a shared machine falls on both alike. It prints each
case's CPU time per run (the median over the rounds) and, with two builds, B / A: the median of
the rounds' own ratios, with their lower and upper quartiles; below 1 is B faster. With --cpu,
every run is held to that one processor. The corpora are made once in DIR (make_corpus.py).
With --utf16, the same cases on the corpora as UTF-16 LE with a mark (FILE_utf16, made once).
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# name, file, ToFind, ToReplace. Words of 1, 2, 3, 5 and 12 bytes; replacements as long, shorter,
# longer and empty; common, rare and absent words; one line, dense runs, random bytes, logs.
CASES = [
    ("the", "english.txt", "the", "THE"),
    ("the-shorter", "english.txt", "the", "X"),
    ("the-longer", "english.txt", "the", "THOSE"),
    ("the-empty", "english.txt", "the", ""),
    ("e", "english.txt", "e", "E"),
    ("e-empty", "english.txt", "e", ""),
    ("e-longer", "english.txt", "e", "EE"),
    ("and", "english.txt", "and", "AND"),
    ("of", "english.txt", "of", "OF"),
    ("of-shorter", "english.txt", "of", "o"),
    ("he", "english.txt", "he", "HE"),
    ("to", "english.txt", "to", "TO"),
    ("in", "english.txt", "in", "IN"),
    ("ly", "english.txt", "ly", "LY"),
    ("qz", "english.txt", "qz", "QZ"),
    ("xqj", "english.txt", "xqj", "XQJ"),
    ("there", "english.txt", "there", "THERE"),
    ("there-shorter", "english.txt", "there", "here"),
    ("absent-12", "english.txt", "zyxwvutsrqpo", "Q"),
    ("weather-12", "english.txt", "weatherwoman", "WEATHERWOMAN"),
    ("one-line-the", "one_line.txt", "the", "THE"),
    ("one-line-e", "one_line.txt", "e", "E"),
    ("dense-aab", "dense.txt", "aab", "AAB"),
    ("dense-aab-shorter", "dense.txt", "aab", "X"),
    ("dense-a-longer", "dense.txt", "a", "bb"),
    ("dense-ab", "dense.txt", "ab", "BA"),
    ("random-the", "random.bin", "the", "THE"),
    ("random-ab-longer", "random.bin", "ab", "ABC"),
    ("logs-error", "logs.txt", "ERROR", "error"),
    ("logs-get-longer", "logs.txt", "GET", "POST"),
    ("logs-200-shorter", "logs.txt", "200", "OK"),
]


def cpu_seconds(command, cwd, cpu):
    """Runs a command; gives its user + system CPU time."""
    pin = (lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, preexec_fn=pin)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        sys.exit("%s failed with %d" % (" ".join(command), status))
    return usage.ru_utime + usage.ru_stime


def quantile(values, q):
    ordered = sorted(values)
    place = q * (len(ordered) - 1)
    low = int(place)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (place - low)


def median(values):
    return quantile(values, 0.5)


def utf16_corpus(work, file):
    """FILE as UTF-16 LE with its mark, cut to the same size, made once: its name."""
    name = os.path.splitext(file)[0] + "_utf16.txt"
    path = os.path.join(work, name)
    source = os.path.join(work, file)
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(source):
        with open(source, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(("\ufeff" + data.decode("latin-1")).encode("utf-16-le")[:len(data)])
    return name


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tools", nargs="+", metavar="TOOL")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--mebibytes", type=int, default=64)
    parser.add_argument("--work", default=os.path.join(HERE, "..", "build", "bench-matrix"))
    parser.add_argument("--only", help="case names, comma-separated")
    parser.add_argument("--cpu", type=int, help="the one processor to run on")
    parser.add_argument("--utf16", action="store_true", help="the corpora in UTF-16 LE")
    parser.add_argument("--null", default="/dev/null",
                        help="what tempfile.tmp links to; the tool locks it, so two matrices at once "
                             "each need their own (mknod NAME c 1 3 makes another null device)")
    options = parser.parse_args()
    tools = [os.path.abspath(t) for t in options.tools]
    if len(tools) > 2:
        sys.exit("one build, or two to compare")
    work = options.work
    size = options.mebibytes * 1024 * 1024
    if not os.path.exists(os.path.join(work, "logs.txt")) or \
            os.path.getsize(os.path.join(work, "english.txt")) != size:
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), work,
                        str(options.mebibytes)], check=True)
    output = os.path.join(work, "tempfile.tmp")
    if os.path.lexists(output):
        os.remove(output)
    os.symlink(options.null, output)
    cases = [c for c in CASES if not options.only or c[0] in options.only.split(",")]
    if options.utf16:
        cases = [(name, utf16_corpus(work, file), find, replace)
                 for name, file, find, replace in cases]
    times = {(c[0], t): [] for c in cases for t in range(len(tools))}
    for round_number in range(options.rounds + 1):  # the first round warms up
        for name, file, find, replace in cases:
            order = list(range(len(tools)))
            if round_number % 2 == 1:
                order.reverse()
            for t in order:
                seconds = cpu_seconds([tools[t], file, find, replace], work, options.cpu)
                if round_number > 0:
                    times[(name, t)].append(seconds)
    print("%-20s %-16s %9s" % ("case", "words", "A ms") +
          (" %9s %7s %15s" % ("B ms", "B / A", "quartiles") if len(tools) == 2 else ""))
    for name, file, find, replace in cases:
        a = times[(name, 0)]
        line = "%-20s %-16s %9.1f" % (name, find + "->" + (replace or '""'), median(a) * 1000)
        if len(tools) == 2:
            b = times[(name, 1)]
            ratios = sorted(y / x for x, y in zip(a, b))
            line += " %9.1f %7.3f %7.3f-%.3f" % (median(b) * 1000, median(ratios),
                                                  quantile(ratios, 0.25), quantile(ratios, 0.75))
        print(line)


if __name__ == "__main__":
    main()
