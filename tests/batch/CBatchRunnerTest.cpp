// The runner's bookkeeping with a stand-in pipeline: list order of the log whatever order the
// workers finish in, the suffixes, the memory budget and the guard against a second batch.
#include "BatchTestUtil.h"
#include "batch/CBatchRunner.h"
#include "platform/ParallelFor.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <sys/resource.h>

namespace {

std::vector<QString> Paths(int n)
{
    std::vector<QString> paths;
    for (int i = 0; i < n; ++i)
        paths.push_back(QStringLiteral("/in/IM%1.dcm").arg(i));
    return paths;
}

} // namespace

TEST(CBatchRunnerTest, LogStaysInListOrder)
{
    QStringList lines;
    std::vector<std::size_t> progress;
    CBatchRunner runner({[&](const QString& line) { lines << line; },
                         [&](std::size_t done, std::size_t total) {
                             EXPECT_EQ(total, 9u);
                             progress.push_back(done);
                         },
                         {}},
                        {4, 0});
    // Later files finish first; every third is refused, every fourth not saved.
    runner.SetFileProcessor([](std::size_t nWorker, const QString& path, const BatchSettings&, CMemoryBudget&) {
        EXPECT_LT(nWorker, 4u);
        const int i = path.section(QLatin1Char('/'), -1).mid(2).section(QLatin1Char('.'), 0, 0).toInt();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - i)));
        if (i % 3 == 2)
            return FileResult{FileOutcome::Skipped, QStringLiteral("multi-frame"), 0.0};
        if (i % 4 == 3)
            return FileResult{FileOutcome::NotSaved, QString(), 0.0};
        return FileResult{FileOutcome::Written, QString(), 0.0};
    });
    std::vector<QString> paths = Paths(8);
    // An earlier output (its source stands beside it) is passed over with a line of its own.
    TempTree tree;
    tree.Write("IM0.dcm", "x");
    tree.Write("IM0_flt.dcm", "x");
    paths.insert(paths.begin() + 1, tree.Path("IM0_flt.dcm"));
    ASSERT_EQ(runner.Drop(paths), CBatchRunner::Status::Done);

    ASSERT_EQ(lines.size(), 9);
    EXPECT_TRUE(lines[1].startsWith(tree.Path("IM0_flt.dcm") + " (")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QLatin1String(" sec) - skipped: output of an earlier batch")))
        << lines[1].toStdString();
    lines.removeAt(1);
    for (int i = 0; i < 8; ++i) {
        const QString line = lines[i];
        EXPECT_TRUE(line.startsWith(QStringLiteral("/in/IM%1.dcm (").arg(i))) << line.toStdString();
        EXPECT_TRUE(line.contains(QLatin1String(" sec)"))) << line.toStdString();
        const char* suffix = i % 3 == 2 ? " sec) - skipped: multi-frame" : i % 4 == 3 ? " sec) - not saved" : " sec)";
        EXPECT_TRUE(line.endsWith(QLatin1String(suffix))) << line.toStdString();
    }
    EXPECT_EQ(progress, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Files that follow one another quickly are handed on together: the starting thread is not
// woken for each one (a file a worker finishes meanwhile waits for its next wake-up), yet every
// result still comes in list order, each line with its progress, one thread or several.
TEST(CBatchRunnerTest, QuickFilesWakeTheStartingThreadInBatches)
{
    constexpr int kFiles = 400;
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(threads);
        QStringList lines;
        std::vector<std::size_t> progress;
        CBatchRunner runner({[&](const QString& line) { lines << line; },
                             [&](std::size_t done, std::size_t) { progress.push_back(done); },
                             {}},
                            {static_cast<unsigned>(threads), 0});
        // Each file keeps its worker busy a little while (without sleeping), so the starting
        // thread has to wait for results.
        runner.SetFileProcessor([](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(150);
            while (std::chrono::steady_clock::now() < until) {
            }
            return FileResult{FileOutcome::Written, QString(), 0.0};
        });
        rusage before{};
        ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(runner.Drop(Paths(kFiles)), CBatchRunner::Status::Done);
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
        // Each wait that found no result is one voluntary switch: at most one a few
        // milliseconds, however many files there were (one a file is kFiles).
        const long waits = after.ru_nvcsw - before.ru_nvcsw;
        EXPECT_LT(waits, 20 + static_cast<long>(milliseconds / 4)) << milliseconds << " ms";
        ASSERT_EQ(lines.size(), kFiles);
        for (int i = 0; i < kFiles; i += 39)
            EXPECT_TRUE(lines[i].startsWith(QStringLiteral("/in/IM%1.dcm (").arg(i))) << lines[i].toStdString();
        ASSERT_EQ(progress.size(), std::size_t{kFiles} + 1);
        for (std::size_t i = 0; i < progress.size(); ++i)
            EXPECT_EQ(progress[i], i);
    }
}

