#pragma once
// The batch itself, without a window: "Proceed" (scan, then every file found) and dropped
// files, processed several at a time, with log lines and progress handed back in list order.
// The dialog, the command line and the benchmark drive the same code.
#include "batch/BatchOutput.h"
#include "batch/BatchScan.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

/// What the dialog lets the user choose; read at the start of every file.
struct BatchSettings
{
    int nFilteringType = 0;    ///< 0 low-pass convolution filter, otherwise rectangle deletion
    int nFilterDim = 0;        ///< 0 2D mask, otherwise 1D masks
    int nFilterDirection = 0;  ///< FILTER_ROWS_AND_COLUMNS, FILTER_ROWS or FILTER_COLUMNS
    int nDegreeIndex = 2;      ///< degree - 1
    int nCutOffFrequency = 50; ///< percent
    int nUX[4] = {};           ///< x1 of rectangles 1-4, spectrum columns
    int nUY[4] = {};           ///< y1
    int nDX[4] = {};           ///< x2
    int nDY[4] = {};           ///< y2
};

/// How the runner may use the machine.
struct BatchOptions
{
    unsigned nThreads = 0; ///< threads for files and their loops; 0 = every core
    /// Bytes the files in progress may hold (--memory, as a file refused as too large says);
    /// 0 = half the memory.
    std::uint64_t nMemoryBudget = 0;
};

/// One batch over a folder tree, as the dialog's "Proceed" and the command line start it.
struct BatchJob
{
    QString strFolder;        ///< the tree to scan
    OutputPlace place;        ///< where the outputs go; beside their sources when its roots are empty
    std::uint32_t nShard = 0; ///< only the files of shard nShard of nShards (ShardOfPath)
    std::uint32_t nShards = 1;
    /// A source whose output is there already, complete and not older than the source, is
    /// passed over as Existing.
    bool bSkipExisting = false;
};

/// What the scan of a job met in its shard, each in scan order.
struct BatchScanResult
{
    std::vector<QString> vFiles;    ///< the DICOM images the batch processes
    std::vector<ScanSkip> vSkipped; ///< what could not be read and may hold images
    std::vector<QString> vOthers;   ///< files read that are no DICOM images
};

/// What became of one file.
enum class FileOutcome {
    Written,  ///< filtered and its output written
    NotSaved, ///< filtered, but the output could not be written
    Skipped,  ///< refused before filtering, with a reason
    Ignored,  ///< an output of an earlier batch (IsEarlierOutput)
    Existing, ///< its output was there already (BatchJob::bSkipExisting)
};

struct FileResult
{
    FileOutcome outcome = FileOutcome::Skipped;
    QString strReason; ///< why it was Skipped, or NotSaved (the system's reason; may be empty)
    double dSeconds = 0.0;
    std::uint32_t nFrames = 0; ///< the DICOM image's frames as its header counts them; 0 unknown
};

/// Callbacks, all on the thread that runs the batch (the dialog's batch thread, or the command
/// line's main thread).
struct BatchCallbacks
{
    /// One line a processed file, without a line end, in list order.
    std::function<void(const QString& strLine)> onLogLine;
    /// Files finished so far (in list order) and the number in the batch. Called with 0 once
    /// a batch has files to process, before the first one starts (the dialog empties its log
    /// there; a scan that finds nothing never calls it).
    std::function<void(std::size_t nDone, std::size_t nTotal)> onProgress;
    /// Called often while the batch runs (before each probed file, while waiting for
    /// results): the command line checks for a stop signal and ticks its progress here.
    std::function<void()> onIdle;
};

/// Bytes the files in progress hold, bounded. A worker takes a file's share before loading it
/// and returns it after; while the budget is used up the next file waits for it.
class CMemoryBudget
{
public:
    explicit CMemoryBudget(std::uint64_t nTotal) : m_nTotal(nTotal) {}
    /// Waits until nBytes are free and takes them; false at once when nBytes exceed the whole
    /// budget.
    bool Acquire(std::uint64_t nBytes);
    void Release(std::uint64_t nBytes);
    std::uint64_t Total() const { return m_nTotal; }
    /// Bytes taken now, kept memory included.
    std::uint64_t Used() const;

