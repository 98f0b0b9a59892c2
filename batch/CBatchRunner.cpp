#include "batch/CBatchRunner.h"

#include "batch/BatchNames.h"
#include "batch/BatchOutput.h"
#include "batch/BatchScan.h"
#include "batch/CBatchFilter.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomHeader.h"
#include "platform/FilePath.h"
#include "platform/ParallelFor.h"
#include "platform/ProcessHeap.h"

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint64_t DefaultMemoryBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t{4} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

/// How long the starting thread waits for the next result before it calls onIdle again.
constexpr std::chrono::milliseconds kIdleInterval{30};
/// Results that follow one another closer than this are handed on together: the starting
/// thread is woken for the first of them (and for the last file's), not for every file, and
/// takes the others as it next wakes (at the latest after kIdleInterval).
constexpr std::chrono::milliseconds kResultBatch{10};

/// Fresh heap memory marked for huge pages as the first runner starts: more than a file of
/// 1024 x 1024 takes in all, while larger files' planes are marked one by one as they are made.
constexpr std::size_t kFreshHeapHint = std::size_t{64} << 20;

/// Thrown from the scan's idle call when a stop is asked for.
struct ScanStopped
{};

/// A size for a message, rounded up: "220 MiB", "1 KiB", "512 bytes".
QString MiB(std::uint64_t nBytes)
{
    if (nBytes < 1024)
        return QStringLiteral("%1 bytes").arg(nBytes);
    if (nBytes < (std::uint64_t{1} << 20))
        return QStringLiteral("%1 KiB").arg((nBytes + 1023) >> 10);
    return QStringLiteral("%1 MiB").arg((nBytes + (std::uint64_t{1} << 20) - 1) >> 20);
}

/// Clears the running flag however the batch ends.
struct RunningFlag
{
    std::atomic<bool>& flag;
    ~RunningFlag() { flag.store(false); }
};

} // namespace

QStringList ScanSkipLines(const std::vector<ScanSkip>& vSkipped)
{
    QStringList lines;
    for (const ScanSkip& skip : vSkipped)
        lines << FormatLogLine(skip.strPath, 0.0, QLatin1String(" - skipped: ") + skip.strReason);
    return lines;
}

QString TooLargeReason(std::uint64_t nNeed, const CMemoryBudget& budget)
{
    return QStringLiteral("too large: needs %1, the budget is %2 (%3)")
        .arg(MiB(nNeed), MiB(budget.Total()),
             budget.m_strSource.isEmpty() ? QStringLiteral("half the memory") : budget.m_strSource);
}

