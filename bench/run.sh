#!/usr/bin/env bash
# Swaptext beside cat and sed on the same files, in one run: wall time and peak memory.
#
#   bench/run.sh [WORKDIR] [MEBIBYTES]
#
# Needs hyperfine and /usr/bin/time (Debian's hyperfine and time packages). Builds the release
# preset first. The corpora (an English-like text and the same text as one line) are made once in
# WORKDIR (default build/bench) and kept there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
size="${2:-256}"
tool="$root/build/release/Swaptext"

cmake --workflow --preset release >/dev/null
mkdir -p "$work"
if [[ ! -s "$work/english.txt" || $(stat -c %s "$work/english.txt") -ne $((size * 1024 * 1024)) ]]; then
  python3 "$root/bench/make_corpus.py" "$work" "$size"
fi
head -c 4096 "$work/english.txt" >"$work/small.txt"
cd "$work"

for corpus in english.txt one_line.txt; do
  hyperfine --style basic --warmup 2 --runs 10 --export-json "times_$corpus.json" \
    -n cat "cat $corpus > copy.txt" \
    -n swaptext "$tool $corpus the THE" \
    -n sed "sed s/the/THE/g $corpus > sed.txt"
done

peak() {  # peak resident memory of a command, in KiB
  /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1 || true
  cat peak.txt
}

echo
echo "== Ratios (mean wall time; lower is better for Swaptext) =="
python3 - "$work" <<'PY'
import json, sys, os
work = sys.argv[1]
for corpus in ("english.txt", "one_line.txt"):
    runs = {r["command"]: r["mean"] for r in json.load(open(os.path.join(work, f"times_{corpus}.json")))["results"]}
    print(f"{corpus}: swaptext {runs['swaptext']*1000:.0f} ms, cat {runs['cat']*1000:.0f} ms, "
          f"sed {runs['sed']*1000:.0f} ms; swaptext/cat {runs['swaptext']/runs['cat']:.2f}, "
          f"sed/swaptext {runs['sed']/runs['swaptext']:.1f}")
PY

echo
echo "== Peak resident memory (KiB) =="
echo "swaptext small.txt:    $(peak "$tool" small.txt the THE)"
echo "swaptext english.txt:  $(peak "$tool" english.txt the THE)"
echo "swaptext one_line.txt: $(peak "$tool" one_line.txt the THE)"
echo "sed one_line.txt:      $(peak sed s/the/THE/g one_line.txt)"
if command -v perl >/dev/null; then
  echo "perl one_line.txt:     $(peak perl -pe s/the/THE/g one_line.txt)"
fi
rm -f copy.txt sed.txt tempfile.tmp peak.txt
