// The kernels' one sources (*_level.h) compiled for the NEON level (vectors.h).
#include "isa.h"

#if SWAPTEXT_NEON
#define SWAPTEXT_VECTORS SWAPTEXT_VECTORS_NEON
#include "vectors.h"

#include "line_ends_level.h"
#include "start_scan_level.h"
#include "taken_walk_level.h"
#endif
