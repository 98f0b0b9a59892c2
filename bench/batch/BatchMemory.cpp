// What one file really takes while the batch filters it: for each size class (gray 8 and 16
// bits, RGB; power-of-two and other sides; a small image carrying a large private value, held
// sparse on disk) a file is written, then filtered by a fresh child process running the batch
// runner on that file alone, and the child's peak resident size, less that of a child that
// filters nothing, is set beside CBatchFilter::EstimateMemory. The estimate's rule was fitted to
// these figures; run this after changing the pipeline and keep the estimate at or above every
// measured peak. The class of millions of empty items measures what a node of the data set's
// tree costs (kMemoryPerNode).
//
//   batch_memory            the table, one line per class
//   batch_memory TEXT       only the classes whose name holds TEXT
//   batch_memory --file P   (the child) filters P, prints its peak resident size in KiB
#include "../common/BenchFiles.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"
#include "dicom/CDicomHeader.h"
#include "pixel/file/CDicomFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct SizeClass
{
    const char* name;
    int rows;
    int columns;
    int samples;
    int bits;
    std::uint32_t privateBytes = 0; ///< a private OB value of this size before the pixel data
    std::uint32_t emptyItems = 0;   ///< a private sequence of this many empty items before it
};

constexpr SizeClass kClasses[] = {
    {"gray8 512", 512, 512, 1, 8},
    {"gray16 512", 512, 512, 1, 16},
    {"rgb 512", 512, 512, 3, 8},
    {"gray8 1024", 1024, 1024, 1, 8},
    {"gray16 1024", 1024, 1024, 1, 16},
    {"rgb 1024", 1024, 1024, 3, 8},
    {"gray16 1100x1500", 1100, 1500, 1, 16},
    {"rgb 1100x1500", 1100, 1500, 3, 8},
    {"gray8 2048", 2048, 2048, 1, 8},
    {"gray16 2048", 2048, 2048, 1, 16},
    {"rgb 2048", 2048, 2048, 3, 8},
    {"gray16 3000x2500", 3000, 2500, 1, 16},
    {"gray8 64 +1GiB OB", 64, 64, 1, 8, std::uint32_t{1} << 30},
    {"gray8 64 +4M items", 64, 64, 1, 8, 0, 4'000'000},
};

/// Writes the file at path again with strInsert, then a hole of nHoleBytes (no room on disk,
/// reads as zeros), in front of its Pixel Data.
void InsertBeforePixelData(const QString& path, const QByteArray& strInsert, std::uint32_t nHoleBytes = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::exit(1);
    const QByteArray bytes = file.readAll();
    file.close();
    const qsizetype at = bytes.lastIndexOf(QByteArray("\xE0\x7F\x10\x00", 4));
    if (at < 0)
        std::exit(1);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.left(at) + strInsert) < 0
        || !file.seek(file.pos() + nHoleBytes) || file.write(bytes.mid(at)) < 0)
        std::exit(1);
}

/// Puts a private creator and a private OB value of nBytes in front of the Pixel Data of the
/// file at path. The value is a hole in the file: it takes no room on disk, yet reads as zeros.
void AddSparsePrivateValue(const QString& path, std::uint32_t nBytes)
{
    QByteArray element("\x29\x00\x10\x00LO\x06\x00"
                       "BENCH "
                       "\x29\x00\x10\x10OB\x00\x00",
                       22);
    for (int k = 0; k < 4; ++k)
        element.append(static_cast<char>((nBytes >> (8 * k)) & 0xFF));
    InsertBeforePixelData(path, element, nBytes);
}

