#!/usr/bin/env bash
# Swaptext beside a plain copy (dd), cat and sed on the same files, in one run: CPU time and peak
# memory, printed as Markdown tables to paste into README.md and CONTRIBUTING.md. See
# bench/README.md.
#
#   [SWAPTEXT_WIDEST_ISA=LEVEL] [taskset -c K] bench/run.sh [WORKDIR] [MEBIBYTES]
#
# SWAPTEXT_WIDEST_ISA (portable, sse2, avx2, avx512bw, avx512vbmi, neon) measures a build that chooses
# no wider level of kernels, built in build/release-LEVEL: a level's real speed on a processor
# that has wider ones. The table also has the build with no vector kernels (build/release-portable,
# the only kernels on ARM and IBM Z) and UTF-16 text, and says where Swaptext takes longer than
# the copy. taskset holds every run to one processor, which a shared machine disturbs less.
#
# Needs python3 and /usr/bin/time (Debian's time package). Builds the release preset first, and
# the Windows programs in WORKDIR/win32 and WORKDIR/win64 where Wine and the cross compilers are
# there. The corpora are made once in WORKDIR (default build/bench) and kept there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build/bench}"
size="${2:-256}"
runs=15  # the median of 15 interleaved rounds

command_line="bench/run.sh${1:+ $1}${2:+ $2}"
capped() {  # LEVEL: the release build that chooses no wider level than LEVEL
  local build="$root/build/release-$1"
  (cd "$root" && cmake --preset release -B "$build" -DSWAPTEXT_WIDEST_ISA="$1" >/dev/null)
  cmake --build "$build" --parallel 4 >/dev/null
  echo "$build/Swaptext"
}
if [[ -n "${SWAPTEXT_WIDEST_ISA:-}" ]]; then
  tool="$(capped "$SWAPTEXT_WIDEST_ISA")"
  command_line="SWAPTEXT_WIDEST_ISA=$SWAPTEXT_WIDEST_ISA $command_line"
else
  cmake --workflow --preset release >/dev/null
  tool="$root/build/release/Swaptext"
fi
portable="$(capped portable)"
mkdir -p "$work"
if [[ ! -s "$work/dense.txt" || $(stat -c %s "$work/english.txt") -ne $((size * 1024 * 1024)) ]]; then
  python3 "$root/bench/make_corpus.py" "$work" "$size"
fi
head -c 4096 "$work/english.txt" >"$work/small.txt"
cd "$work"
for text in english dense; do
  if [[ ! -s ${text}_utf16.txt || ${text}_utf16.txt -ot $text.txt ]]; then
    # The text as UTF-16 LE with its mark, cut to the same size.
    python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(('\ufeff' + d.decode('latin-1')).encode('utf-16-le')[:len(d)])" \
      $text.txt ${text}_utf16.txt
  fi
done


