#pragma once
// Resident memory figures of the benchmark process.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>

// A size line of /proc/self/status ("VmRSS", "VmHWM"), in bytes.
inline int64_t status_bytes(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(k, 0) == 0) return std::stoll(line.substr(k.size())) * 1024;
    return 0;
}

// Gives freed memory back and restarts the high-water mark at the resident
// size, so the next peak is the next step's own.
inline void reset_peak() {
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}
