#pragma once
// Tavisco's command line run in the test's own process, its output caught, and the small gray
// images its batches filter.
#include "BatchTestUtil.h"
#include "batch/CBatchCommand.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <string>

/// An 8- or 16-bit gray DICOM image of rows x columns whose samples follow from seed.
inline std::string Gray(int rows, int columns, int seed, unsigned bits = 8)
{
    std::string samples(static_cast<std::size_t>(rows * columns) * (bits / 8), '\0');
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13) % 251);
    return DicomFileBytes(DataSetBytes()
                              .Patient()
                              .Image(static_cast<unsigned>(rows), static_cast<unsigned>(columns), bits)
                              .Text(0x7FE0, 0x0010, bits == 8 ? "OB" : "OW", samples)
                              .Bytes());
}

inline QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

/// What a run printed and how it ended.
struct RunResult
{
    int status = -1;
    std::string out, err;
};

/// Everything written to pFile, which is closed.
inline std::string ReadStream(std::FILE* pFile)
{
    std::rewind(pFile);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0)
        text.append(buffer, n);
    std::fclose(pFile);
    return text;
}

/// TaviscoCommandMain in this process, its output caught.
inline RunResult RunTavisco(const QStringList& args)
{
    std::FILE* pOut = std::tmpfile();
    std::FILE* pErr = std::tmpfile();
    RunResult result;
    result.status = TaviscoCommandMain(args, pOut, pErr);
    result.out = ReadStream(pOut);
    result.err = ReadStream(pErr);
    return result;
}
