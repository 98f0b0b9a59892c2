// The scan of one shard of a large archive: 50,000 files in 500 folders, shard 0 of 16, the
// shard chosen by the files' names before any header is read. The reference is a walk that
// reads the names of the same tree and nothing else (what a scan must do at the least).
#include "../common/BenchRatio.h"
#include "batch/BatchScan.h"

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 50000;
constexpr int kFolders = 500;

struct Archive
{
    QTemporaryDir dir;
    Archive()
    {
        // Small files whose first bytes read as DICOM, so the shard's files are probed as images.
        std::string bytes(128, '\0');
        bytes += "DICM";
        for (int f = 0; f < kFolders; ++f) {
            const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString())
                                                 / ("study" + std::to_string(f));
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFiles / kFolders; ++i)
                std::ofstream(folder / ("IM" + std::to_string(i) + ".dcm"), std::ios::binary) << bytes;
        }
    }
};

Archive& GetArchive()
{
    static Archive archive;
    return archive;
}

void ShardScan(benchmark::State& state)
{
    const QString root = GetArchive().dir.path();
    for (auto _ : state) {
        std::vector<QString> files, others;
        ScanFolder(root, files, {}, nullptr, &others, nullptr, ShardKeep(0, 16));
        benchmark::DoNotOptimize(files.size() + others.size());
    }
}

void NamesOnly(benchmark::State& state)
{
    const std::filesystem::path root(GetArchive().dir.path().toStdString());
    for (auto _ : state) {
        std::size_t names = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            names += entry.path().filename().native().size() > 0;
        benchmark::DoNotOptimize(names);
    }
}

BENCHMARK(NamesOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ShardScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintRatios(const RatioReporter& times)
{
    const double names = times.TimeStartingWith("NamesOnly");
    const double scan = times.TimeStartingWith("ShardScan");
    if (names > 0 && scan > 0)
        std::printf("scan of shard 0/16 of %d files: %.0f ms (target < 500 ms); / names only = %.2f\n", kFiles, scan,
                    scan / names);
}

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, PrintRatios);
}
