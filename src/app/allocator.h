#pragma once
// Keeps large freed blocks in the heap for reuse. Canvas-sized buffers
// (64 MiB at 4096 x 4096) are otherwise mapped fresh on every allocation, and
// faulting in fresh pages costs about eight times a memcpy of the same size
// on the machines we run on. Called once at process start.
void tune_allocator();
