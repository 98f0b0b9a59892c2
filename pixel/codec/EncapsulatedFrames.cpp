/*
 * Splits the items of an encapsulated Pixel Data element into per-frame lists of fragment spans,
 * and turns one frame's fragments into a single byte range. GroupFrameFragments takes item 0 as
 * the Basic Offset Table and the rest as fragments. It tries the table first, then the one-frame
 * and one-fragment-a-frame rules, then the start test. The spans view the items' bytes without
 * copying them. JoinFrameFragments copies only when a frame has several fragments.
 */
#include "pixel/codec/EncapsulatedFrames.h"

#include "dicom/CDicomTag.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

std::span<const BYTE> ItemBytes(const CDicomTag* pItem)
{
    if (!pItem)
        return {};
    const std::string_view bytes = pItem->m_Data.Bytes();
    return {reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()};
}

// Frames by the Basic Offset Table; false when the table does not describe nFrames frames that
// start on fragment items, so the caller falls back to the other rules.
bool GroupByOffsetTable(const std::vector<std::span<const BYTE>>& fragments, std::span<const BYTE> table,
                        std::size_t nFrames, std::vector<FrameFragments>* pFrames)
{
    if (table.size() / 4 != nFrames || table.size() % 4 != 0)
        return false;
    std::vector<std::uint64_t> offsets(nFrames);
    for (std::size_t k = 0; k < nFrames; ++k) {
        const BYTE* p = table.data() + 4 * k;
        // Each table entry is a little-endian 32-bit offset; the top byte is widened first so the
        // shift by 24 cannot overflow an int. For example, bytes 6C 00 00 00 give 108.
        offsets[k] = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint64_t{p[3]} << 24);
        // The first offset must be 0 and each later one strictly larger, so no two frames can
        // start on the same item.
        if (k == 0 ? offsets[k] != 0 : offsets[k] <= offsets[k - 1])
            return false;
    }
    std::vector<FrameFragments> frames(nFrames);
    // Positions count each item's 8-byte header plus its value. A first fragment of 100 bytes puts
    // the second item at 108, so an offset of 108 starts frame 1 there.
    std::uint64_t position = 0; // of the current item's header, from the first fragment item
    std::size_t frame = 0;
    for (const std::span<const BYTE>& fragment : fragments) {
        if (frame + 1 < nFrames && position == offsets[frame + 1])
            ++frame;
        else if (frame + 1 < nFrames && position > offsets[frame + 1])
            return false; // an offset inside an item
        if (!fragment.empty())
            frames[frame].push_back(fragment);
        position += 8 + fragment.size();
    }
    // If the last offset is never reached, the table is rejected rather than trusted.
    if (frame + 1 != nFrames)
        return false; // offsets past the last item
    *pFrames = std::move(frames);
    return true;
}

} // namespace

bool IsJpegFrameStart(std::span<const BYTE> fragment)
{
    return fragment.size() >= 2 && fragment[0] == 0xFF && fragment[1] == 0xD8;
}

bool GroupFrameFragments(const CDicomTag7FE0* pPixelData, std::size_t nFrames, FrameStartTest isFrameStart,
                         std::vector<FrameFragments>* pFrames)
{
    pFrames->clear();
    // A single child is only the offset table, with no fragment to group.
    if (!pPixelData || nFrames == 0 || pPixelData->m_arrChildren.size() < 2)
        return false;
    try {
        std::vector<std::span<const BYTE>> fragments;
        fragments.reserve(pPixelData->m_arrChildren.size() - 1);
        for (std::size_t i = 1; i < pPixelData->m_arrChildren.size(); ++i)
            fragments.push_back(ItemBytes(pPixelData->m_arrChildren[i]));
        const std::span<const BYTE> table = ItemBytes(pPixelData->m_arrChildren[0]);

        std::vector<FrameFragments> frames;
        if (!table.empty() && GroupByOffsetTable(fragments, table, nFrames, &frames)) {
            // taken as the table says
        } else if (nFrames == 1 || fragments.size() == nFrames) {
            frames.resize(nFrames == 1 ? 1 : fragments.size());
            for (std::size_t i = 0; i < fragments.size(); ++i)
                if (!fragments[i].empty())
                    frames[nFrames == 1 ? 0 : i].push_back(fragments[i]);
        } else {
            for (std::size_t i = 0; i < fragments.size(); ++i) {
                // Once nFrames frames exist, the next frame start ends the loop and drops the
                // remaining fragments.
                if (i == 0 || !isFrameStart || isFrameStart(fragments[i])) {
                    if (frames.size() == nFrames)
                        break;
                    frames.emplace_back();
                }
                if (!fragments[i].empty())
                    frames.back().push_back(fragments[i]);
            }
        }
        *pFrames = std::move(frames);
        return true;
    } catch (const std::bad_alloc&) {
        pFrames->clear();
        return false;
    }
}

std::span<const BYTE> JoinFrameFragments(const FrameFragments& frame, std::vector<BYTE>* pJoined)
{
    pJoined->clear();
    // A lone fragment is returned as it is, leaving *pJoined empty.
    if (frame.size() == 1)
        return frame.front();
    try {
        std::size_t total = 0;
        for (const std::span<const BYTE>& fragment : frame)
            total += fragment.size();
        pJoined->reserve(total);
        for (const std::span<const BYTE>& fragment : frame)
            pJoined->insert(pJoined->end(), fragment.begin(), fragment.end());
    } catch (const std::bad_alloc&) {
        // On allocation failure the range comes back empty, which DecodeFragments treats as an
        // undecodable frame.
        pJoined->clear();
    }
    return {pJoined->data(), pJoined->size()};
}
