#pragma once
// The size of an opened file, taken the cheap way.
#include <cstdint>
#include <cstdio>

/// The size of the file pStream reads, with the stream put back at its start for the first
/// read; -1 when either fails. A regular file's size is its status's: a seek to its end through
/// the stream would read its last block, which nothing uses.
std::int64_t RewoundStreamSize(std::FILE* pStream);

/// While it lives, RewoundStreamSize takes nSize as the size of pStream's file on this thread
/// instead of asking the system again: for a caller that has just asked (the file is a regular
/// one, unchanged since). With bAtStart the stream is new, nothing read from it yet, and is
/// not put back either. The stream outlives it; one made while another lives stands for its
/// own stream until it goes, and the other's holds again.
class CKnownStreamSize
{
public:
    CKnownStreamSize(std::FILE* pStream, std::int64_t nSize, bool bAtStart = false);
    ~CKnownStreamSize();
    CKnownStreamSize(const CKnownStreamSize&) = delete;
    CKnownStreamSize& operator=(const CKnownStreamSize&) = delete;

private:
    std::FILE* m_pOuterStream;
    std::int64_t m_nOuterSize;
    bool m_bOuterAtStart;
};
