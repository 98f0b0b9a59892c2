// RLE decode and encode of one 2048 x 2048 16-bit frame: ours against GDCM's and DCMTK's codecs.
// The decoders read the same file, which our encoder writes once per run into a temporary
// folder; each side decodes from the encoded data already in memory into a frame buffer. The
// encoders code the same samples already in memory into frame items; the item sizes are shown
// as the "bytes" counter.
#include "bench/common/BenchDcmtk.h"
#include "bench/common/BenchDecode.h"
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchRatio.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcrleccd.h>
#include <dcmtk/dcmdata/dcrlecp.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <gdcmImage.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmSequenceOfFragments.h>

#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 2048;

// A CT-like frame coded by our own encoder into an RLE file.
QString WriteRleFile(const QString& folder)
{
    CDicomFile file;
    // 1.2.840.10008.1.2.5 is the RLE Lossless transfer syntax. The header is refreshed before the
    // transfer-syntax flags are updated, the same order OursRleEncode2048 uses.
    bench::BuildImageHeader(file, "1.2.840.10008.1.2.5", "1.2.826.0.1.3680043.2.2", kSide, 16);
    file.RefreshFromTags(file);
    file.UpdateTransferSyntaxFlags();
    std::vector<std::uint16_t> samples = bench::CtLikeFrame(kSide);
    // The image wraps the local samples, which stay alive until SaveOrExit returns.
    MCImage image(samples.data(), kSide, kSide, 16, 0, 0, 0, 1500, 1000);
    std::vector<MCImage*> frames{&image};
    // The frame list is passed to the save as the pixel source, so the file's pixel data comes
    // from our encoder.
    return bench::SaveOrExit(file, folder + QStringLiteral("/rle2048.dcm"), &frames);
}

const QString& RleFile()
{
    // The folder is declared before the path, so it exists when the file is written, and as a
    // static destroyed after the path it removes the file at exit. All three decoders share this
    // one file.
    static QTemporaryDir dir;
    static const QString path = WriteRleFile(dir.path());
    return path;
}

void OursRleDecode2048(benchmark::State& state)
{
    // The shared helper is given the member function to time, so only our RLE frame decode is
    // measured.
    bench::OursDecode<&CDicomFile::DecodeRleFrameData>(state, RleFile());
}
BENCHMARK(OursRleDecode2048)->Unit(benchmark::kMillisecond);

void GdcmRleDecode2048(benchmark::State& state)
{
    bench::GdcmDecode(state, RleFile());
}
BENCHMARK(GdcmRleDecode2048)->Unit(benchmark::kMillisecond);

void DcmtkRleDecode2048(benchmark::State& state)
{
    // The last argument is the decoded frame size, 2 * 2048 * 2048 = 8,388,608 bytes.
    bench::DcmtkDecode(state, RleFile(), EXS_RLELossless, DcmRLECodecDecoder(), DcmRLECodecParameter(),
                       std::size_t{2} * kSide * kSide);
}
BENCHMARK(DcmtkRleDecode2048)->Unit(benchmark::kMillisecond);

const std::vector<std::uint16_t>& EncodeSamples()
{
    // The samples are generated once and shared, so all three encoders code identical input.
    static const std::vector<std::uint16_t> samples = bench::CtLikeFrame(kSide);
    return samples;
}

