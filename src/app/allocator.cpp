#include "app/allocator.h"

#include <malloc.h>

void tune_allocator() {
    // Serve big blocks from the heap instead of mmap, and give memory back to
    // the system only when more than 512 MiB lies free at the top.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}
