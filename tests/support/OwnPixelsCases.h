#pragma once
// Images of several sizes and kinds, written as DICOM files and pictures, and the independent
// numpy computation (own_pixels.py) of what filtering them on their own pixels gives: for the
// tests of both programs.
#include "DataSetBytes.h"
#include "PeerRunner.h"
#include "pixel/image/MCImage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

/// The kinds of image a case holds: U16Top reaches 65535 over a wide part of the image (a
/// saturated detector), S8 holds signed 8-bit samples around zero.
enum class OwnKind { U16, S16, Gray8, Rgb, U16Top, S8 };

inline bool IsWide(OwnKind kind)
{
    return kind == OwnKind::U16 || kind == OwnKind::S16 || kind == OwnKind::U16Top;
}

struct OwnCase
{
    int cols;
    int rows;
    OwnKind kind;
    bool bDicom; ///< a DICOM file; else a PNG picture

    int Channels() const { return kind == OwnKind::Rgb ? 3 : 1; }
    const char* DType() const
    {
        return kind == OwnKind::S16 ? "s16" : kind == OwnKind::S8 ? "s8" : IsWide(kind) ? "u16" : "u8";
    }
    std::string Name() const
    {
        static const char* kinds[] = {"u16", "s16", "gray8", "rgb", "u16top", "s8"};
        return std::string(kinds[static_cast<int>(kind)]) + "_" + std::to_string(cols) + "x" + std::to_string(rows)
               + (bDicom ? ".dcm" : ".png");
    }
};

/// Ramps with noise: 12-bit samples (signed ones reach below zero), 8-bit for gray and colour
/// pictures, channels interleaved, rows top first.
inline std::vector<int> OwnSamples(const OwnCase& c)
{
    std::mt19937 random(static_cast<unsigned>(c.cols * 131 + c.rows * 7 + static_cast<int>(c.kind)));
    std::uniform_int_distribution<int> noise(-150, 150);
    const bool wide = c.kind == OwnKind::U16 || c.kind == OwnKind::S16;
    if (c.kind == OwnKind::U16Top || c.kind == OwnKind::S8) {
        // A ramp past the top of the type, cut there: a third of the image at the top value.
        const bool bSigned8 = c.kind == OwnKind::S8;
        const int top = bSigned8 ? 100 : 65535;
        const int bottom = bSigned8 ? -100 : 50;
        std::vector<int> out;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x) {
                const double t = (double(x) / std::max(c.cols - 1, 1) + double(y) / std::max(c.rows - 1, 1)) * 0.75;
                const int jitter = bSigned8 ? noise(random) / 50 : noise(random) * 4;
                out.push_back(std::clamp(bottom + int(t * (top - bottom)) + jitter, bottom, top));
            }
        return out;
    }
    const int top = wide ? 4095 : 255;
    const int offset = c.kind == OwnKind::S16 ? -2048 : 0;
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(c.cols) * c.rows * c.Channels());
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x)
            for (int ch = 0; ch < c.Channels(); ++ch) {
                const int ramp = (x * top / std::max(c.cols - 1, 1) + y * top / std::max(c.rows - 1, 1) + ch * 40) / 2;
                const int v = std::clamp(ramp + (wide ? noise(random) : noise(random) / 6), 0, top);
                out.push_back(v + offset);
            }
    return out;
}

