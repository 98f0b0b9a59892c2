/*
 * Times DCMTK decoding one frame of encapsulated pixel data per benchmark iteration. The file is
 * loaded and its pixel sequence for the given transfer syntax is found once, before the loop. Each
 * iteration then decodes frame 0 into one reused buffer of frameBytes, so only the decode is
 * timed. A failed load, lookup or decode marks the run skipped with an error.
 */
#pragma once
// DCMTK's decode loop for the codec benchmarks: one frame per iteration from the encapsulated
// pixel data already in memory into a frame buffer. Only for programs that link DCMTK.
#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>

#include <QString>

#include <cstddef>
#include <vector>

namespace bench {

inline void DcmtkDecode(benchmark::State& state, const QString& path, E_TransferSyntax syntax, const DcmCodec& decoder,
                        const DcmCodecParameter& parameter, std::size_t frameBytes)
{
    DcmFileFormat format;
    if (format.loadFile(path.toStdString().c_str()).bad()) {
        state.SkipWithError("dcmtk load failed");
        return;
    }
    DcmDataset* pDataset = format.getDataset();
    DcmElement* pElement = nullptr;
    DcmPixelSequence* pSequence = nullptr;
    // A lookup failure, no representation in this syntax, or a null sequence all count as missing.
    if (pDataset->findAndGetElement(DCM_PixelData, pElement).bad()
        || static_cast<DcmPixelData*>(pElement)->getEncapsulatedRepresentation(syntax, nullptr, pSequence).bad()
        || !pSequence) {
        state.SkipWithError("dcmtk pixel sequence missing");
        return;
    }
    std::vector<char> buffer(frameBytes);
    for (auto _ : state) {
        // Reset in each iteration so every decode starts from the first fragment.
        Uint32 startFragment = 0;
        OFString colorModel;
        if (decoder
                .decodeFrame(nullptr, pSequence, &parameter, pDataset, 0, startFragment, buffer.data(),
                             static_cast<Uint32>(buffer.size()), colorModel)
                .bad()) {
            state.SkipWithError("dcmtk decode failed");
            // Leaves the loop at once, so an error run times no further frames.
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

} // namespace bench
