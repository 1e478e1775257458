// Memory for the file system, from the system heap.
#include <stdlib.h>

#include "ff.h"

void* ff_memalloc(UINT msize) {
    return malloc(msize);
}

void ff_memfree(void* mblock) {
    free(mblock);
}
