#pragma once
// Keeps large freed blocks in the heap for reuse. Canvas-sized buffers
// (64 MiB at 4096 x 4096) are otherwise mapped fresh on every allocation, and
// faulting in fresh pages costs about eight times a memcpy of the same size
// on the machines we run on. Called once at process start.
void tune_allocator();

// Hands the heap's free memory back to the system (glibc's malloc_trim).
// Nothing under AddressSanitizer: its own allocator holds the memory there,
// glibc's heap is never started, and trims from several threads at once
// race that heap's lazy start-up and crash.
void trim_heap();

// ---- Failing allocations on purpose (tests) ----
// The program's large allocations (pixel buffers, packing and unpacking
// scratch, frame pictures) ask allocation_fails() first, so tests can make
// them fail where a real machine would run out of memory.

// From now on the `nth` checked allocation fails (1: the next one), and with
// `every_after` every one after it too; 0 turns failing off.
void fail_allocation(int nth, bool every_after = false);
// Whether this allocation is to fail (counts it).
bool allocation_fails();
// Throws std::bad_alloc when this allocation is to fail.
void check_allocation();