    // Memory a worker keeps from one file to the next (planes, masks) is part of its share
    // until it is handed back: nWorker names the worker. The runner drops a worker's count as
    // the worker leaves the run.

    /// Counts nBytes as what nWorker keeps, in place of what it kept before. False, with the
    /// count left as it was, when the rise does not fit now (the caller then frees what it
    /// keeps and counts 0, which always fits).
    bool Keep(std::size_t nWorker, std::uint64_t nBytes);
    /// What nWorker keeps by its count; 0 for a worker that never kept anything here.
    std::uint64_t Kept(std::size_t nWorker) const;
    /// Takes nBytes for nWorker's next file at once, what it keeps counting towards them (its
    /// kept count becomes part of the file's share, then 0). False, with nothing changed, when
    /// they do not fit now: the caller frees what it keeps and waits in Acquire, so that no
    /// worker waits while holding memory another one waits for.
    bool AcquireKeeping(std::size_t nWorker, std::uint64_t nBytes);
    /// Where the budget came from, as a refusal names it ("--memory").
    QString m_strSource;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_nTotal;
    std::uint64_t m_nUsed = 0;
    /// What each worker keeps between its files (a few entries: one a worker).
    std::vector<std::pair<std::size_t, std::uint64_t>> m_vKept;
    /// m_vKept's entry of nWorker, or its end; m_mutex held.
    std::vector<std::pair<std::size_t, std::uint64_t>>::iterator KeptEntry(std::size_t nWorker);
};

/// Gives a file's share of the memory budget back however processing ends.
class BudgetShare
{
public:
    BudgetShare(CMemoryBudget& budget, std::uint64_t nBytes) : m_budget(budget), m_nBytes(nBytes) {}
    ~BudgetShare() { m_budget.Release(m_nBytes); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

private:
    CMemoryBudget& m_budget;
    std::uint64_t m_nBytes;
};

/// The reason a file that needs nNeed bytes is refused by a budget of budget.Total() bytes:
/// "too large: needs 220 MiB, the budget is 192 MiB (--memory)".
QString TooLargeReason(std::uint64_t nNeed, const CMemoryBudget& budget);

/// Whether strPath is an output of an earlier batch that wrote where place says: beside the
/// sources only, and only when its name is the output name of a file (MakeFilteredFileName)
/// that stands beside it, or it is the temporary file of an unfinished save. Under an output
/// root no source is passed over by its name.
bool IsEarlierOutput(const QString& strPath, const OutputPlace& place);

/// Whether the output of strSource is there already: a non-empty regular file under its output
/// name, not older than the source, that opens as a DICOM file (outputs are renamed into place
/// only once complete; one written over in place gets its opening bytes last, so one cut short
/// does not open). The output is looked for in its folder as the batch's writer reaches it (by
/// descriptors from the output root, or beside the source through pTree, the scan's tree, when
/// given), so an output whose path is longer than the system takes whole is found too.
bool HasCurrentOutput(const QString& strSource, const OutputPlace& place, const CScanTree* pTree = nullptr);

/// The log lines of what the scan left out, as for a skipped file: "<path> (0.00 sec) -
/// skipped: <reason>".
QStringList ScanSkipLines(const std::vector<ScanSkip>& vSkipped);

class CBatchRunner
{
public:
    /// Processes one file on a worker thread. nWorker (below the worker count) names the
    /// worker, so each may keep state of its own between files.
    using FileProcessor = std::function<FileResult(std::size_t nWorker, const QString& strPath,
                                                   const BatchSettings& settings, CMemoryBudget& budget)>;

    explicit CBatchRunner(BatchCallbacks callbacks, BatchOptions options = {});
    ~CBatchRunner();
    CBatchRunner(const CBatchRunner&) = delete;
    CBatchRunner& operator=(const CBatchRunner&) = delete;

