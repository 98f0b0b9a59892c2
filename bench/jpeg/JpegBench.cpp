// JPEG decode of one 2048 x 2048 frame, lossless 16-bit and baseline 8-bit: ours against GDCM's
// and DCMTK's decoders on the same files, which our encoder writes once per run into a
// temporary folder. Each side decodes from the encoded data already in memory into a frame
// buffer.
#include "bench/common/BenchDcmtk.h"
#include "bench/common/BenchDecode.h"
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchRatio.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <benchmark/benchmark.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecbas.h>
#include <dcmtk/dcmjpeg/djdecsv1.h>

#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 2048;

// A CT-like frame in 16 bits, or the same scaled into 8 bits.
QString WriteJpegFile(const QString& folder, bool b16Bit)
{
    // Lossless first-order prediction (Process 14 SV1) is used for the 16-bit file and baseline
    // (Process 1) for the 8-bit one, matching the syntaxes that Dcmtk passes for each.
    const char* syntax = b16Bit ? "1.2.840.10008.1.2.4.70" : "1.2.840.10008.1.2.4.50";
    CDicomFile file;
    bench::BuildImageHeader(file, syntax, "1.2.826.0.1.3680043.2.3", kSide, b16Bit ? 16 : 8);
    file.RefreshFromTags(file);
    file.UpdateTransferSyntaxFlags();
    std::vector<std::uint16_t> samples = bench::CtLikeFrame(kSide);
    // Each 8-bit sample is the 16-bit one divided by 8, so 1000 becomes 125.
    std::vector<BYTE> bytes(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        bytes[i] = static_cast<BYTE>(samples[i] / 8);
    MCImage image16(samples.data(), kSide, kSide, 16, 0, 0, 0, 1500, 1000);
    MCImage image8(bytes.data(), kSide, kSide, 8, 0, 0, 255, 128, 256);
    // Only the frame matching b16Bit is saved, so each file holds a single frame.
    std::vector<MCImage*> frames{b16Bit ? &image16 : &image8};
    return bench::SaveOrExit(
        file, folder + (b16Bit ? QStringLiteral("/lossless16.dcm") : QStringLiteral("/baseline8.dcm")), &frames);
}

const QString& JpegFile(bool b16Bit)
{
    // The function statics write both files on the first call, whichever kind is asked for. Later
    // calls return the same paths, and the folder lasts until the program exits.
    static QTemporaryDir dir;
    static const QString lossless = WriteJpegFile(dir.path(), true);
    static const QString baseline = WriteJpegFile(dir.path(), false);
    return b16Bit ? lossless : baseline;
}

void Ours(benchmark::State& state, bool b16Bit)
{
    bench::OursDecode<&CDicomFile::DecodeJpegFrameData>(state, JpegFile(b16Bit));
}

void Gdcm(benchmark::State& state, bool b16Bit)
{
    bench::GdcmDecode(state, JpegFile(b16Bit));
}

template <class Decoder> void Dcmtk(benchmark::State& state, bool b16Bit, E_TransferSyntax syntax)
{
    const DJCodecParameter parameter(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_default);
    // The output buffer holds one frame: 2 bytes a sample for 16 bits (2 x 2048 x 2048 = 8388608)
    // and 1 byte for 8 bits (4194304).
    bench::DcmtkDecode(state, JpegFile(b16Bit), syntax, Decoder(), parameter,
                       std::size_t{b16Bit ? 2u : 1u} * kSide * kSide);
}

void OursLossless16(benchmark::State& state)
{
    Ours(state, true);
}
void GdcmLossless16(benchmark::State& state)
{
    Gdcm(state, true);
}
void DcmtkLossless16(benchmark::State& state)
{
    // The decoder class must match the transfer syntax written by WriteJpegFile, since both are
    // passed to bench::DcmtkDecode.
    Dcmtk<DJDecoderP14SV1>(state, true, EXS_JPEGProcess14SV1);
}
void OursBaseline8(benchmark::State& state)
{
    Ours(state, false);
}
void GdcmBaseline8(benchmark::State& state)
{
    Gdcm(state, false);
}
void DcmtkBaseline8(benchmark::State& state)
{
    Dcmtk<DJDecoderBaseline>(state, false, EXS_JPEGProcess1);
}
BENCHMARK(OursLossless16)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmLossless16)->Unit(benchmark::kMillisecond);
BENCHMARK(DcmtkLossless16)->Unit(benchmark::kMillisecond);
BENCHMARK(OursBaseline8)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmBaseline8)->Unit(benchmark::kMillisecond);
BENCHMARK(DcmtkBaseline8)->Unit(benchmark::kMillisecond);

void PrintRatios(const RatioReporter& times)
{
    // Times are looked up by the benchmark names, so "Ours", "Gdcm" or "Dcmtk" followed by the
    // kind must stay equal to the function names registered above.
    for (const char* kind : {"Lossless16", "Baseline8"}) {
        const double ours = times.Time(std::string("Ours") + kind);
        if (ours <= 0)
            continue;
        // A ratio below 1 means ours is faster; for example, 40 ms against 50 ms prints 0.80. A
        // reference with no time above zero is skipped.
        for (const char* reference : {"Gdcm", "Dcmtk"})
            if (const double time = times.Time(reference + std::string(kind)); time > 0)
                std::printf("JpegDecode2048 %s ours/%s = %.2f\n", kind, reference, ours / time);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
