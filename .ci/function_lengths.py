#!/usr/bin/env python3
"""Lists the functions of C++ sources longer than LIMIT lines, counted from the first line of the
name to the closing brace, and the longest one's length.

    function_lengths.py LIMIT FILE...

A function is a brace at namespace or class level whose head ends in a parameter list (with
`const`, `noexcept` or a trailing return type); braces inside it (lambdas, blocks, initializers)
count towards it. Comments and literals are left out first. Exits 1 where one is longer.
"""
import re
import sys

HEAD_OF_FUNCTION = re.compile(r"\)\s*(const|noexcept|->[^{;]*)?\s*$")
CONTROL = re.compile(r"^\s*(if|for|while|switch|catch)\b")


def without_comments(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", text)


def functions(text):
    """(first line, last line) of each function."""
    open_braces = []  # (is a function, its first line)
    line = 1
    head_from = 0
    for at, c in enumerate(text):
        if c == "\n":
            line += 1
        elif c == "{":
            head = text[head_from:at].strip()
            in_function = any(is_function for is_function, _ in open_braces)
            last_line = head.split("\n")[-1] if head else ""
            is_function = (not in_function and HEAD_OF_FUNCTION.search(head) is not None and
                           not CONTROL.match(last_line))
            open_braces.append((is_function, line - head.count("\n")))
            head_from = at + 1
        elif c == "}":
            if open_braces:
                is_function, first = open_braces.pop()
                if is_function:
                    yield first, line
            head_from = at + 1
        elif c == ";":
            head_from = at + 1


def main():
    limit = int(sys.argv[1])
    longest = 0
    over = False
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")
        for first, last in functions(without_comments(text)):
            length = last - first + 1
            longest = max(longest, length)
            if length > limit:
                over = True
                print(f"{path}:{first}: {length} lines: {lines[first - 1].strip()}")
    print(f"longest: {longest} lines")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
