// Open plus decode of a 2048 x 2048 16-bit file against GDCM's reader filling a buffer of the
// same pixels, and the decode of a 64-frame file with 1, 2, 4 and all threads against itself on
// one thread. The files are written once per run into a temporary folder with our own writer.
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchRatio.h"
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <benchmark/benchmark.h>
#include <gdcmImageReader.h>
#include <tbb/global_control.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A native 16-bit MONOCHROME2 file of the given size and frame count, samples a smooth ramp.
QString WriteFile(const QString& folder, const char* name, int side, int frames)
{
    CDicomFile file;
    bench::BuildImageHeader(file, "1.2.840.10008.1.2.1", "1.2.826.0.1.3680043.2.1", side, 16);
    bench::SetText(file, 0x0028, 0x0008, std::to_string(frames).c_str());
    auto* pPixel = new CDicomTag7FE0;
    pPixel->SetVR(QStringLiteral("OW"));
    // Two bytes per sample and no per-frame header, so the single file's frame is 2 * 2048 * 2048
    // = 8,388,608 bytes and each of the multi-frame file's 64 frames is 2 * 512 * 512 = 524,288
    // bytes.
    const std::size_t frameBytes = std::size_t{2} * side * side;
    for (int f = 0; f < frames; ++f) {
        auto* p = static_cast<BYTE*>(std::malloc(frameBytes));
        for (std::size_t i = 0; i < frameBytes / 2; ++i) {
            // The modulo keeps every sample in 0 to 4095, and the 911 offset makes each frame
            // differ from the one before: at i = 1 and f = 1 the sample is (7 + 911) % 4096 = 918.
            const auto v = static_cast<std::uint16_t>((i * 7 + static_cast<std::size_t>(f) * 911) % 4096);
            // The copy writes the sample in host byte order, which matches the little-endian
            // syntax only on a little-endian host.
            std::memcpy(p + 2 * i, &v, 2);
        }
        pPixel->AddFrame(p, static_cast<int>(frameBytes));
    }
    // The element length is the sum of all frames: 524,288 * 64 = 33,554,432 bytes for the
    // multi-frame file, which fits in a DWORD.
    pPixel->m_Data.m_dwLength = static_cast<DWORD>(frameBytes * frames);
    file.PutTag(pPixel);
    file.RefreshFromTags(file);
    // This is set after RefreshFromTags, so the save that follows sees it false whatever the
    // refresh left.
    file.m_bDropPixelData = false;
    return bench::SaveOrExit(file, folder + QLatin1Char('/') + QLatin1String(name));
}

// Members are initialised in declaration order, so dir must stay first: both paths are built from
// its path.
struct Files
{
    QTemporaryDir dir;
    QString single = WriteFile(dir.path(), "single.dcm", 2048, 1);
    QString multi = WriteFile(dir.path(), "multi.dcm", 512, 64);
};

Files& GetFiles()
{
    // As a function-local static, both files are written only on the first call, from whichever
    // benchmark runs first. They are removed at exit when the temporary folder is destroyed.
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
        // Keeps the decoded frame observable, so the open and decode are not optimised away.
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
        // After the first iteration the resize keeps the 8,388,608-byte buffer, so the steady
        // state times only GDCM's read and copy.
        buffer.resize(image.GetBufferLength());
        image.GetBuffer(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
}

void DecodeFrames(benchmark::State& state)
{
    const QString path = GetFiles().multi;
    // This caps TBB at range(0) threads for the whole loop. The previous limit comes back when the
    // object is destroyed on return.
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        CDicomFile file;
        // Frame 63 is the last of the 64 frames, so the run covers the decode of the whole file.
        if (!file.Open(path, true) || !file.GetFrame(63))
            state.SkipWithError("decode failed");
    }
}

BENCHMARK(OpenDecode2048)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmRead2048)->Unit(benchmark::kMillisecond);
// The last argument falls back to 1 when hardware_concurrency reports 0. UseRealTime measures wall
// time, which counts the worker threads, and adds the "/real_time" suffix that PrintRatios looks
// up.
BENCHMARK(DecodeFrames)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PrintRatios(const RatioReporter& times)
{
    const double ours = times.Time("OpenDecode2048");
    const double gdcm = times.Time("GdcmRead2048");
    if (ours > 0 && gdcm > 0)
        std::printf("OpenDecode2048 ours/gdcm = %.2f\n", ours / gdcm);
    // Each speed-up is the one-thread time over that run's time: 400 ms on one thread against 100
    // ms prints 4.00. A missing one-thread time prints nothing.
    const double one = times.Time("DecodeFrames/1/real_time");
    if (one <= 0)
        return;
    for (const auto& [name, time] : times.Times())
        if (name.starts_with("DecodeFrames/") && name != "DecodeFrames/1/real_time")
            std::printf("%s speed-up over one thread = %.2f\n", name.c_str(), one / time);
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