    /// Settings for the files that start after this call.
    void SetSettings(const BatchSettings& settings);
    BatchSettings Settings() const;
    /// Replaces the file pipeline (tests); the default filters and writes each file.
    void SetFileProcessor(FileProcessor processor);
    /// Called on the starting thread for each file as it is handed on, in list order, with its
    /// path as listed and what became of it (outputs of earlier batches too, as Ignored),
    /// before its log line.
    using FileDone = std::function<void(const QString& strPath, const FileResult& result)>;
    void SetFileDone(FileDone pfnFileDone) { m_pfnFileDone = std::move(pfnFileDone); }
    /// Called on the starting thread once a job's scan has ended, before any file is processed
    /// or logged (not after a scan a stop ended).
    using ScanDone = std::function<void(const BatchScanResult& scan)>;
    void SetScanDone(ScanDone pfnScanDone) { m_pfnScanDone = std::move(pfnScanDone); }

    enum class Status {
        Done,        ///< every file was processed
        NothingToDo, ///< the scan found no DICOM image file
        Busy,        ///< a batch is already running; nothing was started
        Stopped,     ///< a stop request ended the batch before every file was processed
    };
    /// The one entry of a batch over a tree: scans job.strFolder, listing only the shard's
    /// files before any header is read (Files() then holds the list), hands the scan to
    /// the ScanDone call and processes every file found, writing where job.place says. What the scan
    /// left out is logged first (after the first progress call when there are files). A stop
    /// request ends the scan at its next file as well.
    Status Proceed(const BatchJob& job);
    /// Proceed over strFolder, every file, outputs beside their sources.
    Status Proceed(const QString& strFolder);
    /// Processes dropped files as they are, without the header probe.
    Status Drop(const std::vector<QString>& vPaths);
    /// Processes vPaths in order (Done also when a stop left some); results come back through
    /// the callbacks. pTree, when given,
    /// is the scanned tree the paths lie in: their outputs are made in its folders as found from
    /// its descriptor (CScanTree), never through a link.
    Status ProcessFiles(const std::vector<QString>& vPaths, std::shared_ptr<const CScanTree> pTree = nullptr);
    /// The tree of the batch running or last run from a scan; null for other batches.
    const CScanTree* ScanTree() const { return m_pTree.get(); }
    /// The job of the batch running or last run (for dropped files: beside their sources).
    const BatchJob& Job() const { return m_job; }

    bool IsRunning() const { return m_bRunning.load(); }
    /// While set, a batch starts no further file: files already in progress finish and are
    /// handed on as usual, the rest of the list is left. Batches leave it as it is, so the
    /// caller clears it before the next one.
    void SetStopRequested(bool bStop) { m_bStop.store(bStop); }
    bool StopRequested() const { return m_bStop.load(); }
    /// Every file of the running list has been taken by a worker (or a stop was asked for):
    /// a worker that finishes a file now takes no other one in this run, so what it keeps
    /// from file to file can go.
    bool NoFileLeft() const { return m_bListTaken.load() || m_bStop.load(); }
    /// The list the last Proceed's scan built.
    const std::vector<QString>& Files() const { return m_vFiles; }
    /// Workers a batch uses.
    std::size_t WorkerCount() const;

private:
    FileResult ProcessOne(std::size_t nWorker, const QString& strPath, CMemoryBudget& budget);
    /// False when a stop left files of vPaths unprocessed.
    bool RunFiles(const std::vector<QString>& vPaths, const QStringList& leadLines = {});

    BatchCallbacks m_callbacks;
    BatchOptions m_options;
    mutable std::mutex m_settingsMutex;
    BatchSettings m_settings;
    FileProcessor m_processor;
    FileDone m_pfnFileDone;
    ScanDone m_pfnScanDone;
    std::vector<QString> m_vFiles;
    std::shared_ptr<const CScanTree> m_pTree;
    BatchJob m_job;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bListTaken{false}; ///< see NoFileLeft
};
