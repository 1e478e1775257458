// The hash map implementation, compiled once.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_DS_IMPLEMENTATION
#include <stb/stb_ds.h>
#pragma GCC diagnostic pop
