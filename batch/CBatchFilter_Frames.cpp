// Multi-frame files in the batch: every frame filtered with the same settings by states of
// their own, several frames at once on the runner's threads, and written as one file.
#include "batch/CBatchFilter.h"

#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/file/DerivedImage.h"
#include "pixel/file/DerivedSeries.h"
#include "pixel/file/FrameStreamWriter.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"
#include "platform/ProcessHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

/// One frame's working memory, the file left out.
std::uint64_t FrameShare(const CDicomHeader& header)
{
    // Palette colour frames are filtered as three channels.
    const int samples = header.IsPaletteColor() ? 3 : header.m_nSamplesPerPixel;
    return CBatchFilter::EstimateMemory(header.m_nRows, header.m_nColumns, samples, header.m_nBitsAllocated, 0, 0);
}

/// The decoded samples of every frame, as the frames hold them.
std::uint64_t SampleBytes(const CDicomHeader& header)
{
    const int samples = header.IsPaletteColor() ? 3 : std::max<int>(header.m_nSamplesPerPixel, 1);
    const std::uint64_t bytes = std::max<std::uint64_t>(header.m_nBitsAllocated, 8) / 8;
    return std::uint64_t{header.m_nRows} * header.m_nColumns * static_cast<std::uint64_t>(samples) * bytes
           * header.m_nFrames;
}

/// What a lane's copy of the data set holds: its elements and items, and the values besides
/// the pixel data.
std::uint64_t DataSetCopyShare(const CDicomHeader& header)
{
    const std::uint64_t file = static_cast<std::uint64_t>(std::max<std::int64_t>(header.m_nFileSize, 0));
    const std::uint64_t samples = SampleBytes(header);
    return DataSetMemory(static_cast<std::int64_t>(file > samples ? file - samples : 0), header.m_nNodeCount);
}

/// A state filtering frames one after another, with the data set it hands from frame to frame.
struct FrameLane
{
    std::unique_ptr<CBatchFilter> state;
    std::unique_ptr<CDicomFile> dataSet;
};

/// What a lane's frame adds to the heap while it is filtered: its share without what a
/// frame of one sample takes too, the program's own fixed part.
std::uint64_t LaneWorkingBytes(const CDicomHeader& header)
{
    const int samples = header.IsPaletteColor() ? 3 : header.m_nSamplesPerPixel;
    const std::uint64_t share = FrameShare(header);
    const std::uint64_t fixed = CBatchFilter::EstimateMemory(1, 1, samples, header.m_nBitsAllocated, 0, 0);
    return share - std::min(share, fixed);
}

/// Grows the heap by nBytes of memory, asked to be backed by huge pages and touched page by
/// page on every thread at once, and gives it back to the heap: the kernel zeroes the new
/// pages side by side now, where blocks carved from fresh memory later would each fault it in
/// while their thread holds the heap's lock (the process shares one heap), one lane's 2 MiB
/// at a time and the other lanes waiting. No more than half of what the heap keeps of freed
/// memory: more would go back to the system when it is given back, and be faulted in again.
void PrefaultHeap(std::size_t nBytes)
{
    nBytes = std::min(nBytes, kHeapKeptBytes / 2);
    void* pRoom = nBytes > 0 ? std::malloc(nBytes) : nullptr;
    if (!pRoom)
        return;
    AdviseHugePages(pRoom, nBytes);
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    auto* pBytes = static_cast<volatile char*>(pRoom);
    parallel_for(std::size_t{0}, (nBytes + kPiece - 1) / kPiece, [&](std::size_t n) {
        const std::size_t end = std::min(nBytes, (n + 1) * kPiece);
        for (std::size_t at = n * kPiece; at < end; at += 4096)
            pBytes[at] = 0;
    });
    std::free(pRoom);
}

} // namespace

std::uint64_t CBatchFilter::EstimateFramesMemory(const CDicomHeader& header, std::uint64_t nLanes)
{
    return nLanes * (FrameShare(header) + DataSetCopyShare(header)) + SampleBytes(header)
           + DataSetMemory(header.m_nFileSize, header.m_nNodeCount);
}

std::shared_ptr<MCImage> CBatchFilter::FilterFrame(std::unique_ptr<CDicomFile>& pDataSet, MCImage* pFrame,
                                                   const BatchSettings& settings)
{
    if (LoadDicomFrame(std::move(pDataSet), pFrame) != FFTLoad::Loaded)
        return nullptr;
    m_nImageWidth = m_nWidth;
    m_nImageHeight = m_nHeight;
    std::shared_ptr<MCImage> output;
    if (FilterLoadedImage(settings))
        output = FilteredFrameImage();
    KeepMasks();
    pDataSet = ReleaseDicomFile();
    return pDataSet ? output : nullptr;
}

