/*
 * Packs bytes into P-DATA-TF PDUs. AppendFragmentPDUs splits a command set or data set into
 * fragments sized by GetFragmentSize from the peer's maximum PDU length. AppendPDataTF writes each
 * fragment as one PDU holding one PDV, with big-endian lengths. On any failure, out is cut back to
 * its size before the call.
 */
#include "netprint/PDataTF.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

void PutBig32(std::vector<BYTE>& out, std::uint32_t v)
{
    out.push_back(static_cast<BYTE>(v >> 24));
    out.push_back(static_cast<BYTE>(v >> 16));
    out.push_back(static_cast<BYTE>(v >> 8));
    out.push_back(static_cast<BYTE>(v));
}

} // namespace

bool AppendPDataTF(std::vector<BYTE>& out, BYTE nPresContextID, BYTE nControl, const BYTE* pFragment,
                   std::size_t nLength)
{
    if (nLength > 0xFFFFFFFFu - 6)
        return false; // the PDU length field holds fragment + 6
    const std::size_t oldSize = out.size();
    try {
        out.push_back(kPduPDataTF);
        out.push_back(0);
        // The PDU length counts the PDV length field, context ID and control byte (6) plus the
        // fragment; the PDV length counts the context ID and control byte (2) plus the fragment. A
        // 100-byte fragment gives 106 and 102.
        PutBig32(out, static_cast<std::uint32_t>(nLength + 6));
        PutBig32(out, static_cast<std::uint32_t>(nLength + 2));
        out.push_back(nPresContextID);
        out.push_back(nControl);
        if (nLength != 0)
            out.insert(out.end(), pFragment, pFragment + nLength);
    } catch (const std::bad_alloc&) {
        // Cutting out back to its earlier size leaves no partial PDU behind.
        out.resize(oldSize);
        return false;
    }
    return true;
}

bool GetFragmentSize(int nPeerMaxPDU, std::size_t* pnFragment)
{
    *pnFragment = 0;
    // Zero means no limit was given. The fragment size stays 0, and the caller sends everything in
    // one PDU.
    if (nPeerMaxPDU == 0)
        return true;
    // Below 8 a PDU has no room for two data bytes; fragments stay even so that no 16-bit
    // value is ever split between two PDUs of a little-endian peer.
    if (nPeerMaxPDU < 8)
        return false;
    *pnFragment = static_cast<std::size_t>(nPeerMaxPDU - 6) & ~std::size_t{1};
    return true;
}

bool AppendFragmentPDUs(std::vector<BYTE>& out, BYTE nPresContextID, int nPeerMaxPDU, bool bCommand,
                        const std::vector<BYTE>& bytes)
{
    std::size_t fragment = 0;
    if (!GetFragmentSize(nPeerMaxPDU, &fragment))
        return false;
    const BYTE more = bCommand ? PDV_COMMAND_MORE : PDV_DATA_MORE;
    const BYTE last = bCommand ? PDV_COMMAND_LAST : PDV_DATA_LAST;
    const std::size_t oldSize = out.size();
    const std::size_t total = bytes.size();
    // Empty input also takes this path and yields one PDU with no data, carrying the last flag.
    if (fragment == 0 || total <= fragment)
        return AppendPDataTF(out, nPresContextID, last, bytes.data(), total);
    try {
        // Reserving one header per fragment plus one spare lets the loop append without
        // reallocating. A failure here leaves out unchanged.
        out.reserve(oldSize + total + (total / fragment + 1) * kPDataHeaderSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t pos = 0; pos < total; pos += fragment) {
        const std::size_t n = std::min(fragment, total - pos);
        // Only the final fragment carries the last flag: 10000 bytes with fragments of 4096 go as
        // 4096 and 4096 marked more, then 1808 marked last.
        if (!AppendPDataTF(out, nPresContextID, pos + n == total ? last : more, bytes.data() + pos, n)) {
            // This also removes the PDUs already appended for earlier fragments.
            out.resize(oldSize);
            return false;
        }
    }
    return true;
}
