#pragma once
// The decode loops of the codec benchmarks: ours and GDCM's, each from the encoded data already
// in memory into a frame buffer, one frame per iteration.
#include "pixel/file/CDicomFile.h"

#include <benchmark/benchmark.h>
#include <gdcmImageReader.h>

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace bench {

/// Our decoder of one encapsulated family, a CDicomFile::Decode...FrameData member.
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

inline void GdcmDecode(benchmark::State& state, const QString& path)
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

} // namespace bench
