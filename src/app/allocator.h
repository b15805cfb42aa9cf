#pragma once
// Keeps large freed blocks in the heap for reuse. Canvas-sized buffers
// (64 MiB at 4096 x 4096) are otherwise mapped fresh on every allocation, and
// faulting in fresh pages costs about eight times a memcpy of the same size
// on the machines we run on. Called once at process start.
void tune_allocator();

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
