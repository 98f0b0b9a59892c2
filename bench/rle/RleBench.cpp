// RLE decode of one 2048 x 2048 16-bit frame: ours against GDCM's and DCMTK's decoders on the
// same file, which our encoder writes once per run into a temporary folder. Each side decodes
// from the encoded data already in memory into a frame buffer.
#include "bench/common/BenchDcmtk.h"
#include "bench/common/BenchDecode.h"
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchRatio.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcrleccd.h>
#include <dcmtk/dcmdata/dcrlecp.h>

#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int kSide = 2048;

// A CT-like frame coded by our own encoder into an RLE file.
QString WriteRleFile(const QString& folder)
{
    CDicomFile file;
    bench::BuildImageHeader(file, "1.2.840.10008.1.2.5", "1.2.826.0.1.3680043.2.2", kSide, 16);
    file.RefreshFromTags(file);
    file.UpdateTransferSyntaxFlags();
    std::vector<std::uint16_t> samples = bench::CtLikeFrame(kSide);
    MCImage image(samples.data(), kSide, kSide, 16, 0, 0, 0, 1500, 1000);
    std::vector<MCImage*> frames{&image};
    return bench::SaveOrExit(file, folder + QStringLiteral("/rle2048.dcm"), &frames);
}

const QString& RleFile()
{
    static QTemporaryDir dir;
    static const QString path = WriteRleFile(dir.path());
    return path;
}

void OursRleDecode2048(benchmark::State& state) { bench::OursDecode<&CDicomFile::DecodeRleFrameData>(state, RleFile()); }
BENCHMARK(OursRleDecode2048)->Unit(benchmark::kMillisecond);

void GdcmRleDecode2048(benchmark::State& state) { bench::GdcmDecode(state, RleFile()); }
BENCHMARK(GdcmRleDecode2048)->Unit(benchmark::kMillisecond);

void DcmtkRleDecode2048(benchmark::State& state)
{
    bench::DcmtkDecode(state, RleFile(), EXS_RLELossless, DcmRLECodecDecoder(), DcmRLECodecParameter(),
                       std::size_t{2} * kSide * kSide);
}
BENCHMARK(DcmtkRleDecode2048)->Unit(benchmark::kMillisecond);

void PrintRatios(const RatioReporter& times)
{
    const double ours = times.Time("OursRleDecode2048");
    if (ours <= 0)
        return;
    for (const char* reference : {"GdcmRleDecode2048", "DcmtkRleDecode2048"})
        if (const double time = times.Time(reference); time > 0)
            std::printf("RleDecode2048 ours/%s = %.2f\n", reference, ours / time);
}

} // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, PrintRatios); }
