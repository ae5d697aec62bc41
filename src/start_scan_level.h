// The start scan (start_scan.h's rule, portable::StartScan a byte at a time) and the scan for
// rare starts, over the vector layer: compiled once per level (vectors.h), in its namespace.
#include <string_view>

namespace SWAPTEXT_LEVEL {

// The rule's compares for a window's vector at `c`: is ToFind's first character, and the matcher
// there takes in a first character within three, or goes on past them. Past the word's end every
// character counts as going on with it (pastSecond, pastThird: all ones there).
struct StartRule {
  Bytes first, second, third, pastSecond, pastThird;
};

SWAPTEXT_VECTOR StartRule StartRuleOf(std::string_view ToFind) {
  const std::size_t length = ToFind.size();
  return {Splat(ToFind[0]), Splat(length > 1 ? ToFind[1] : '\0'),
          Splat(length > 2 ? ToFind[2] : '\0'), length > 1 ? Bytes{} : ~Bytes{},
          length > 2 ? Bytes{} : ~Bytes{}};
}

SWAPTEXT_VECTOR Bytes PossibleStarts(const char* c, const StartRule& rule) {
  // Held in registers: GCC would fold each load into both of its compares and read the bytes
  // twice, and the loads are what this loop waits on (12 % of an absent word's time with AVX2).
  const Bytes c1 = Held(Load(c + 1));
  const Bytes c2 = Held(Load(c + 2));
  const Bytes goesOn1 = Or(Equal(c1, rule.second), rule.pastSecond);
  const Bytes goesOn2 = Or(Equal(c2, rule.third), rule.pastThird);
  const Bytes taken = Or(Equal(c1, rule.first), And(goesOn1, Or(Equal(c2, rule.first), goesOn2)));
  return And(Equal(Load(c), rule.first), taken);
}

SWAPTEXT_KERNEL void StartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                               StartMasks& masks) {
  const StartRule rule = StartRuleOf(ToFind);
  if (ToFind.size() == 1) {  // the rule comes down to the first character
    for (std::size_t k = 0; k < windows; ++k) {
      WindowOfBytes starts;
      for (std::size_t v = 0; v < WindowVectors; ++v) {
        starts[v] = Equal(Load(bytes + k * WindowSize + v * Width), rule.first);
      }
      masks[k] = MaskOf(starts);
    }
    return;
  }
  for (std::size_t k = 0; k < windows; ++k) {
    WindowOfBytes starts;
    for (std::size_t v = 0; v < WindowVectors; ++v) {
      starts[v] = PossibleStarts(bytes + k * WindowSize + v * Width, rule);
    }
    masks[k] = MaskOf(starts);
  }
}

// The rare scan's look: ToFind's first character followed by its first or second (which every
// possible start is), gathered in one register with no mask and no branch a vector, a window a
// turn with its vectors unrolled (0.7-0.85 of the time of a vector a turn with AVX2, 0.8-0.95
// with SSE2). It reads one byte past the windows, where the full scan reads two (StartScanReach).
// A look that serves clears the whole array of masks in fixed stores of its vector: a call to
// memset for its 256 bytes costs some C runtimes more than the look (Wine's stores 4 bytes at a
// time: 2 % of the 32-bit build's time on text without the word).
SWAPTEXT_KERNEL bool RareStartScan(const char* bytes, std::size_t windows, std::string_view ToFind,
                                   StartMasks& masks) {
  const Bytes first = Splat(ToFind[0]);
  const Bytes second = Splat(ToFind.size() > 1 ? ToFind[1] : ToFind[0]);
  // A one-character word starts wherever it stands: its look takes each byte as its own next.
  const std::size_t next = ToFind.size() > 1 ? 1 : 0;
  Bytes any{};
  for (const char* window = bytes; window < bytes + windows * WindowSize; window += WindowSize) {
    for (const char* c = window; c < window + WindowSize; c += Width) {
      const Bytes c1 = Held(Load(c + next));  // one load for both compares, as in the full scan
      any = Or(any, And(Equal(Load(c), first), Or(Equal(c1, first), Equal(c1, second))));
    }
  }
  // (Held: else GCC gives the loop's last OR a register of its own and moves it back each turn.)
  if (!Any(Held(any))) {
    const Bytes zero = Held(Bytes{});  // else GCC makes the stores a memset again
    for (std::size_t at = 0; at < sizeof masks; at += Width) {
      Store(reinterpret_cast<char*>(masks.data()) + at, zero);
    }
    return true;
  }
  StartScan(bytes, windows, ToFind, masks);
  return false;
}

static_assert(sizeof(StartMasks) % Width == 0);

}  // namespace SWAPTEXT_LEVEL