bool IsEarlierOutput(const QString& strPath, const OutputPlace& place)
{
    if (!place.IsBeside())
        return false;
    const QString name = GetFileNameFromPath(strPath);
    if (IsTemporaryFileName(name))
        return true;
    // The source an output name comes from: "_flt" taken out before a three-character
    // extension, or "_n2" taken off the end.
    QString source;
    const qsizetype n = strPath.size();
    if (name.endsWith(QLatin1String("_n2")))
        source = strPath.chopped(3);
    else if (name.size() >= 8 && strPath.mid(n - 8, 4) == QLatin1String("_flt"))
        source = strPath.left(n - 8) + strPath.right(4);
    if (source.isEmpty() || MakeFilteredFileName(source) != strPath)
        return false;
    struct stat st = {};
    return stat(EncodeFilePath(source).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasCurrentOutput(const QString& strSource, const OutputPlace& place, const CScanTree* pTree)
{
    const QString output = FilteredOutputPath(strSource, place);
    if (output.isEmpty())
        return false;
    // The folders as the writer reaches them: a path past the system's limit is taken in parts.
    struct Folder
    {
        int fd = -1;
        ~Folder()
        {
            if (fd >= 0)
                close(fd);
        }
    } outputFolder, sourceFolder;
    sourceFolder.fd = CBatchFilter::OpenOutputFolder(strSource, pTree);
    outputFolder.fd = place.IsBeside() ? fcntl(sourceFolder.fd, F_DUPFD_CLOEXEC, 0) : OpenOutputFolders(output, place);
    if (sourceFolder.fd < 0 || outputFolder.fd < 0)
        return false;
    const QByteArray outputName = EncodeFilePath(GetFileNameFromPath(output));
    const QByteArray sourceName = EncodeFilePath(GetFileNameFromPath(strSource));
    struct stat out = {}, in = {};
    if (fstatat(outputFolder.fd, outputName.constData(), &out, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(out.st_mode)
        || out.st_size <= 0 || fstatat(sourceFolder.fd, sourceName.constData(), &in, 0) != 0)
        return false;
    if (out.st_mtim.tv_sec < in.st_mtim.tv_sec
        || (out.st_mtim.tv_sec == in.st_mtim.tv_sec && out.st_mtim.tv_nsec < in.st_mtim.tv_nsec))
        return false;
    // An output written over in place and cut short does not open (its opening bytes come
    // last): it is no output, and the source is filtered again.
    const int fd = openat(outputFolder.fd, outputName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat opened = {};
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::FILE* pStream = fdopen(fd, "rb");
    if (!pStream) {
        close(fd);
        return false;
    }
    CDicomHeader header;
    const bool bDicom = header.ProbeOpenedFile(pStream, output);
    std::fclose(pStream);
    return bDicom;
}

bool CMemoryBudget::Acquire(std::uint64_t nBytes)
{
    if (nBytes > m_nTotal)
        return false;
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return m_nTotal - m_nUsed >= nBytes; });
    m_nUsed += nBytes;
    return true;
}

void CMemoryBudget::Release(std::uint64_t nBytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_nUsed -= std::min(nBytes, m_nUsed);
    }
    m_freed.notify_all();
}

std::uint64_t CMemoryBudget::Used() const
{
    std::lock_guard lock(m_mutex);
    return m_nUsed;
}

std::vector<std::pair<std::size_t, std::uint64_t>>::iterator CMemoryBudget::KeptEntry(std::size_t nWorker)
{
    return std::find_if(m_vKept.begin(), m_vKept.end(), [nWorker](const auto& kept) { return kept.first == nWorker; });
}

bool CMemoryBudget::Keep(std::size_t nWorker, std::uint64_t nBytes)
{
    bool bFreed = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = KeptEntry(nWorker);
        const std::uint64_t old = it != m_vKept.end() ? it->second : 0;
        if (nBytes > old && nBytes - old > m_nTotal - m_nUsed)
            return false;
        if (it != m_vKept.end()) {
            if (nBytes == 0)
                m_vKept.erase(it);
            else
                it->second = nBytes;
        } else if (nBytes != 0) {
            try {
                m_vKept.emplace_back(nWorker, nBytes);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        m_nUsed = m_nUsed - std::min(old, m_nUsed) + nBytes;
        bFreed = nBytes < old;
    }
    if (bFreed)
        m_freed.notify_all();
    return true;
}

std::uint64_t CMemoryBudget::Kept(std::size_t nWorker) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& kept : m_vKept)
        if (kept.first == nWorker)
            return kept.second;
    return 0;
}

bool CMemoryBudget::AcquireKeeping(std::size_t nWorker, std::uint64_t nBytes)
{
    bool bFreed = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = KeptEntry(nWorker);
        const std::uint64_t kept = it != m_vKept.end() ? it->second : 0;
        if (nBytes > kept && nBytes - kept > m_nTotal - m_nUsed)
            return false;
        m_nUsed = m_nUsed - std::min(kept, m_nUsed) + nBytes;
        bFreed = nBytes < kept;
        if (it != m_vKept.end())
            m_vKept.erase(it);
    }
    if (bFreed)
        m_freed.notify_all();
    return true;
}

CBatchRunner::CBatchRunner(BatchCallbacks callbacks, BatchOptions options)
    : m_callbacks(std::move(callbacks)), m_options(options), m_processor(MakeBatchFileProcessor(WorkerCount(), this))
{
    // Every file allocates and frees the same large planes and images again. By default the
    // allocator maps each of them afresh and unmaps it when freed, so every file pays for new
    // pages; kept in the heap, the next file reuses them. The thresholds alone only hold for the
    // main heap: a worker thread's own arena grows in pieces of at most 64 MiB and maps every
    // larger block by itself, so the workers share the main heap too (their allocations are
    // few and large; the lock they share is not where their time goes).
    static std::once_flag once;
    std::call_once(once, [] {
        SetUpProcessHeap();
        ShareOneHeapAcrossThreads(); // Tavisco's main has done so before any thread started
        // The first file's blocks all come from fresh memory; in pieces of 4 KiB its faults
        // cost a short run more than the file's own work.
        AdviseHugePagesAtHeapTop(kFreshHeapHint);
    });
}

