#!/usr/bin/env bash
# Swaptext beside a plain copy (dd), cat and sed on the same files, in one run: wall time and
# peak memory. See bench/README.md.
#
#   [SWAPTEXT_WIDEST_ISA=LEVEL] bench/run.sh [WORKDIR] [MEBIBYTES]
#
# SWAPTEXT_WIDEST_ISA (portable, sse2, avx2, avx512bw, avx512vbmi) measures a build that chooses
# no wider level of kernels, built in build/release-LEVEL: a level's real speed on a processor
# that has wider ones.
#
# Needs python3 and /usr/bin/time (Debian's time package). Builds the release preset first, and
# the Windows programs in WORKDIR/win32 and WORKDIR/win64 where Wine and the cross compilers are
# there. The corpora are made once in WORKDIR (default build/bench) and kept there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
size="${2:-256}"
runs=15  # the median of 15 interleaved rounds

if [[ -n "${SWAPTEXT_WIDEST_ISA:-}" ]]; then
  build="$root/build/release-$SWAPTEXT_WIDEST_ISA"
  (cd "$root" && cmake --preset release -B "$build" -DSWAPTEXT_WIDEST_ISA="$SWAPTEXT_WIDEST_ISA" >/dev/null)
  cmake --build "$build" --parallel >/dev/null
else
  build="$root/build/release"
  cmake --workflow --preset release >/dev/null
fi
tool="$build/Swaptext"
mkdir -p "$work"
if [[ ! -s "$work/dense.txt" || $(stat -c %s "$work/english.txt") -ne $((size * 1024 * 1024)) ]]; then
  python3 "$root/bench/make_corpus.py" "$work" "$size"
fi
head -c 4096 "$work/english.txt" >"$work/small.txt"
cd "$work"

# Each run removes its old output and waits for the disk first, so that no run pays for the
# write-back of another.
clean='rm -f tempfile.tmp copy.txt sed.txt; sync'
pair() { python3 "$root/bench/pair.py" "$@"; }
compare() {  # NAME FILE FIND REPLACE: Swaptext beside dd, round by round; cat and sed fewer times
  pair "times_$1.json" "$runs" 2 "$clean" \
    "dd=dd if=$2 of=copy.txt bs=512K status=none" \
    "swaptext=$tool $2 $3 $4"
  pair "others_$1.json" 3 1 "$clean" \
    "dd=dd if=$2 of=copy.txt bs=512K status=none" \
    "cat=cat $2 > copy.txt" \
    "sed=sed s/$3/$4/g $2 > sed.txt"
}
compare english english.txt the THE
compare one_line one_line.txt the THE
compare common_letter english.txt e E
compare dense dense.txt aab AAB
compare absent english.txt zyxwvutsrqpo Q
# The cost of an output that exists: emptied at open and, on ext4, written back at close.
pair times_overwrite.json "$runs" 2 "$clean" \
  "new=$tool english.txt the THE" \
  "overwrite=cp english.txt tempfile.tmp; sync ::: $tool english.txt the THE"

# Swaptext.exe beside a plain copy program built for Windows (bench/copy.c) of the same width,
# both under Wine, on text with CR LF line ends and with lone new-lines (git checkouts, files
# from other systems): the 32-bit build (win32) and the 64-bit one (win64), each with the Wine
# loader its tests take (the 64-bit one's own), case by case in turn.
windows_build() {  # PRESET TRIPLET: the program and copy.exe in WORKDIR/PRESET, where they build
  command -v "$2-g++-posix" >/dev/null &&
    (cd "$root" && cmake --preset "$1" -B "$work/$1" -DBUILD_TESTING=OFF >/dev/null 2>&1) &&
    cmake --build "$work/$1" --target Swaptext >/dev/null 2>&1 &&
    "$2-gcc" -O2 -o "$work/$1/copy.exe" "$root/bench/copy.c" &&
    [[ -n "$(windows_loader "$1")" ]]
}
windows_loader() {  # PRESET
  sed -n 's/^SWAPTEXT_WINE:FILEPATH=//p' "$work/$1/CMakeCache.txt"
}
windows=()
if command -v wine >/dev/null; then
  windows_build win32 i686-w64-mingw32 && windows+=(win32)
  windows_build win64 x86_64-w64-mingw32 && windows+=(win64)
fi
if ((${#windows[@]})); then
  export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
  wineboot >/dev/null 2>&1 || true
  python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(d.replace(b'\n', b'\r\n')[:len(d)])" \
    english.txt english_crlf.txt
  python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(d.replace(b'\n', b'\r\n')[:len(d)])" \
    dense.txt dense_crlf.txt
  windows_pair() {  # NAME FILE FIND REPLACE, for each build
    local preset loader
    for preset in "${windows[@]}"; do
      loader="$(windows_loader "$preset")"
      pair "times_${preset}_$1.json" "$runs" 2 "$clean" \
        "copy=$loader $work/$preset/copy.exe $2 copy.txt" \
        "swaptext=$loader $work/$preset/Swaptext.exe $2 $3 $4"
    done
  }
  windows_pair crlf english_crlf.txt the THE
  windows_pair lf english.txt the THE
  windows_pair absent english_crlf.txt zyxwvutsrqpo Q
  windows_pair dense dense_crlf.txt aab AAB
fi

echo "== Wall and CPU time (user + system): median (min-max) of $runs rounds; Swaptext / dd: median (min-max) of each round's ratio =="
python3 - "${windows[@]}" <<'PY'
import json, sys
def table(name):
    return json.load(open(f"times_{name}.json"))
def show(r):
    return f"{r['median']*1000:.0f} ms ({r['min']*1000:.0f}-{r['max']*1000:.0f})"
def ratio(r):
    return f"{r['ratio_median']:.2f} ({r['ratio_min']:.2f}-{r['ratio_max']:.2f})"
for name, words in (("english", "the THE"), ("one_line", "the THE"), ("common_letter", "e E"),
                    ("dense", "aab AAB"), ("absent", "zyxwvutsrqpo Q")):
    t, o = table(name), json.load(open(f"others_{name}.json"))
    s, sed = t["swaptext"], o["sed"]
    print(f"{name} ({words}): swaptext {show(s)}, dd {show(t['dd'])}; swaptext/dd {ratio(s)}; "
          f"CPU swaptext {show(s['cpu'])}, dd {show(t['dd']['cpu'])}, swaptext/dd "
          f"{ratio(s['cpu'])}; 3 rounds: cat/dd {o['cat']['ratio_median']:.2f}, sed {show(sed)}, "
          f"sed/swaptext {sed['median']/s['median']:.1f}")
t = table("overwrite")
extra = t["overwrite"]["median"] - t["new"]["median"]
print(f"overwrite: new output {show(t['new'])}, existing output {show(t['overwrite'])}; "
      f"{extra*1000:.0f} ms more")
for preset in sys.argv[1:]:
    for name, what in (("crlf", "CR LF text, the THE"), ("lf", "lone new-lines, the THE"),
                       ("absent", "CR LF text, zyxwvutsrqpo Q"), ("dense", "dense, aab AAB")):
        t = table(f"{preset}_{name}")
        s, c = t["swaptext"], t["copy"]
        print(f"{preset} under wine ({what}): CPU Swaptext.exe {show(s['cpu'])}, copy.exe "
              f"{show(c['cpu'])}, ratio {ratio(s['cpu'])}; wall {show(s)} / {show(c)}, "
              f"ratio {ratio(s)}")
PY

peak() {  # peak resident memory of a command, in KiB
  /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1 || true
  cat peak.txt
}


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
