#!/usr/bin/env bash
# Swaptext beside a plain copy (dd), cat and sed on the same files, in one run: wall time and
# peak memory. See bench/README.md.
#
#   bench/run.sh [WORKDIR] [MEBIBYTES]
#
# Needs hyperfine and /usr/bin/time (Debian's hyperfine and time packages). Builds the release
# preset first, and the Windows program in WORKDIR/win32 where Wine and the cross compiler are
# there. The corpora are made once in WORKDIR (default build/bench) and kept there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
size="${2:-256}"
tool="$root/build/release/Swaptext"
runs=10

cmake --workflow --preset release >/dev/null
mkdir -p "$work"
if [[ ! -s "$work/dense.txt" || $(stat -c %s "$work/english.txt") -ne $((size * 1024 * 1024)) ]]; then
  python3 "$root/bench/make_corpus.py" "$work" "$size"
fi
head -c 4096 "$work/english.txt" >"$work/small.txt"
cd "$work"

# Each run removes its old output first, so that no run waits on the write-back of the last.
clean='rm -f tempfile.tmp copy.txt sed.txt'
compare() {  # NAME FILE FIND REPLACE: Swaptext beside dd, cat and sed
  hyperfine --style basic --warmup 2 --runs "$runs" --prepare "$clean" --export-json "times_$1.json" \
    -n dd "dd if=$2 of=copy.txt bs=512K status=none" \
    -n cat "cat $2 > copy.txt" \
    -n swaptext "$tool $2 $3 $4" \
    -n sed "sed s/$3/$4/g $2 > sed.txt" >/dev/null
}
compare english english.txt the THE
compare one_line one_line.txt the THE
compare common_letter english.txt e E
compare dense dense.txt aab AAB
compare absent english.txt zyxwvutsrqpo Q
# The cost of an output that exists: emptied at open and, on ext4, written back at close.
hyperfine --style basic --warmup 2 --runs "$runs" --export-json times_overwrite.json \
  -n new --prepare "$clean" "$tool english.txt the THE" \
  -n overwrite --prepare "$clean; cp english.txt tempfile.tmp" "$tool english.txt the THE" >/dev/null

windows=""
if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null &&
   (cd "$root" && cmake --preset win32 -B "$work/win32" -DBUILD_TESTING=OFF >/dev/null 2>&1) &&
   cmake --build "$work/win32" --target Swaptext >/dev/null 2>&1; then
  export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
  wineboot >/dev/null 2>&1 || true
  python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(d.replace(b'\n', b'\r\n')[:len(d)])" \
    english.txt english_crlf.txt
  hyperfine --style basic --warmup 2 --runs "$runs" --prepare "$clean" --export-json times_windows.json \
    -n copy "wine cmd /c copy english_crlf.txt copy.txt" \
    -n swaptext "wine $work/win32/Swaptext.exe english_crlf.txt the THE" >/dev/null
  windows=times_windows.json
fi

peak() {  # peak resident memory of a command, in KiB
  /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1 || true
  cat peak.txt
}

echo "== Wall time: median (min-max) of $runs runs, and ratios of the medians =="
python3 - "$windows" <<'PY'
import json, sys
def table(name):
    results = json.load(open(f"times_{name}.json"))["results"]
    return {r["command"]: r for r in results}
def show(r):
    return f"{r['median']*1000:.0f} ms ({r['min']*1000:.0f}-{r['max']*1000:.0f})"
for name, words in (("english", "the THE"), ("one_line", "the THE"), ("common_letter", "e E"),
                    ("dense", "aab AAB"), ("absent", "zyxwvutsrqpo Q")):
    t = table(name)
    s, dd, sed = t["swaptext"], t["dd"], t["sed"]
    print(f"{name} ({words}): swaptext {show(s)}, dd {show(dd)}, cat {show(t['cat'])}, "
          f"sed {show(sed)}; swaptext/dd {s['median']/dd['median']:.2f}, "
          f"sed/swaptext {sed['median']/s['median']:.1f}")
t = table("overwrite")
print(f"overwrite: new output {show(t['new'])}, existing output {show(t['overwrite'])}; "
      f"{(t['overwrite']['median']-t['new']['median'])*1000:.0f} ms more")
if sys.argv[1]:
    t = table("windows")
    print(f"windows under wine (CR LF text, the THE): Swaptext.exe {show(t['swaptext'])}, "
          f"cmd /c copy {show(t['copy'])}; ratio {t['swaptext']['median']/t['copy']['median']:.2f}")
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
