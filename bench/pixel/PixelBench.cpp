// Open plus decode of a 2048 x 2048 16-bit file against GDCM's reader filling a buffer of the
// same pixels, and the decode of a 64-frame file with 1, 2, 4 and all threads against itself on
// one thread. The files are written once per run into a temporary folder with our own writer.
#include "dicom/CDicomTag.h"
#include "pixel/CDicomFile.h"
#include "pixel/MCImage.h"

#include <benchmark/benchmark.h>
#include <gdcmImageReader.h>
#include <tbb/global_control.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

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

// A native 16-bit MONOCHROME2 file of the given size and frame count, samples a smooth ramp.
QString WriteFile(const QString& folder, const char* name, int side, int frames)
{
    CDicomFile file;
    file.m_bHasPreamble = true;
    file.BuildFileMetaGroup("1.2.840.10008.1.2.1", "1.2.840.10008.5.1.4.1.1.7", "1.2.826.0.1.3680043.2.1");
    SetText(file, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    SetText(file, 0x0008, 0x0018, "1.2.826.0.1.3680043.2.1");
    SetText(file, 0x0008, 0x0060, "OT");
    SetText(file, 0x0010, 0x0010, "BENCH");
    SetUS(file, 0x0002, 1);
    SetText(file, 0x0028, 0x0004, "MONOCHROME2");
    SetText(file, 0x0028, 0x0008, std::to_string(frames).c_str());
    SetUS(file, 0x0010, side);
    SetUS(file, 0x0011, side);
    SetUS(file, 0x0100, 16);
    SetUS(file, 0x0101, 16);
    SetUS(file, 0x0102, 15);
    SetUS(file, 0x0103, 0);
    auto* pPixel = new CDicomTag7FE0;
    pPixel->SetVR(QStringLiteral("OW"));
    const std::size_t frameBytes = std::size_t{2} * side * side;
    for (int f = 0; f < frames; ++f) {
        auto* p = static_cast<BYTE*>(std::malloc(frameBytes));
        for (std::size_t i = 0; i < frameBytes / 2; ++i) {
            const auto v = static_cast<std::uint16_t>((i * 7 + static_cast<std::size_t>(f) * 911) % 4096);
            std::memcpy(p + 2 * i, &v, 2);
        }
        pPixel->AddFrame(p, static_cast<int>(frameBytes));
    }
    pPixel->m_Data.m_dwLength = static_cast<DWORD>(frameBytes * frames);
    file.PutTag(pPixel);
    file.RefreshFromTags(file);
    file.m_bDropPixelData = false;
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    if (!file.SaveAs(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

struct Files
{
    QTemporaryDir dir;
    QString single = WriteFile(dir.path(), "single.dcm", 2048, 1);
    QString multi = WriteFile(dir.path(), "multi.dcm", 512, 64);
};

Files& GetFiles()
{
    static Files files;
    return files;
}

void OpenDecode2048(benchmark::State& state)
{
    const QString path = GetFiles().single;
    for (auto _ : state) {
        CDicomFile file;
        if (!file.Open(path, true) || !file.GetFrame(0))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(file.GetFrame(0));
    }
}

void GdcmRead2048(benchmark::State& state)
{
    const std::string path = GetFiles().single.toStdString();
    std::vector<char> buffer;
    for (auto _ : state) {
        gdcm::ImageReader reader;
        reader.SetFileName(path.c_str());
        if (!reader.Read()) {
            state.SkipWithError("GDCM read failed");
            break;
        }
        const gdcm::Image& image = reader.GetImage();
        buffer.resize(image.GetBufferLength());
        image.GetBuffer(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
}

void DecodeFrames(benchmark::State& state)
{
    const QString path = GetFiles().multi;
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CDicomFile file;
        if (!file.Open(path, true) || !file.GetFrame(63))
            state.SkipWithError("decode failed");
    }
}

BENCHMARK(OpenDecode2048)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmRead2048)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeFrames)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)->UseRealTime();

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
        const auto ours = m_times.find("OpenDecode2048");
        const auto gdcm = m_times.find("GdcmRead2048");
        if (ours != m_times.end() && gdcm != m_times.end())
            std::printf("OpenDecode2048 ours/gdcm = %.2f\n", ours->second / gdcm->second);
        const auto one = m_times.find("DecodeFrames/1/real_time");
        if (one == m_times.end())
            return;
        for (const auto& [name, time] : m_times)
            if (name.starts_with("DecodeFrames/") && name != one->first)
                std::printf("%s speed-up over one thread = %.2f\n", name.c_str(), one->second / time);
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
