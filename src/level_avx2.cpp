// The kernels' one sources (*_level.h) compiled for the AVX2 level (vectors.h).
#include "isa.h"

#if SWAPTEXT_X86
#define SWAPTEXT_VECTORS SWAPTEXT_VECTORS_AVX2
#include "vectors.h"

#include "line_ends_level.h"
#include "start_scan_level.h"
#include "taken_walk_level.h"
#endif
