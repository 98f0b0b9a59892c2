// JPEG-LS and JPEG 2000 decode of one 2048 x 2048 16-bit frame: ours against GDCM's decoders
// and DCMTK's JPEG-LS decoder on the same files, which our encoders write once per run into a
// temporary folder. Each side decodes from the encoded data already in memory into a frame
// buffer. DCMTK's codec is loaded as a separate module: its bundled CharLS exports the same
// C names as the system CharLS that ours and GDCM use, with another parameter layout.
#include "bench/common/BenchDecode.h"
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchRatio.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kSide = 2048;

// A CT-like frame coded by our own encoder for the transfer syntax given.
QString WriteFile(const QString& folder, const char* pszSyntax, const char* pszName)
{
    CDicomFile file;
    bench::BuildImageHeader(file, pszSyntax, "1.2.826.0.1.3680043.2.2", kSide, 16);
    file.RefreshFromTags(file);
    file.UpdateTransferSyntaxFlags();
    std::vector<std::uint16_t> samples = bench::CtLikeFrame(kSide);
    MCImage image(samples.data(), kSide, kSide, 16, 0, 0, 0, 1500, 1000);
    std::vector<MCImage*> frames{&image};
    return bench::SaveOrExit(file, folder + QLatin1Char('/') + QLatin1String(pszName), &frames);
}

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& JpegLsFile()
{
    static const QString path = WriteFile(Folder().path(), "1.2.840.10008.1.2.4.80", "jls2048.dcm");
    return path;
}

const QString& Jpeg2000File()
{
    static const QString path = WriteFile(Folder().path(), "1.2.840.10008.1.2.4.90", "j2k2048.dcm");
    return path;
}

void OursJpegLsDecode2048(benchmark::State& state)
{
    bench::OursDecode<&CDicomFile::DecodeJpegLsFrameData>(state, JpegLsFile());
}
BENCHMARK(OursJpegLsDecode2048)->Unit(benchmark::kMillisecond);

void GdcmJpegLsDecode2048(benchmark::State& state)
{
    bench::GdcmDecode(state, JpegLsFile());
}
BENCHMARK(GdcmJpegLsDecode2048)->Unit(benchmark::kMillisecond);

// DCMTK's JPEG-LS codec, reached through DcmtkJpegLsReference (see there why it is a module).
struct DcmtkJpegLs
{
    void* (*open)(const char* pszPath) = nullptr;
    int (*decode)(void* pContext, void* pBuffer, unsigned nSize) = nullptr;
    void (*close)(void* pContext) = nullptr;
};

const DcmtkJpegLs* LoadDcmtkJpegLs()
{
    static const DcmtkJpegLs codec = [] {
        DcmtkJpegLs loaded;
        // Deep binding lets the module and DCMTK resolve their own CharLS first.
        void* pModule = dlopen(FREMORA_DCMTK_JPEGLS_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!pModule) {
            std::fprintf(stderr, "%s\n", dlerror());
            return loaded;
        }
        loaded.open = reinterpret_cast<void* (*)(const char*)>(dlsym(pModule, "DcmtkJpegLsOpen"));
        loaded.decode = reinterpret_cast<int (*)(void*, void*, unsigned)>(dlsym(pModule, "DcmtkJpegLsDecode"));
        loaded.close = reinterpret_cast<void (*)(void*)>(dlsym(pModule, "DcmtkJpegLsClose"));
        return loaded;
    }();
    return codec.open && codec.decode && codec.close ? &codec : nullptr;
}

void DcmtkJpegLsDecode2048(benchmark::State& state)
{
    const DcmtkJpegLs* pCodec = LoadDcmtkJpegLs();
    if (!pCodec) {
        state.SkipWithError("dcmtk module missing");
        return;
    }
    void* pContext = pCodec->open(JpegLsFile().toStdString().c_str());
    if (!pContext) {
        state.SkipWithError("dcmtk load failed");
        return;
    }
    std::vector<char> buffer(std::size_t{2} * kSide * kSide);
    for (auto _ : state) {
        if (!pCodec->decode(pContext, buffer.data(), static_cast<unsigned>(buffer.size()))) {
            state.SkipWithError("dcmtk decode failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    pCodec->close(pContext);
}
BENCHMARK(DcmtkJpegLsDecode2048)->Unit(benchmark::kMillisecond);

void OursJpeg2000Decode2048(benchmark::State& state)
{
    bench::OursDecode<&CDicomFile::DecodeJpeg2000Fragment>(state, Jpeg2000File());
}
BENCHMARK(OursJpeg2000Decode2048)->Unit(benchmark::kMillisecond);

void GdcmJpeg2000Decode2048(benchmark::State& state)
{
    bench::GdcmDecode(state, Jpeg2000File());
}
BENCHMARK(GdcmJpeg2000Decode2048)->Unit(benchmark::kMillisecond);

void PrintRatios(const RatioReporter& times)
{
    const struct
    {
        const char* ours;
        const char* reference;
    } pairs[] = {{"OursJpegLsDecode2048", "GdcmJpegLsDecode2048"},
                 {"OursJpegLsDecode2048", "DcmtkJpegLsDecode2048"},
                 {"OursJpeg2000Decode2048", "GdcmJpeg2000Decode2048"}};
    for (const auto& pair : pairs) {
        const double ours = times.Time(pair.ours);
        const double reference = times.Time(pair.reference);
        if (ours > 0 && reference > 0)
            std::printf("%s / %s = %.2f\n", pair.ours, pair.reference, ours / reference);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
