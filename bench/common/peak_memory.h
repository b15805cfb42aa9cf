#pragma once
// The process's peak resident memory, for benchmarks that report what one
// operation adds to it: reset the peak, run, read VmHWM.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
inline int64_t status_bytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stoll(line.substr(k.size())) * 1024;
    return 0;
}

// Hands freed memory back and starts the peak again from what is resident.
inline void reset_peak() {
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