/// Puts a private sequence of nItems empty items in front of the Pixel Data of the file at path:
/// a small file whose data set is large once read.
void AddEmptyItems(const QString& path, std::uint32_t nItems)
{
    QByteArray sequence("\x29\x00\x10\x00LO\x06\x00"
                        "BENCH "
                        "\x29\x00\x20\x10SQ\x00\x00\xFF\xFF\xFF\xFF",
                        26);
    const QByteArray item("\xFE\xFF\x00\xE0\x00\x00\x00\x00", 8);
    sequence.reserve(sequence.size() + item.size() * nItems + 8);
    for (std::uint32_t i = 0; i < nItems; ++i)
        sequence.append(item);
    sequence.append(QByteArray("\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 8));
    InsertBeforePixelData(path, sequence);
}

void WriteFile(const QString& path, const SizeClass& c)
{
    CDicomFile file;
    bench::BuildImageHeader(file, "1.2.840.10008.1.2.1", "1.2.826.0.1.3680043.2.1.77", c.rows, c.bits);
    bench::SetUS(file, 0x0010, c.rows);
    bench::SetUS(file, 0x0011, c.columns);
    if (c.samples == 3) {
        bench::SetUS(file, 0x0002, 3);
        bench::SetUS(file, 0x0006, 0);
        bench::SetText(file, 0x0028, 0x0004, "RGB");
    }
    const std::size_t bytes = std::size_t(c.rows) * c.columns * c.samples * (c.bits / 8);
    auto* p = static_cast<BYTE*>(std::malloc(bytes));
    std::uint32_t noise = 99;
    for (std::size_t k = 0; k < bytes; ++k) {
        noise = noise * 1103515245u + 12345u;
        p[k] = static_cast<BYTE>((k / 7) ^ (noise >> 28));
    }
    auto* pPixel = new CDicomTag7FE0;
    pPixel->SetVR(QString::fromLatin1(c.bits > 8 ? "OW" : "OB"));
    pPixel->AddFrame(p, static_cast<int>(bytes));
    pPixel->m_Data.m_dwLength = static_cast<DWORD>(bytes);
    file.PutTag(pPixel);
    file.RefreshFromTags(file);
    file.m_bDropPixelData = false;
    bench::SaveOrExit(file, path);
    if (c.privateBytes != 0)
        AddSparsePrivateValue(path, c.privateBytes);
    if (c.emptyItems != 0)
        AddEmptyItems(path, c.emptyItems);
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// The child's peak resident size in KiB after filtering path (nothing for an empty path).
long MeasureChild(const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execl("/proc/self/exe", "batch_memory", "--file", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char text[64] = {};
    const ssize_t got = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atol(text) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--file") == 0) {
        // The runner as the dialog makes it (its allocator settings included), all cores, a
        // budget that refuses nothing.
        bool written = argv[2][0] == '\0';
        CBatchRunner runner({[&](const QString& line) { written = !line.contains(QLatin1String(" - ")); }, {}, {}},
                            {0, std::uint64_t{1} << 40});
        if (argv[2][0] != '\0')
            runner.ProcessFiles({QString::fromLocal8Bit(argv[2])});
        if (!written)
            return 1;
        std::printf("%ld\n", PeakKiB());
        return 0;
    }
    QTemporaryDir dir;
    const long base = MeasureChild(std::string());
    std::printf("%-18s %10s %10s %6s\n", "class", "peak MiB", "est. MiB", "ratio");
    const char* only = argc == 2 ? argv[1] : nullptr;
    for (const SizeClass& c : kClasses) {
        if (only && !std::strstr(c.name, only))
            continue;
        const QString path = dir.filePath(QStringLiteral("in.dcm"));
        WriteFile(path, c);
        const long peak = MeasureChild(path.toStdString());
        const std::uint64_t fileSize = QFileInfo(path).size();
        // The elements and items reading the file meets, as the batch counts them.
        CDicomHeader header;
        const std::uint64_t nodes = header.ProbeFile(path) ? header.m_nNodeCount : 0;
        const double estimate = CBatchFilter::EstimateMemory(static_cast<std::uint32_t>(c.rows),
                                                             static_cast<std::uint32_t>(c.columns), c.samples, c.bits,
                                                             static_cast<std::int64_t>(fileSize), nodes)
                                / 1048576.0;
        const double measured = (peak - base) / 1024.0;
        std::printf("%-18s %10.1f %10.1f %6.2f\n", c.name, measured, estimate, estimate / measured);
        QFile::remove(path);
        QFile::remove(dir.filePath(QStringLiteral("in_flt.dcm")));
    }
    return 0;
}