CBatchRunner::~CBatchRunner() = default;

void CBatchRunner::SetSettings(const BatchSettings& settings)
{
    std::lock_guard lock(m_settingsMutex);
    m_settings = settings;
}

BatchSettings CBatchRunner::Settings() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

void CBatchRunner::SetFileProcessor(FileProcessor processor)
{
    m_processor = std::move(processor);
}

std::size_t CBatchRunner::WorkerCount() const
{
    if (m_options.nThreads != 0)
        return m_options.nThreads;
    const int cores = oneapi::tbb::info::default_concurrency();
    return cores > 0 ? static_cast<std::size_t>(cores) : 1;
}

CBatchRunner::Status CBatchRunner::Proceed(const QString& strFolder)
{
    BatchJob job;
    job.strFolder = strFolder;
    return Proceed(job);
}

CBatchRunner::Status CBatchRunner::Proceed(const BatchJob& job)
{
    if (m_bRunning.exchange(true))
        return Status::Busy;
    RunningFlag running{m_bRunning};
    m_job = job;
    m_vFiles.clear();
    m_pTree.reset();
    BatchScanResult scan;
    // The shard is chosen by name while the tree is listed, so no other shard's header is read.
    try {
        ScanFolder(
            job.strFolder, scan.vFiles,
            [this] {
                if (m_callbacks.onIdle)
                    m_callbacks.onIdle();
                if (m_bStop.load())
                    throw ScanStopped{};
            },
            &scan.vSkipped, &scan.vOthers, &m_pTree, ShardKeep(job.nShard, job.nShards));
    } catch (const ScanStopped&) {
        m_pTree.reset();
        return Status::Stopped;
    }
    m_vFiles = scan.vFiles;
    if (m_pfnScanDone)
        m_pfnScanDone(scan);
    const QStringList skipLines = ScanSkipLines(scan.vSkipped);
    if (m_vFiles.empty()) {
        if (m_callbacks.onLogLine)
            for (const QString& line : skipLines)
                m_callbacks.onLogLine(line);
        return Status::NothingToDo;
    }
    if (m_bStop.load())
        return Status::Stopped;
    return RunFiles(m_vFiles, skipLines) ? Status::Done : Status::Stopped;
}

CBatchRunner::Status CBatchRunner::Drop(const std::vector<QString>& vPaths)
{
    return ProcessFiles(vPaths);
}

CBatchRunner::Status CBatchRunner::ProcessFiles(const std::vector<QString>& vPaths,
                                                std::shared_ptr<const CScanTree> pTree)
{
    if (m_bRunning.exchange(true))
        return Status::Busy;
    RunningFlag running{m_bRunning};
    m_pTree = std::move(pTree);
    m_job = {};
    RunFiles(vPaths);
    return Status::Done;
}

