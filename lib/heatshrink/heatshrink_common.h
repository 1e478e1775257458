#pragma once

// Limits shared by the encoder and the decoder. The stream has no header: both sides
// must agree on the window and lookahead sizes out of band.
#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

// The allocator can be replaced by the build (e.g. with the system heap).
#ifndef HEATSHRINK_MALLOC
#include <stdlib.h>
#define HEATSHRINK_MALLOC(size) malloc(size)
#define HEATSHRINK_FREE(ptr) free(ptr)
#endif
