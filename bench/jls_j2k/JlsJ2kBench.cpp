// JPEG-LS and JPEG 2000 decode of one 2048 x 2048 16-bit frame: ours against GDCM's decoders
// and DCMTK's JPEG-LS decoder on the same files, which our encoders write once per run into a
// temporary folder. Each side decodes from the encoded data already in memory into a frame
// buffer. DCMTK's codec is loaded as a separate module: its bundled CharLS exports the same
// C names as the system CharLS that ours and GDCM use, with another parameter layout.
#include "dicom/CDicomTag.h"
#include "pixel/CDicomFile.h"
#include "pixel/MCImage.h"

#include <benchmark/benchmark.h>
#include <gdcmImageReader.h>

#include <QTemporaryDir>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 2048;

void SetUS(CDicomFile& file, WORD element, int value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
    const CDicomTag tag(0x0028, element, 2, bytes);
    file.SetTag(&tag);
}

void SetText(CDicomFile& file, WORD group, WORD element, const char* text)
{
    CDicomTag tag(group, element);
    tag.SetValue(text, static_cast<DWORD>(std::strlen(text)));
    tag.PadToEven();
    file.SetTag(&tag);
}

// A CT-like frame: air around a disc of smooth tissue with a little noise, coded by our own
// encoder for the transfer syntax given.
QString WriteFile(const QString& folder, const char* pszSyntax, const char* pszName)
{
    CDicomFile file;
    file.m_bHasPreamble = true;
    file.BuildFileMetaGroup(pszSyntax, "1.2.840.10008.5.1.4.1.1.7", "1.2.826.0.1.3680043.2.2");
    SetText(file, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    SetText(file, 0x0008, 0x0018, "1.2.826.0.1.3680043.2.2");
    SetText(file, 0x0008, 0x0060, "OT");
    SetText(file, 0x0010, 0x0010, "BENCH");
    SetUS(file, 0x0002, 1);
    SetText(file, 0x0028, 0x0004, "MONOCHROME2");
    SetUS(file, 0x0010, kSide);
    SetUS(file, 0x0011, kSide);
    SetUS(file, 0x0100, 16);
    SetUS(file, 0x0101, 16);
    SetUS(file, 0x0102, 15);
    SetUS(file, 0x0103, 0);
    file.RefreshFromTags(file);
    file.UpdateTransferSyntaxFlags();
    std::vector<std::uint16_t> samples(std::size_t{kSide} * kSide);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = x - kSide / 2.0;
            const double dy = y - kSide / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            noise = noise * 1103515245u + 12345u;
            const int value = r > kSide * 0.45 ? 0 : 1000 + static_cast<int>(r / 2) + static_cast<int>((noise >> 16) % 8);
            samples[std::size_t{static_cast<unsigned>(y)} * kSide + x] = static_cast<std::uint16_t>(value);
        }
    MCImage image(samples.data(), kSide, kSide, 16, 0, 0, 0, 1500, 1000);
    std::vector<MCImage*> frames{&image};
    const QString path = folder + QLatin1Char('/') + QLatin1String(pszName);
    if (!file.EncodePixelData(frames) || !file.SaveAs(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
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

template <bool (CDicomFile::*Decode)(UINT, BYTE**, std::uint64_t*)>
void OursDecode(benchmark::State& state, const QString& path)
{
    CDicomFile file;
    if (!file.Open(path, false)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        BYTE* pFrame = nullptr;
        std::uint64_t size = 0;
        if (!(file.*Decode)(0, &pFrame, &size)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pFrame);
        std::free(pFrame);
    }
}

void GdcmDecode(benchmark::State& state, const QString& path)
{
    gdcm::ImageReader reader;
    reader.SetFileName(path.toStdString().c_str());
    if (!reader.Read()) {
        state.SkipWithError("gdcm read failed");
        return;
    }
    const gdcm::Image& image = reader.GetImage();
    std::vector<char> buffer(image.GetBufferLength());
    for (auto _ : state) {
        if (!image.GetBuffer(buffer.data())) { // runs GDCM's codec on the stored fragments
            state.SkipWithError("gdcm decode failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

void OursJpegLsDecode2048(benchmark::State& state)
{
    OursDecode<&CDicomFile::DecodeJpegLsFrameData>(state, JpegLsFile());
}
BENCHMARK(OursJpegLsDecode2048)->Unit(benchmark::kMillisecond);

void GdcmJpegLsDecode2048(benchmark::State& state) { GdcmDecode(state, JpegLsFile()); }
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
    OursDecode<&CDicomFile::DecodeJpeg2000Fragment>(state, Jpeg2000File());
}
BENCHMARK(OursJpeg2000Decode2048)->Unit(benchmark::kMillisecond);

void GdcmJpeg2000Decode2048(benchmark::State& state) { GdcmDecode(state, Jpeg2000File()); }
BENCHMARK(GdcmJpeg2000Decode2048)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        const struct
        {
            const char* ours;
            const char* reference;
        } pairs[] = {{"OursJpegLsDecode2048", "GdcmJpegLsDecode2048"},
                     {"OursJpegLsDecode2048", "DcmtkJpegLsDecode2048"},
                     {"OursJpeg2000Decode2048", "GdcmJpeg2000Decode2048"}};
        for (const auto& pair : pairs) {
            const auto ours = m_times.find(pair.ours);
            const auto reference = m_times.find(pair.reference);
            if (ours != m_times.end() && reference != m_times.end())
                std::printf("%s / %s = %.2f\n", pair.ours, pair.reference, ours->second / reference->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
