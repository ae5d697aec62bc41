// The start scan (start_scan.h's rule, portable::StartScan a byte at a time) and the scan for
// rare starts, over the vector layer: compiled once per level (vectors.h), in its namespace.
#include <cstring>
#include <string_view>

namespace SWAPTEXT_LEVEL {

// One source for bytes and for UTF-16 units (16-bit lanes, two bytes a character as stored, so
// that one scan serves both byte orders): the lanes' loads and ToFind's characters.
template <typename Lanes>
constexpr std::size_t CharacterBytes = 1;
template <>
constexpr std::size_t CharacterBytes<Units> = 2;

SWAPTEXT_VECTOR Bytes LoadLanes(Bytes, const char* at) {
  return Load(at);
}
SWAPTEXT_VECTOR Units LoadLanes(Units, const char* at) {
  return LoadUnits(at);
}
SWAPTEXT_VECTOR Bytes AllOnes(Bytes) {
  return ~Bytes{};
}
SWAPTEXT_VECTOR Units AllOnes(Units) {
  return {~Bytes{}};
}

// ToFind's character i in every lane where it has one (`present`), else 0.
SWAPTEXT_VECTOR Bytes CharacterOf(Bytes, std::string_view ToFind, std::size_t i, bool present) {
  return Splat(present ? ToFind[i] : '\0');
}
SWAPTEXT_VECTOR Units CharacterOf(Units, std::string_view ToFind, std::size_t i, bool present) {
  char16_t unit = 0;
  if (present) {
    std::memcpy(&unit, ToFind.data() + 2 * i, sizeof unit);  // as stored, as the loads take it
  }
  return SplatUnit(unit);
}

// The rule's compares for a window's vector at `c`: is ToFind's first character, and the matcher
// there takes in a first character within three, or goes on past them. Past the word's end every
// character counts as going on with it (pastSecond, pastThird: all ones there).
template <typename Lanes>
struct StartRule {
  Lanes first, second, third, pastSecond, pastThird;
};

template <typename Lanes>
SWAPTEXT_VECTOR StartRule<Lanes> StartRuleOf(std::string_view ToFind) {
  const std::size_t length = ToFind.size() / CharacterBytes<Lanes>;
  const Lanes none{};
  return {CharacterOf(none, ToFind, 0, true), CharacterOf(none, ToFind, 1, length > 1),
          CharacterOf(none, ToFind, 2, length > 2), length > 1 ? none : AllOnes(none),
          length > 2 ? none : AllOnes(none)};
}

template <typename Lanes>
SWAPTEXT_VECTOR Lanes PossibleStarts(const char* c, const StartRule<Lanes>& rule) {
  // Held in registers: GCC would fold each load into both of its compares and read the bytes
  // twice, and the loads are what this loop waits on (12 % of an absent word's time with AVX2).
  constexpr std::size_t next = CharacterBytes<Lanes>;
  const Lanes c1 = Held(LoadLanes(Lanes{}, c + next));
  const Lanes c2 = Held(LoadLanes(Lanes{}, c + 2 * next));
  const Lanes goesOn1 = Or(Equal(c1, rule.second), rule.pastSecond);
  const Lanes goesOn2 = Or(Equal(c2, rule.third), rule.pastThird);
  const Lanes taken = Or(Equal(c1, rule.first), And(goesOn1, Or(Equal(c2, rule.first), goesOn2)));
  return And(Equal(LoadLanes(Lanes{}, c), rule.first), taken);
}

// A one-character word: the rule comes down to that character. Out of line, as the loop below
// is the one that counts.
template <typename Lanes>
[[gnu::noinline]] SWAPTEXT_KERNEL void ScanFirstCharacter(const char* bytes, std::size_t windows,
                                                          Lanes first, StartMasks& masks) {
  for (std::size_t k = 0; k < windows; ++k) {
    Lanes starts[WindowVectors];
    for (std::size_t v = 0; v < WindowVectors; ++v) {
      starts[v] = Equal(LoadLanes(Lanes{}, bytes + k * WindowSize + v * Width), first);
    }
    masks[k] = MaskOf(starts);
  }
}

template <typename Lanes>
SWAPTEXT_VECTOR void ScanStarts(const char* bytes, std::size_t windows, std::string_view ToFind,
                                StartMasks& masks) {
  const StartRule<Lanes> rule = StartRuleOf<Lanes>(ToFind);
  if (ToFind.size() == CharacterBytes<Lanes>) {
    ScanFirstCharacter(bytes, windows, rule.first, masks);
    return;
  }
  for (std::size_t k = 0; k < windows; ++k) {
    Lanes starts[WindowVectors];
    for (std::size_t v = 0; v < WindowVectors; ++v) {
      starts[v] = PossibleStarts(bytes + k * WindowSize + v * Width, rule);
    }
    masks[k] = MaskOf(starts);
  }
}

SWAPTEXT_KERNEL void StartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                               StartMasks& masks) {
  ScanStarts<Bytes>(bytes, windows, ToFind, masks);
}