FileResult CBatchRunner::ProcessOne(std::size_t nWorker, const QString& strPath, CMemoryBudget& budget)
{
    if (IsEarlierOutput(strPath, m_job.place))
        return {FileOutcome::Ignored, QStringLiteral("output of an earlier batch"), 0.0};
    if (m_job.bSkipExisting && HasCurrentOutput(strPath, m_job.place, m_pTree.get()))
        return {FileOutcome::Existing, QString(), 0.0};
    const auto start = std::chrono::steady_clock::now();
    FileResult result{FileOutcome::Skipped, QStringLiteral("no pipeline"), 0.0};
    // A throw would end the whole batch from inside the worker pool; it ends this file only.
    try {
        if (m_processor)
            result = m_processor(nWorker, strPath, Settings(), budget);
    } catch (const std::bad_alloc&) {
        result = {FileOutcome::Skipped, QStringLiteral("out of memory"), 0.0};
    } catch (...) {
        result = {FileOutcome::Skipped, QStringLiteral("unreadable"), 0.0};
    }
    result.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool CBatchRunner::RunFiles(const std::vector<QString>& vPaths, const QStringList& leadLines)
{
    const std::size_t total = vPaths.size();
    if (total == 0)
        return true;
    const std::size_t workers = std::min(WorkerCount(), total);
    CMemoryBudget budget(m_options.nMemoryBudget != 0 ? m_options.nMemoryBudget : DefaultMemoryBudget());
    if (m_options.nMemoryBudget != 0)
        budget.m_strSource = QStringLiteral("--memory");
    std::size_t nHanded = 0;

    // Workers take the files in list order and leave each result in its slot; this thread
    // hands the results on in list order as soon as each one and all before it are there.
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::optional<FileResult>> results(total);
    std::atomic<std::size_t> next{0};
    m_bListTaken.store(false);
    bool bWorkersDone = false;
    std::chrono::steady_clock::time_point lastWoken{};

    // The scan's skipped entries are logged first and count among the entries done, so the
    // progress ends at the number of lines the batch logs.
    const std::size_t lead = static_cast<std::size_t>(leadLines.size());
    if (m_callbacks.onProgress)
        m_callbacks.onProgress(0, lead + total);
    if (m_callbacks.onLogLine)
        for (const QString& line : leadLines)
            m_callbacks.onLogLine(line);
    if (m_callbacks.onProgress && lead > 0)
        m_callbacks.onProgress(lead, lead + total);
    // One worker's share of the list: files in list order until none is left or a stop.
    const auto work = [&](std::size_t w, bool bPool) {
        // The stop is looked at before a file is taken, so every file taken is processed and
        // the processed files are always a prefix of the list.
        while (!m_bStop.load()) {
            const std::size_t i = next++;
            if (i >= total)
                break;
            if (i + 1 >= total)
                m_bListTaken.store(true);
            // A file's own loops wait only for their own iterations: without isolation a
            // waiting thread could take up another worker's loop and wait for memory that its
            // own unfinished file holds.
            FileResult result;
            if (bPool)
                oneapi::tbb::this_task_arena::isolate([&] { result = ProcessOne(w, vPaths[i], budget); });
            else
                result = ProcessOne(w, vPaths[i], budget);
            bool bWake = false;
            {
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard lock(mutex);
                results[i] = std::move(result);
                bWake = i + 1 >= total || now - lastWoken >= kResultBatch;
                if (bWake)
                    lastWoken = now;
            }
            if (bWake)
                ready.notify_all();
        }
        // What the worker still keeps is no longer counted against the files left.
        budget.Keep(w, 0);
    };
    std::thread coordinator([&] {
        if (m_options.nThreads == 1) {
            // One thread asked for: the files and their loops run here, in order. A pool of
            // one would run them the same way, but its start costs a short run more than its
            // first file.
            SerialLoopScope serial;
            work(0, false);
        } else {
            oneapi::tbb::task_arena arena(
                static_cast<int>(m_options.nThreads != 0 ? m_options.nThreads : WorkerCount()));
            arena.execute([&] {
                oneapi::tbb::task_group group;
                for (std::size_t w = 0; w < workers; ++w)
                    group.run([&, w] { work(w, true); });
                group.wait();
            });
        }
        {
            std::lock_guard lock(mutex);
            bWorkersDone = true;
        }
        ready.notify_all();
    });

    for (std::size_t i = 0; i < total; ++i) {
        std::unique_lock lock(mutex);
        while (!results[i] && !bWorkersDone) {
            if (m_callbacks.onIdle) {
                lock.unlock();
                m_callbacks.onIdle();
                lock.lock();
                if (results[i])
                    break;
            }
            ready.wait_for(lock, kIdleInterval);
        }
        if (!results[i])
            break; // stopped: this file and the rest were never started
        const FileResult result = *results[i];
        results[i].reset();
        lock.unlock();

        if (m_pfnFileDone)
            m_pfnFileDone(vPaths[i], result);
        if (m_callbacks.onLogLine) {
            QString suffix;
            if (result.outcome == FileOutcome::NotSaved)
                suffix = QStringLiteral(" - not saved")
                         + (result.strReason.isEmpty() ? QString() : QLatin1String(": ") + result.strReason);
            else if (result.outcome == FileOutcome::Skipped || result.outcome == FileOutcome::Ignored)
                suffix = QLatin1String(" - skipped: ") + result.strReason;
            else if (result.outcome == FileOutcome::Existing)
                suffix = QStringLiteral(" - existing: its output is there");
            m_callbacks.onLogLine(FormatLogLine(vPaths[i], result.dSeconds, suffix, result.nFrames));
        }
        ++nHanded;
        if (m_callbacks.onProgress)
            m_callbacks.onProgress(lead + i + 1, lead + total);
    }
    coordinator.join();
    return nHanded == total;
}
