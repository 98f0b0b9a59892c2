#pragma once
// The size of an opened file, taken the cheap way.
#include <cstdint>
#include <cstdio>

/// The size of the file pStream reads, with the stream put back at its start for the first
/// read; -1 when either fails. A regular file's size is its status's: a seek to its end through
/// the stream would read its last block, which nothing uses.
std::int64_t RewoundStreamSize(std::FILE* pStream);
