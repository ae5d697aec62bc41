// Each level's own kernels, by the level's namespace, for the table (kernels.cpp) and the kernel
// tests. A level has only the kernels that pay there; the table fills the rest from the levels
// below. Those over the vector layer are defined once for all levels (vectors.h, *_level.h).
#pragma once

#include "line_ends.h"
#include "start_scan.h"
#include "taken_scan.h"

namespace portable {
StartScanFunction StartScan;
StartScanFunction Utf16StartScan;     // the start scan on UTF-16 units
RareStartScanFunction RareStartScan;  // its scan: the portable level has no cheaper look
LoneNewLineFunction HasLoneNewLine;
ExpandNewLinesFunction ExpandNewLines;
}  // namespace portable

#if SWAPTEXT_X86
namespace sse2 {
StartScanFunction StartScan;
StartScanFunction Utf16StartScan;
RareStartScanFunction Utf16RareStartScan;  // its scan for rare starts on units
RareStartScanFunction RareStartScan;
TakenScanFunction TakenWalk;
TakenScanFunction Utf16TakenWalk;  // the taken walk on UTF-16 units
LoneNewLineFunction HasLoneNewLine;
}  // namespace sse2

// The SSE2 level's taken walk where the processor has SSSE3's byte shuffle.
namespace ssse3 {
TakenScanFunction TakenWalk;
TakenScanFunction Utf16TakenWalk;
}  // namespace ssse3

namespace avx2 {
StartScanFunction StartScan;
StartScanFunction Utf16StartScan;
RareStartScanFunction Utf16RareStartScan;
RareStartScanFunction RareStartScan;
TakenScanFunction TakenWalk;
TakenScanFunction Utf16TakenWalk;
ApartTakenScanFunction ApartScan;
WriteTakenFunction WriteTaken;  // by blends, for ToReplace of up to BlendWriteMaxLength
LoneNewLineFunction HasLoneNewLine;
ExpandNewLinesFunction ExpandNewLines;
}  // namespace avx2

namespace avx512 {
TakenScanFunction TakenScan;    // the jump powers, with VBMI
WriteTakenFunction WriteTaken;  // under the mask registers, with BW; any length
}  // namespace avx512
#endif

#if SWAPTEXT_NEON
namespace neon {
StartScanFunction StartScan;
StartScanFunction Utf16StartScan;
RareStartScanFunction Utf16RareStartScan;
RareStartScanFunction RareStartScan;
TakenScanFunction TakenWalk;
TakenScanFunction Utf16TakenWalk;
LoneNewLineFunction HasLoneNewLine;
}  // namespace neon
#endif