SWAPTEXT_KERNEL void Utf16StartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                                    StartMasks& masks) {
  ScanStarts<Units>(bytes, windows, ToFind, masks);
}

// The rare scan's look: ToFind's first character followed by its first or second (which every
// possible start is), gathered in one register with no mask and no branch a vector, a window a
// turn with its vectors unrolled (0.7-0.85 of the time of a vector a turn with AVX2, 0.8-0.95
// with SSE2). It reads one character past the windows, where the full scan reads two
// (StartScanReach). Gives whether no possible start stands there. Bytes or UTF-16 units.
template <typename Lanes>
SWAPTEXT_VECTOR bool NoRareStart(const char* bytes, std::size_t windows, std::string_view ToFind) {
  const std::size_t length = ToFind.size() / CharacterBytes<Lanes>;
  const Lanes none{};
  const Lanes first = CharacterOf(none, ToFind, 0, true);
  const Lanes second = CharacterOf(none, ToFind, length > 1 ? 1 : 0, true);
  // A one-character word starts wherever it stands: its look takes each character as its own
  // next.
  const std::size_t next = length > 1 ? CharacterBytes<Lanes> : 0;
  Lanes any{};
  for (const char* window = bytes; window < bytes + windows * WindowSize; window += WindowSize) {
    for (const char* c = window; c < window + WindowSize; c += Width) {
      const Lanes c1 = Held(LoadLanes(none, c + next));  // one load for both compares
      any = Or(any, And(Equal(LoadLanes(none, c), first), Or(Equal(c1, first), Equal(c1, second))));
    }
  }
  // (Held: else GCC gives the loop's last OR a register of its own and moves it back each turn.)
  return !Any(Held(any));
}

// A look that serves clears the whole array of masks in fixed stores of its vector: a call to
// memset for its 256 bytes costs some C runtimes more than the look (Wine's stores 4 bytes at a
// time: 2 % of the 32-bit build's time on text without the word).
SWAPTEXT_VECTOR void ClearMasks(StartMasks& masks) {
  const Bytes zero = Held(Bytes{});  // else GCC makes the stores a memset again
  for (std::size_t at = 0; at < sizeof masks; at += Width) {
    Store(reinterpret_cast<char*>(masks.data()) + at, zero);
  }
}

SWAPTEXT_KERNEL bool RareStartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                                   StartMasks& masks) {
  if (NoRareStart<Bytes>(bytes, windows, ToFind)) {
    ClearMasks(masks);
    return true;
  }
  StartScan(bytes, windows, ToFind, masks);
  return false;
}

SWAPTEXT_KERNEL bool Utf16RareStartScan(const char* bytes, std::size_t windows,
                                        std::string_view ToFind, StartMasks& masks) {
  if (NoRareStart<Units>(bytes, windows, ToFind)) {
    ClearMasks(masks);
    return true;
  }
  Utf16StartScan(bytes, windows, ToFind, masks);
  return false;
}

static_assert(sizeof(StartMasks) % Width == 0);

}  // namespace SWAPTEXT_LEVEL