# Each run removes its old output and waits for the disk first, so that no run pays for the
# write-back of another.
clean='rm -f tempfile.tmp copy.txt sed.txt; sync'
pair() { python3 "$root/bench/pair.py" "$@"; }
beside_dd() {  # NAME TOOL FILE FIND REPLACE: Swaptext beside dd, round by round
  pair "times_$1.json" "$runs" 2 "$clean" \
    "dd=dd if=$3 of=copy.txt bs=512K status=none" \
    "swaptext=$2 $3 $4 $5"
}
compare() {  # NAME FILE FIND REPLACE: beside dd; cat and sed fewer times
  beside_dd "$1" "$tool" "$2" "$3" "$4"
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
beside_dd utf16 "$tool" english_utf16.txt the THE
beside_dd utf16_absent "$tool" english_utf16.txt zyxwvutsrqpo Q
beside_dd utf16_dense "$tool" dense_utf16.txt aab AAB
beside_dd portable "$portable" english.txt the THE
# The cost of an output that exists: emptied at open and, on ext4, written back at close.
pair times_overwrite.json "$runs" 2 "$clean" \
  "new=$tool english.txt the THE" \
  "overwrite=cp english.txt tempfile.tmp; sync ::: $tool english.txt the THE"

# Swaptext.exe beside a plain copy program built for Windows (bench/copy.c) of the same width,
# both under Wine, on text with CR LF line ends and with lone new-lines (git checkouts, files
# from other systems): the 32-bit build (win32) and the 64-bit one (win64), each with the Wine
# loader its tests take (the 64-bit one's own), case by case in turn.
# A build takes part where it builds and its Wine runs it: copy.exe with no file names says 2.
windows_build() {  # PRESET TRIPLET: the program and copy.exe in WORKDIR/PRESET
  command -v "$2-g++-posix" >/dev/null &&
    (cd "$root" && cmake --preset "$1" -B "$work/$1" -DBUILD_TESTING=OFF >/dev/null 2>&1) &&
    cmake --build "$work/$1" --target Swaptext >/dev/null 2>&1 &&
    "$2-gcc" -O2 -o "$work/$1/copy.exe" "$root/bench/copy.c" &&
    [[ -n "$(windows_loader "$1")" ]] &&
    { "$(windows_loader "$1")" "$work/$1/copy.exe" >/dev/null 2>&1; (($? == 2)); }
}
windows_loader() {  # PRESET
  sed -n 's/^SWAPTEXT_WINE:FILEPATH=//p' "$work/$1/CMakeCache.txt"
}
windows=()
if command -v wine >/dev/null; then
  export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
  wineboot >/dev/null 2>&1 || true
  windows_build win32 i686-w64-mingw32 && windows+=(win32)
  windows_build win64 x86_64-w64-mingw32 && windows+=(win64)
fi
if ((${#windows[@]})); then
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
  windows_pair utf16 english_utf16.txt the THE
  windows_pair utf16_absent english_utf16.txt zyxwvutsrqpo Q
fi

python3 - "$command_line" "${SWAPTEXT_WIDEST_ISA:-}" "$size" "$runs" "${windows[@]}" <<'PY' >summary.md
import datetime, json, os, subprocess, sys
command_line, capped, size, runs = sys.argv[1:5]
windows = sys.argv[5:]
cpus = sorted(os.sched_getaffinity(0))
if len(cpus) == 1:  # after the setting of the level, which taskset passes on
    setting, _, rest = command_line.rpartition("bench/run.sh")
    command_line = f"{setting}taskset -c {cpus[0]} bench/run.sh{rest}"
info = open("/proc/cpuinfo").read()
model = next((l.split(":", 1)[1].strip() for l in info.splitlines() if l.startswith("model name")),
             os.uname().machine)
flags = set(next((l.split(":", 1)[1].split() for l in info.splitlines() if l.startswith("flags")), []))
names = {"avx512vbmi": "AVX-512 VBMI", "avx512bw": "AVX-512 BW", "avx2": "AVX2", "sse2": "SSE2",
         "portable": "no vector"}
has = next((level for level in ("avx512vbmi", "avx512bw", "avx2", "sse2") if level in flags),
           "portable")
level = capped or has
kernels = (f"with {names[has]}, held to the {names[level]} kernels" if capped
           else f"{names[level]} kernels")
disk = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", "."], capture_output=True,
                      text=True).stdout.strip() or "a disk"
def ms(seconds):
    return f"{seconds * 1000:.0f} ms" if seconds < 1 else f"{seconds:.1f} s"
def ratio(r):
    return f"{r['ratio_median']:.2f} ({r['ratio_min']:.2f}–{r['ratio_max']:.2f})"
rows = [("english", "English-like text, `the` → `THE`"),
        ("one_line", "the same as one line, `the` → `THE`"),
        ("common_letter", "English-like text, `e` → `E`"),
        ("absent", "English-like text, a 12-letter word that never occurs"),
        ("dense", "runs of `a` closed by `b`, `aab` → `AAB`"),
        ("utf16", "English-like text in UTF-16, `the` → `THE`"),
        ("utf16_absent", "the same in UTF-16, a 12-letter word that never occurs"),
        ("utf16_dense", "runs of `a` closed by `b` in UTF-16, `aab` → `AAB`"),
        ("portable", "English-like text, `the` → `THE`, with no vector kernels (as on ARM, IBM Z)")]
if level == "portable":
    rows.pop()
print(f"### {model}, {kernels} ({datetime.date.today().isoformat()})\n")
print(f"`{command_line}`: {size} MiB files in memory, outputs on {disk}; {runs} rounds, each "
      "running `dd bs=512K` (a plain copy) and Swaptext in turn. CPU time (user + system): the "
      "median of the rounds, and Swaptext / dd, the median of the rounds' own ratios (lowest–"
      "highest); `sed s/the/THE/g` and the like, 3 rounds.\n")
print("| File, words | Swaptext | dd | Swaptext / dd | sed |")
print("| --- | ---: | ---: | --- | ---: |")
slower = []
for name, what in rows:
    t = json.load(open(f"times_{name}.json"))
    s, d = t["swaptext"]["cpu"], t["dd"]["cpu"]
    sed = ""
    if os.path.exists(f"others_{name}.json"):
        sed = ms(json.load(open(f"others_{name}.json"))["sed"]["cpu"]["median"])
    print(f"| {what} | {ms(s['median'])} | {ms(d['median'])} | {ratio(s)} | {sed} |")
    if s["ratio_median"] >= 1.05:
        slower.append(f"{what} ({s['ratio_median']:.2f})")
print()
print("Where Swaptext takes 5 % or more longer than the copy, today: " + "; ".join(slower) + "."
      if slower else "Swaptext takes less than 5 % longer than the copy on each of these.")
t = json.load(open("times_overwrite.json"))
extra = t["overwrite"]["median"] - t["new"]["median"]
print(f"An output that exists already costs {extra * 1000:.0f} ms more (wall time): it is emptied, "
      "and written back as it is closed.")
widths = {"win32": "32-bit", "win64": "64-bit"}
for preset in windows:
    print(f"\nThe {widths.get(preset, preset)} `Swaptext.exe` ({preset}) beside a plain copy program "
          "built for Windows of the same width (`bench/copy.c`), both under Wine, CPU time of the "
          "Wine process:\n")
    print("| File, words | Swaptext.exe | copy.exe | Swaptext.exe / copy.exe |")
    print("| --- | ---: | ---: | --- |")
    for name, what in (("crlf", "English-like text with CR LF, `the` → `THE`"),
                       ("lf", "the same with lone new-lines, `the` → `THE`"),
                       ("absent", "CR LF text, a word that never occurs"),
                       ("dense", "runs of `a` closed by `b`, CR LF, `aab` → `AAB`"),
                       ("utf16", "English-like text in UTF-16, `the` → `THE`"),
                       ("utf16_absent", "the same in UTF-16, a word that never occurs")):
        t = json.load(open(f"times_{preset}_{name}.json"))
        s, c = t["swaptext"]["cpu"], t["copy"]["cpu"]
        print(f"| {what} | {ms(s['median'])} | {ms(c['median'])} | {ratio(s)} |")
PY

peak() {  # peak resident memory of a command, in KiB
  /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1 || true
  cat peak.txt
}


mib() { awk "BEGIN { printf \"%.1f MiB\", $1 / 1024 }"; }
{
  echo
  echo "| Peak resident memory | small file | $size MiB text | $size MiB one line |"
  echo "| --- | ---: | ---: | ---: |"
  echo "| Swaptext | $(mib "$(peak "$tool" small.txt the THE)") | $(mib "$(peak "$tool" english.txt the THE)") | $(mib "$(peak "$tool" one_line.txt the THE)") |"
  echo "| \`sed\` | | | $(mib "$(peak sed s/the/THE/g one_line.txt)") |"
  if command -v perl >/dev/null; then
    echo "| \`perl -pe\` | | | $(mib "$(peak perl -pe s/the/THE/g one_line.txt)") |"
  fi
} >>summary.md
cat summary.md
rm -f copy.txt sed.txt tempfile.tmp peak.txt