void OursRleEncode2048(benchmark::State& state)
{
    // The header and image are built once, outside the timed loop, so each iteration times only
    // EncodeRle and the freeing of its result.
    CDicomFile file;
    bench::BuildImageHeader(file, "1.2.840.10008.1.2.5", "1.2.826.0.1.3680043.2.3", kSide, 16);
    file.RefreshFromTags(file);
    file.UpdateTransferSyntaxFlags();
    const std::vector<std::uint16_t>& samples = EncodeSamples();
    MCImage image(samples.data(), kSide, kSide, 16, 0, 0, 0, 1500, 1000);
    std::vector<MCImage*> frames{&image};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::unique_ptr<CDicomTag7FE0> pixels(file.EncodeRle(frames));
        // At least two children are required because the size is read from the second one.
        if (!pixels || pixels->m_arrChildren.size() < 2) {
            state.SkipWithError("encode failed");
            break;
        }
        // The counter keeps the last iteration's item length. Every iteration codes the same
        // samples, so the length does not change between iterations.
        bytes = pixels->m_arrChildren[1]->m_Data.m_dwLength;
        benchmark::DoNotOptimize(pixels.get());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(OursRleEncode2048)->Unit(benchmark::kMillisecond);

// A native GDCM image of the samples. The filter holds its input by reference count, so the
// image lives on the heap, and it changes its input, so every coding gets a fresh one.
gdcm::SmartPointer<gdcm::Image> GdcmNativeImage(const std::vector<std::uint16_t>& samples)
{
    // The image is built on the heap because the change filter holds its input by reference count.
    const gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
    image->SetNumberOfDimensions(2);
    image->SetDimension(0, kSide);
    image->SetDimension(1, kSide);
    image->SetPixelFormat(gdcm::PixelFormat::UINT16);
    image->SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
    image->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement pixels(gdcm::Tag(0x7FE0, 0x0010));
    // The byte length is twice the sample count: 2 * 4,194,304 = 8,388,608.
    pixels.SetByteValue(reinterpret_cast<const char*>(samples.data()), static_cast<std::uint32_t>(2 * samples.size()));
    image->SetDataElement(pixels);
    return image;
}

void GdcmRleEncode2048(benchmark::State& state)
{
    const std::vector<std::uint16_t>& samples = EncodeSamples();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Building the native image is left out of the timing, so the iteration measures only the
        // change to RLE.
        state.PauseTiming();
        const gdcm::SmartPointer<gdcm::Image> image = GdcmNativeImage(samples);
        state.ResumeTiming();
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(gdcm::TransferSyntax::RLELossless);
        change.SetInput(*image);
        // A failed Change yields a null pointer, which the check below treats the same as an empty
        // fragment list.
        const gdcm::SequenceOfFragments* pFragments = change.Change()
                                                          ? change.GetOutput().GetDataElement().GetSequenceOfFragments()
                                                          : nullptr;
        if (!pFragments || pFragments->GetNumberOfFragments() == 0) {
            state.SkipWithError("gdcm encode failed");
            break;
        }
        // Fragment 0 holds the one coded frame, so its length is comparable to the other encoders'
        // frame item.
        bytes = pFragments->GetFragment(0).GetVL();
        benchmark::DoNotOptimize(pFragments);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(GdcmRleEncode2048)->Unit(benchmark::kMillisecond);

void DcmtkRleEncode2048(benchmark::State& state)
{
    // The RLE encoder must be registered before chooseRepresentation can produce EXS_RLELossless.
    // It is unregistered at the end of this function.
    DcmRLEEncoderRegistration::registerCodecs();
    const std::vector<std::uint16_t>& samples = EncodeSamples();
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.4");
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset.putAndInsertUint16(DCM_Rows, kSide);
    dataset.putAndInsertUint16(DCM_Columns, kSide);
    dataset.putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset.putAndInsertUint16(DCM_BitsStored, 16);
    dataset.putAndInsertUint16(DCM_HighBit, 15);
    dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The count is in 16-bit words (4,194,304), not bytes.
    dataset.putAndInsertUint16Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size()));
    DcmElement* pElement = nullptr;
    dataset.findAndGetElement(DCM_PixelData, pElement);
    // The element found under DCM_PixelData is the dataset's pixel data, so its representations
    // are the ones chooseRepresentation creates.
    auto* pPixels = static_cast<DcmPixelData*>(pElement);
    const DcmRLERepresentationParameter parameter;
    std::size_t bytes = 0;
    for (auto _ : state) {
        DcmPixelSequence* pSequence = nullptr;
        DcmPixelItem* pItem = nullptr;
        // chooseRepresentation does the encoding, and the sequence is then read back. Item 1 is
        // taken because item 0 of a pixel sequence is the offset table.
        if (dataset.chooseRepresentation(EXS_RLELossless, &parameter).bad()
            || pPixels->getEncapsulatedRepresentation(EXS_RLELossless, &parameter, pSequence).bad() || !pSequence
            || pSequence->getItem(pItem, 1).bad() || !pItem) {
            state.SkipWithError("dcmtk encode failed");
            break;
        }
        bytes = pItem->getLength();
        benchmark::DoNotOptimize(pItem);
        // The dataset goes back to native and the RLE representation is dropped, so the next
        // iteration encodes again instead of reusing a stored one. This step is untimed.
        state.PauseTiming();
        dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        pPixels->removeAllButOriginalRepresentations();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    DcmRLEEncoderRegistration::cleanup();
}
BENCHMARK(DcmtkRleEncode2048)->Unit(benchmark::kMillisecond);

void PrintRatios(const RatioReporter& times)
{
    // The names are built to match the registered benchmarks: "OursRle" + "Decode2048" against
    // "GdcmRleDecode2048" and "DcmtkRleDecode2048". A ratio above 1 means ours is slower.
    for (const char* operation : {"Decode2048", "Encode2048"}) {
        const double ours = times.Time(std::string("OursRle") + operation);
        if (ours <= 0)
            continue;
        for (const char* library : {"Gdcm", "Dcmtk"}) {
            const std::string reference = std::string(library) + "Rle" + operation;
            if (const double time = times.Time(reference); time > 0)
                std::printf("Rle%s ours/%s = %.2f\n", operation, reference.c_str(), ours / time);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