FileResult CBatchFilter::ProcessFrames(const QString& strPath, const CDicomHeader& header,
                                       const BatchSettings& settings, CMemoryBudget& budget, const WriteTarget& target,
                                       const QString& strOutputPath)
{
    // The frames run on lanes of their own: what this worker kept for its next file of a size
    // serves none of them, and a runner no longer counts it now that the frames take their
    // shares, so it goes rather than being held beyond the budget.
    if (m_bCountKeptMemory)
        ReleaseWorkingMemory();
    else
        ReleaseFile();
    m_nMostFramesDecoded = 0;
    const auto skipped = [](const QString& reason) { return FileResult{FileOutcome::Skipped, reason, 0.0}; };
    const auto noMemory = [] { return FileResult{FileOutcome::NotSaved, QStringLiteral("out of memory"), 0.0}; };
    const std::uint32_t nFrames = header.m_nFrames;

    // As many frames at once as the runner has threads and the budget has room for; a file
    // that cannot have even one is too large, whatever else the batch holds.
    std::uint64_t lanes = std::min<std::uint64_t>(nFrames, static_cast<std::uint64_t>(ParallelConcurrency()));
    while (lanes > 1 && EstimateFramesMemory(header, lanes) > budget.Total())
        --lanes;
    const std::uint64_t need = EstimateFramesMemory(header, lanes);
    if (!budget.Acquire(need))
        return skipped(TooLargeReason(need, budget));
    const BudgetShare share(budget, need);

    // Native frames are read once and each is made an image as its lane takes it, its block
    // let go as it is done; coded frames are decoded one by one as the lanes take them, so only
    // the frames in flight are held decoded beside the coded pixel data.
    const bool bNative = !header.IsEncapsulatedSyntax();
    CDicomFile source;
    // The frames' own samples are never written again (the filtered images are): a native
    // 16-bit gray frame's image takes over the block it was read into.
    source.m_bAdoptNativeFrames = bNative;
    // Native frames are read as the lanes take them, each into the memory the frame before it
    // gave back, rather than all at once into fresh memory.
    source.m_bDeferNativeFrames = bNative;
    if (!source.Open(strPath, false) || (!bNative && source.m_nBitsStored > source.m_nBitsAllocated))
        return skipped(QStringLiteral("unreadable"));
    if (source.m_nUncountedFrames != 0)
        return skipped(UncountedFramesText(source.m_nUncountedFrames, source.m_nCountedFrames));
    if (const QString refusal = source.PixelLayoutRefusal(); !refusal.isEmpty())
        return skipped(QStringLiteral("unreadable: ") + refusal);
    const bool bAlone = !bNative || source.HasDeferredFrames(); // frames built outside the lock
    if (bAlone && !source.PrepareFrameDecoding())
        return skipped(QStringLiteral("unreadable: frame 1 does not decode"));
    const std::size_t decoded = bNative ? source.m_nFrames : source.m_arrFrames.size();
    if (source.m_nFrames != nFrames || decoded != nFrames)
        return skipped(QStringLiteral("unreadable: the pixel data hold %1 of the %2 frames")
                           .arg(std::min<std::size_t>(source.m_nFrames, decoded))
                           .arg(nFrames));
    // The data set's window follows its last frame, as decoding every frame leaves it; that
    // frame is decoded first, before the lanes copy the data set.
    if (bAlone)
        source.DecodeFrameAlone(nFrames - 1, true);
    auto* pNativeFrames = bNative ? dynamic_cast<CDicomTag7FE0*>(source.FindTag(dicomtag::kPixelData)) : nullptr;
    // The image of frame i, its native block let go as soon as the image holds its samples (the
    // frame's filtered output then takes that memory over, where fresh memory would be faulted
    // in page by page), and the image let go once filtered; all under the lock that on-demand
    // decoding takes. A frame whose image adopted its block has no block left to let go.
    const auto dropNative = [&](std::uint32_t i) {
        const std::lock_guard<std::recursive_mutex> lock(CDicom::m_hFrameMutex);
        if (pNativeFrames && i < pNativeFrames->m_arrFrames.size() && pNativeFrames->m_arrFrames[i]) {
            std::free(pNativeFrames->m_arrFrames[i] - pNativeFrames->m_nFrameLead);
            pNativeFrames->m_arrFrames[i] = nullptr;
        }
    };
    const auto sourceFrame = [&](std::uint32_t i) -> MCImage* {
        if (bAlone) {
            // Outside the on-demand lock: each call touches only its own frame.
            if (!source.DecodeFrameAlone(i, false) || !source.m_arrFrames[i]->m_pData)
                return nullptr;
            return source.m_arrFrames[i];
        }
        MCImage* pImage = source.GetFrame(i);
        if (!pImage || !pImage->m_pData)
            return nullptr;
        dropNative(i);
        return pImage;
    };
    const auto dropSource = [&](std::uint32_t i) {
        const std::lock_guard<std::recursive_mutex> lock(CDicom::m_hFrameMutex);
        delete source.m_arrFrames[i];
        source.m_arrFrames[i] = nullptr;
    };

    std::vector<FrameLane> vLanes;
    std::vector<std::shared_ptr<MCImage>> vOutputs;
    try {
        vLanes.resize(static_cast<std::size_t>(lanes));
        for (FrameLane& lane : vLanes) {
            lane.state = std::make_unique<CBatchFilter>();
            lane.dataSet = std::make_unique<CDicomFile>(&source);
            if (!lane.dataSet->IsComplete())
                return noMemory();
        }
    } catch (const std::bad_alloc&) {
        return noMemory();
    }

    // Each lane takes the next frame until none is left and hands its filtered image to take
    // (the lane's number, the frame's, the image); a filtered frame replaces its source, so
    // the file's samples are held about once however many frames are done.
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<std::uint32_t> unreadable{0}; // the frame that did not decode, from 1
    std::atomic<std::uint32_t> filtered{0};   // frames filtered and let go
    std::atomic<std::uint32_t> mostDecoded{0};
    const auto noteDecoded = [&] {
        const std::uint32_t built = std::atomic_ref<std::uint32_t>(source.m_nFramesBuilt).load();
        const std::uint32_t held = built - std::min(built, filtered.load());
        std::uint32_t most = mostDecoded.load();
        while (held > most && !mostDecoded.compare_exchange_weak(most, held)) {
        }
    };
    // Frame i filtered on the lane; null when it does not decode (noted) or cannot be filtered.
    const auto filterOne = [&](FrameLane& lane, std::uint32_t i) -> std::shared_ptr<MCImage> {
        MCImage* pFrame = sourceFrame(i);
        if (!pFrame) {
            // The first frame that does not decode is named, whichever lane met it.
            std::uint32_t named = unreadable.load();
            while ((named == 0 || named > i + 1) && !unreadable.compare_exchange_weak(named, i + 1)) {
            }
            return nullptr;
        }
        noteDecoded();
        std::shared_ptr<MCImage> output = lane.state->FilterFrame(lane.dataSet, pFrame, settings);
        if (!output || !lane.dataSet)
            return nullptr;
        dropSource(i);
        ++filtered;
        return output;
    };
    const auto runLanes = [&](const std::function<bool(std::size_t, std::uint32_t, std::shared_ptr<MCImage>)>& take) {
        parallel_for(std::size_t{0}, vLanes.size(), [&](std::size_t k) {
            FrameLane& lane = vLanes[k];
            while (!failed.load()) {
                const std::uint32_t i = next++;
                if (i >= nFrames)
                    break;
                std::shared_ptr<MCImage> output = filterOne(lane, i);
                if (!output || !take(k, i, std::move(output))) {
                    failed.store(true);
                    break;
                }
            }
            lane.state->FreeAll();
            lane.dataSet.reset();
        });
    };
    const auto outcomeOfLanes = [&]() -> std::optional<FileResult> {
        m_nMostFramesDecoded = mostDecoded.load();
        if (unreadable.load() != 0)
            return skipped(QStringLiteral("unreadable: frame %1 does not decode").arg(unreadable.load()));
        return std::nullopt;
    };

    // The lanes' working memory is new to the heap: asked to be backed by huge pages (a hint
    // only, as for the held frames below), it faults in 2 MiB at a time rather than 4 KiB, and
    // where there are several lanes it is faulted in before they start, on all of them at once.
    // One lane faults its own in as it goes: no other waits for it.
    if (lanes > 1) {
        PrefaultHeap(static_cast<std::size_t>(std::min<std::uint64_t>(lanes * LaneWorkingBytes(header), SIZE_MAX / 2)));
    } else {
        const auto working = static_cast<std::size_t>(std::min<std::uint64_t>(FrameShare(header), SIZE_MAX / 2));
        if (void* pRoom = std::malloc(working)) {
            AdviseHugePages(pRoom, working);
            std::free(pRoom);
        }
    }

    // Native frames go into the output file as their lanes finish them, each lane laying its
    // frames out in memory of its own, reused from frame to frame: the filtered frames are
    // never all held, and no one thread encodes and writes them all after the others are done.
    // Frame 0 decides the elements the output begins with, so it is filtered first.
    if (bNative) {
        std::shared_ptr<MCImage> first = filterOne(vLanes.front(), 0);
        if (const std::optional<FileResult> result = outcomeOfLanes())
            return *result;
        if (!first)
            return noMemory();
        next = 1;
        const DerivedSeriesSource series = ReadDerivedSeriesSource(source);
        std::unique_ptr<CDicomFile> dataSet;
        try {
            dataSet = std::make_unique<CDicomFile>(&source);
        } catch (const std::bad_alloc&) {
            return noMemory();
        }
        if (!dataSet->IsComplete())
            return noMemory();
        FrameStreamWriter writer;
        WriteError error;
        if (!writer.Begin(*dataSet, first.get(), nFrames)) {
            error.strReason = QString::fromLatin1(kNotEncodedReason);
            return {FileOutcome::NotSaved, WriteErrorText(error, strOutputPath), 0.0};
        }
        if (!MakeDerivedSeries(*dataSet, series, BatchFilterWords(settings)))
            return noMemory();
        bool bNotStreamed = !writer.Native();
        if (!bNotStreamed) {
            std::vector<std::vector<BYTE>> buffers;
            try {
                buffers.resize(vLanes.size());
            } catch (const std::bad_alloc&) {
                return noMemory();
            }
            std::atomic<bool> bWriteFailed{false};
            const bool saved = writer.Write(
                target,
                [&] {
                    runLanes([&](std::size_t k, std::uint32_t i, std::shared_ptr<MCImage> output) {
                        if (writer.Put(i, *output, buffers[k]))
                            return true;
                        bWriteFailed.store(true);
                        return false;
                    });
                    return !failed.load();
                },
                &error, &bNotStreamed);
            if (!bNotStreamed) {
                vLanes.clear();
                if (const std::optional<FileResult> result = outcomeOfLanes())
                    return *result;
                if (!saved && failed.load() && !bWriteFailed.load())
                    return noMemory();
                if (!saved && writer.NotEncoded())
                    error = WriteError{0, false, false, QString::fromLatin1(kNotEncodedReason)};
                return {saved ? FileOutcome::Written : FileOutcome::NotSaved,
                        saved ? QString() : WriteErrorText(error, strOutputPath), 0.0};
            }
        }
        // Written in place, where the content is measured before it is written, or encoded
        // at once: the frames are held and the whole file made below, frame 0 already done.
        try {
            vOutputs.resize(nFrames);
        } catch (const std::bad_alloc&) {
            return noMemory();
        }
        vOutputs[0] = std::move(first);
    }

    // The filtered frames are all held until they are encoded: the heap is grown for them at
    // once and that memory asked to be backed by huge pages, so that it faults in 2 MiB at a
    // time as the frames fill it rather than 4 KiB at a time (several transforms' cost in a
    // virtual machine). A hint only: nothing is kept, and without the memory nothing changes.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(SampleBytes(header), SIZE_MAX / 2));
    if (void* pRoom = std::malloc(room)) {
        AdviseHugePages(pRoom, room);
        std::free(pRoom);
    }
    try {
        vOutputs.resize(nFrames);
    } catch (const std::bad_alloc&) {
        return noMemory();
    }
    runLanes([&](std::size_t, std::uint32_t i, std::shared_ptr<MCImage> output) {
        vOutputs[i] = std::move(output);
        return true;
    });
    // What the source's frames and the lanes' planes held stays in the heap: the encoded
    // frames take it over, where memory given back would be faulted in again page by page.
    vLanes.clear();
    if (const std::optional<FileResult> result = outcomeOfLanes())
        return *result;
    if (failed.load())
        return noMemory();

    std::vector<MCImage*> frames;
    try {
        frames.reserve(nFrames);
    } catch (const std::bad_alloc&) {
        return noMemory();
    }
    for (const std::shared_ptr<MCImage>& output : vOutputs)
        frames.push_back(output.get());
    // The source is let go after its output is written: the output takes its elements over.
    // What its derived series is made from is read first.
    const DerivedSeriesSource series = ReadDerivedSeriesSource(source);
    const std::unique_ptr<CDicomFile> dataSet = CDicomFile::TakeDataSet(source);
    if (!dataSet || !dataSet->IsComplete())
        return noMemory();
    WriteError error;
    // The filtered frames are the batch's to give up: each one's memory becomes the next
    // encoded frame's instead of fresh memory on top of all of them.
    dataSet->m_bLetEncodedFramesGo = true;
    if (!EncodeDerivedFrames(*dataSet, frames)) {
        error.strReason = QString::fromLatin1(kNotEncodedReason);
        return {FileOutcome::NotSaved, WriteErrorText(error, strOutputPath), 0.0};
    }
    // The filtered frames are in the encoded pixel data now; the heap gives back what they
    // and the source's frames held before the file is written.
    frames.clear();
    vOutputs.clear();
    ReleaseFreeHeapMemory();
    if (!MakeDerivedSeries(*dataSet, series, BatchFilterWords(settings)))
        return noMemory();
    const bool saved = dataSet->SaveAs(target, &error);
    return {saved ? FileOutcome::Written : FileOutcome::NotSaved,
            saved ? QString() : WriteErrorText(error, strOutputPath), 0.0};
}
