#pragma once
// The process's peak resident memory, for tests that bound what an operation takes.
#include <cstdint>
#include <fstream>
#include <string>

/// The process's peak resident memory in bytes since the last ResetPeak (0 when unknown).
inline std::uint64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

/// Starts a new peak at the present resident size; false where the system cannot.
inline bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}