// Files in progress never hold more than the budget; a file larger than the whole budget is
// refused at once instead of waiting for ever.
TEST(CBatchRunnerTest, MemoryBudgetBoundsFilesInProgress)
{
    std::atomic<int> inProgress{0};
    std::atomic<int> most{0};
    int refused = 0;
    CBatchRunner runner({[&](const QString& line) { refused += line.endsWith(QLatin1String("too large")); }, {}, {}},
                        {8, 300});
    runner.SetFileProcessor([&](std::size_t, const QString& path, const BatchSettings&, CMemoryBudget& budget) {
        const std::uint64_t need = path.endsWith(QLatin1String("IM5.dcm")) ? 1000 : 100;
        if (!budget.Acquire(need))
            return FileResult{FileOutcome::Skipped, QStringLiteral("too large"), 0.0};
        const int now = ++inProgress;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --inProgress;
        budget.Release(need);
        return FileResult{FileOutcome::Written, QString(), 0.0};
    });
    runner.Drop(Paths(16));
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 1);
    EXPECT_EQ(refused, 1);
}

// The budget itself, on threads of the test's own (a batch gets only the threads the machine
// has): shares that fit are all held at once, and the next one waits until a share comes back.
TEST(CBatchRunnerTest, MemoryBudgetAdmitsWhatFitsAndWaitsForTheRest)
{
    CMemoryBudget budget(300);
    std::atomic<int> holding{0};
    std::atomic<int> sawAll{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            ASSERT_TRUE(budget.Acquire(100));
            ++holding;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (holding.load() < 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawAll += holding.load() == 3;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(sawAll.load(), 3) << "three shares of 100 fit a budget of 300 at once";

    std::atomic<bool> fourth{false};
    std::thread waiting([&] {
        EXPECT_TRUE(budget.Acquire(100));
        fourth = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourth.load()) << "a fourth share of 100 waits while 300 are held";
    budget.Release(100);
    waiting.join();
    EXPECT_TRUE(fourth.load());
    EXPECT_FALSE(budget.Acquire(301));
}

// The window's events are dispatched while a batch runs; a second batch started from there
// is refused and leaves the first one alone. Settings changed meanwhile reach later files.
TEST(CBatchRunnerTest, SecondBatchIsRefusedWhileOneRuns)
{
    CBatchRunner* pRunner = nullptr;
    int idles = 0;
    int nested = 0;
    std::vector<int> cutOffs;
    CBatchRunner runner({{},
                         [&](std::size_t done, std::size_t) {
                             if (done != 1)
                                 return;
                             BatchSettings later;
                             later.nCutOffFrequency = 20;
                             pRunner->SetSettings(later);
                         },
                         [&] {
                             ++idles;
                             if (pRunner->Drop(Paths(1)) == CBatchRunner::Status::Busy)
                                 ++nested;
                         }},
                        {1, 0});
    pRunner = &runner;
    std::mutex mutex;
    runner.SetFileProcessor([&](std::size_t, const QString&, const BatchSettings& settings, CMemoryBudget&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        std::lock_guard lock(mutex);
        cutOffs.push_back(settings.nCutOffFrequency);
        return FileResult{FileOutcome::Written, QString(), 0.0};
    });
    EXPECT_EQ(runner.Drop(Paths(3)), CBatchRunner::Status::Done);
    EXPECT_GT(idles, 0);
    EXPECT_EQ(nested, idles);
    EXPECT_FALSE(runner.IsRunning());
    ASSERT_EQ(cutOffs.size(), 3u);
    EXPECT_EQ(cutOffs.front(), 50);
    EXPECT_EQ(cutOffs.back(), 20);
    EXPECT_EQ(runner.Proceed(QStringLiteral("/nonexistent-folder/")), CBatchRunner::Status::NothingToDo);
}

// A stop lets the files in progress finish and be logged, starts no further one, and leaves
// the processed files a prefix of the list; the flag stays until the caller clears it.
TEST(CBatchRunnerTest, StopFinishesTheFilesInProgressOnly)
{
    // One thread runs its files without the pool: the stop reaches it the same way.
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        CBatchRunner* pRunner = nullptr;
        QStringList lines;
        std::atomic<int> started{0};
        CBatchRunner runner({[&](const QString& line) { lines << line; },
                             [&](std::size_t done, std::size_t) {
                                 if (done == 1)
                                     pRunner->SetStopRequested(true);
                             },
                             {}},
                            {threads, 0});
        pRunner = &runner;
        runner.SetFileProcessor([&](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return FileResult{FileOutcome::Written, QString(), 0.0};
        });
        EXPECT_EQ(runner.Drop(Paths(12)), CBatchRunner::Status::Done);
        EXPECT_FALSE(runner.IsRunning());
        ASSERT_GE(started.load(), 1);
        EXPECT_LT(started.load(), 12);
        ASSERT_EQ(lines.size(), started.load()); // every file started was finished and logged
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(QStringLiteral("/in/IM%1.dcm (").arg(i))) << lines[i].toStdString();

        lines.clear();
        started = 0;
        runner.Drop(Paths(3)); // still stopped: nothing starts
        EXPECT_EQ(started.load(), 0);
        EXPECT_TRUE(lines.isEmpty());
        runner.SetStopRequested(false);
        runner.Drop(Paths(1));
        EXPECT_EQ(started.load(), 1);
        EXPECT_EQ(lines.size(), 1);
    }
}

// One thread asked for: each file and the loops it starts run on one thread, in order,
// without the worker pool; more threads: the files' loops run on the pool.
TEST(CBatchRunnerTest, OneThreadRunsTheLoopsOfItsFilesWithoutThePool)
{
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        std::atomic<int> serialFiles{0};
        std::atomic<int> pooledFiles{0};
        std::atomic<int> outOfOrder{0};
        std::atomic<int> concurrencyAbove{0};
        CBatchRunner runner({{}, {}, {}}, {threads, 0});
        runner.SetFileProcessor([&](std::size_t, const QString&, const BatchSettings&, CMemoryBudget&) {
            (LoopsAreSerial() ? serialFiles : pooledFiles)++;
            if (ParallelConcurrency() > static_cast<int>(threads))
                ++concurrencyAbove;
            if (LoopsAreSerial()) {
                const std::thread::id self = std::this_thread::get_id();
                int expected = 0;
                parallel_for(0, 1000, [&](int i) {
                    if (i != expected++ || std::this_thread::get_id() != self)
                        ++outOfOrder;
                });
                if (ParallelConcurrency() != 1)
                    ++concurrencyAbove;
            }
            return FileResult{FileOutcome::Written, QString(), 0.0};
        });
        ASSERT_EQ(runner.Drop(Paths(6)), CBatchRunner::Status::Done);
        EXPECT_EQ(serialFiles.load(), threads == 1 ? 6 : 0);
        EXPECT_EQ(pooledFiles.load(), threads == 1 ? 0 : 6);
        EXPECT_EQ(outOfOrder.load(), 0);
        EXPECT_EQ(concurrencyAbove.load(), 0);
    }
}
