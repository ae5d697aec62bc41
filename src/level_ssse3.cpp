// The taken walk's one source compiled for SSE2 with SSSE3's byte shuffle (vectors.h), which the
// SSE2 level takes where the processor has it.
#include "isa.h"

#if SWAPTEXT_X86
#define SWAPTEXT_VECTORS SWAPTEXT_VECTORS_SSSE3
#include "vectors.h"

#include "taken_walk_level.h"
#endif
