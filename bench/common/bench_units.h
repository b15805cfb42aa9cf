#pragma once
// Nanoseconds of one 64 MiB memcpy measured at the start of this run.
double memcpy_unit_ns();