/// Writes the case's file to path and its samples, as own_pixels.py reads them, to rawPath.
inline bool WriteOwnCase(const OwnCase& c, const std::string& path, const std::string& rawPath)
{
    const std::vector<int> samples = OwnSamples(c);
    std::string raw;
    for (const int v : samples) {
        if (IsWide(c.kind))
            raw += Le16(static_cast<unsigned>(v) & 0xFFFF);
        else
            raw += static_cast<char>(v);
    }
    std::ofstream(rawPath, std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));
    if (c.bDicom) {
        const unsigned bits = IsWide(c.kind) ? 16 : 8;
        DataSetBytes ds;
        ds.Patient().Image(static_cast<unsigned>(c.rows), static_cast<unsigned>(c.cols), bits, nullptr,
                           c.kind == OwnKind::Rgb ? "RGB" : "MONOCHROME2", static_cast<unsigned>(c.Channels()));
        ds.US(0x0028, 0x0103, c.kind == OwnKind::S16 || c.kind == OwnKind::S8 ? 1 : 0);
        std::string pixels = raw;
        if (pixels.size() % 2)
            pixels += '\0';
        ds.Element(0x7FE0, 0x0010, bits == 16 ? "OW" : "OB", pixels);
        const std::string bytes = DicomFileBytes(ds.Bytes());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return true;
    }
    QImage picture(c.cols, c.rows,
                   c.kind == OwnKind::Rgb     ? QImage::Format_RGB32
                   : c.kind == OwnKind::Gray8 ? QImage::Format_Grayscale8
                                              : QImage::Format_Grayscale16);
    std::size_t i = 0;
    for (int y = 0; y < c.rows; ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < c.cols; ++x) {
            if (c.kind == OwnKind::Rgb) {
                reinterpret_cast<QRgb*>(row)[x] = qRgb(samples[i], samples[i + 1], samples[i + 2]);
                i += 3;
            } else if (c.kind == OwnKind::Gray8) {
                row[x] = static_cast<uchar>(samples[i++]);
            } else {
                const auto s = static_cast<std::uint16_t>(samples[i++]);
                std::memcpy(row + 2 * x, &s, 2);
            }
        }
    }
    return picture.save(QString::fromStdString(path), "PNG");
}

/// One filter job for own_pixels.py: the case's raw samples in, the expected samples out.
struct OwnJob
{
    std::string in, out;
    int rows, cols, channels;
    std::string dtype;
    int lo, hi;
    std::string kind; ///< lowpass, bandpass, ... or none
    int degree, cut1, cut2;
};

/// Runs own_pixels.py over the jobs (listed in listPath); true when it succeeds.
inline bool RunOwnJobs(const std::vector<OwnJob>& jobs, const std::string& listPath)
{
    {
        std::ofstream list(listPath);
        for (const OwnJob& j : jobs)
            list << j.in << ' ' << j.out << ' ' << j.rows << ' ' << j.cols << ' ' << j.channels << ' ' << j.dtype << ' '
                 << j.lo << ' ' << j.hi << ' ' << j.kind << ' ' << j.degree << ' ' << j.cut1 << ' ' << j.cut2 << '\n';
    }
    return RunCommand(TestScriptCommand("support/own_pixels.py", "filter " + ShellQuote(listPath) + " 2>&1")).Ok();
}

/// The int32 samples own_pixels.py wrote.
inline std::vector<int> ReadOwnResult(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

/// The largest difference between two sample lists, or a large value when their sizes differ.
inline int WorstDifference(const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.size() != b.size())
        return 1 << 30;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

/// One output of a program under test beside the numpy job that computes it independently.
struct OwnRun
{
    std::string what;
    std::vector<int> got, source;
    OwnJob job;
};

/// Runs the numpy jobs of every run (listed in listPath) and checks each output against its
/// job's result within one level; a run that filters nothing must give every sample back.
inline void CheckOwnRuns(const std::vector<OwnRun>& runs, const std::string& listPath)
{
    std::vector<OwnJob> jobs;
    for (const OwnRun& run : runs)
        jobs.push_back(run.job);
    ASSERT_TRUE(RunOwnJobs(jobs, listPath));
    for (const OwnRun& run : runs) {
        if (run.job.kind == "none") { // a step that changes nothing gives every sample back
            EXPECT_EQ(run.got, run.source) << run.what;
        }
        EXPECT_LE(WorstDifference(run.got, ReadOwnResult(run.job.out)), 1) << run.what;
    }
}

/// The samples of a frame: gray ones as their sign says, colour ones R, G, B.
inline std::vector<int> FrameSamples(const MCImage& frame)
{
    const MCIMAGEHEADER* pHeader = frame.Header();
    const BYTE* p = pHeader->Pixels();
    const std::size_t n = std::size_t{pHeader->Width()} * pHeader->Height() * (pHeader->Bits() == 24 ? 3 : 1);
    std::vector<int> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (pHeader->Bits() != 16) {
            out[i] = p[i];
        } else {
            std::uint16_t s;
            std::memcpy(&s, p + 2 * i, 2);
            out[i] = pHeader->Signed() ? static_cast<std::int16_t>(s) : s;
        }
    }
    return out;
}
