/*
 * Checks that parallel_for visits each index of a half-open range exactly once, whatever the
 * bounds' integer type, and runs nothing for empty or reversed ranges. It also checks that
 * ParallelConcurrency reports the smaller of the machine's parallelism and any TBB limit or arena
 * size in force, and that SerialLoopScope makes loops on its own thread run serially.
 */
#include "platform/ParallelFor.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

TEST(ParallelForTest, RunsEveryIndexExactlyOnce)
{
    constexpr int kCount = 100000;
    // Each index owns its own slot, so a plain int vector needs no atomics, and a count of 1 in
    // every slot rules out both skipped and repeated indices.
    std::vector<int> hits(kCount, 0);
    parallel_for(0, kCount, [&](int i) { ++hits[static_cast<std::size_t>(i)]; });
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(hits[static_cast<std::size_t>(i)], 1) << "index " << i;
}

TEST(ParallelForTest, HonoursBoundsOfTheirOwnType)
{
    std::atomic<std::int64_t> sum{0};
    parallel_for(std::size_t{10}, std::size_t{20}, [&](std::size_t i) { sum += static_cast<std::int64_t>(i); });
    // The end is excluded: 10 + 11 + ... + 19 = 145.
    EXPECT_EQ(sum.load(), 145);

    std::atomic<int> negative{0};
    parallel_for(-5, 0, [&](int i) { negative += i; });
    // -5 + -4 + -3 + -2 + -1 = -15, so signed bounds below zero work as well.
    EXPECT_EQ(negative.load(), -15);
}

TEST(ParallelForTest, EmptyOrReversedRangeRunsNothing)
{
    std::atomic<int> calls{0};
    parallel_for(0, 0, [&](int) { ++calls; });
    // A reversed range runs nothing rather than wrapping around.
    parallel_for(7, 3, [&](int) { ++calls; });
    parallel_for(std::uint32_t{5}, std::uint32_t{5}, [&](std::uint32_t) { ++calls; });
    EXPECT_EQ(calls.load(), 0);
}

TEST(ParallelForTest, ConcurrencyFollowsTheThreadLimitAndThePool)
{
    const int all = ParallelConcurrency();
    EXPECT_GE(all, 1);
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
        EXPECT_EQ(ParallelConcurrency(), std::min(all, 2));
        // While both limits are alive the newer one of 1 wins; once both are destroyed the full
        // value returns.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(ParallelConcurrency(), 1);
    }
    EXPECT_EQ(ParallelConcurrency(), all);

    // An arena with one slot reports 1 inside it even with no global limit.
    tbb::task_arena single(1);
    int inside = 0;
    single.execute([&] { inside = ParallelConcurrency(); });
    EXPECT_EQ(inside, 1);
}

// Inside the scope every loop, nested ones too, runs in index order on the calling thread and
// says it has one thread; the scope is the thread's own, and an inner one leaves the outer in
// force when it ends.
TEST(ParallelForTest, SerialScopeRunsLoopsInOrderOnTheCallingThread)
{
    const int all = ParallelConcurrency();
    EXPECT_FALSE(LoopsAreSerial());
    {
        SerialLoopScope serial;
        EXPECT_TRUE(LoopsAreSerial());
        EXPECT_EQ(ParallelConcurrency(), 1);
        const std::thread::id self = std::this_thread::get_id();
        std::vector<std::int64_t> order;
        bool bOtherThread = false;
        // The range starts below zero and holds 2000 - (-3) = 2003 indices; the nested loop at 7
        // shows inner loops also stay on the calling thread.
        parallel_for(std::int64_t{-3}, std::int64_t{2000}, [&](std::int64_t i) {
            bOtherThread = bOtherThread || std::this_thread::get_id() != self;
            order.push_back(i);
            if (i == 7)
                parallel_for(0, 50, [&](int) { bOtherThread = bOtherThread || std::this_thread::get_id() != self; });
        });
        EXPECT_FALSE(bOtherThread);
        ASSERT_EQ(order.size(), 2003u);
        for (std::size_t k = 0; k < order.size(); ++k)
            ASSERT_EQ(order[k], static_cast<std::int64_t>(k) - 3);

        // Another thread keeps the pool.
        bool bSerialThere = true;
        int concurrencyThere = 0;
        std::thread other([&] {
            bSerialThere = LoopsAreSerial();
            concurrencyThere = ParallelConcurrency();
        });
        other.join();
        EXPECT_FALSE(bSerialThere);
        EXPECT_EQ(concurrencyThere, all);

        {
            // An inner scope that ends must leave the outer one in force.
            SerialLoopScope inner;
        }
        EXPECT_TRUE(LoopsAreSerial());
        EXPECT_EQ(ParallelConcurrency(), 1);
    }
    EXPECT_FALSE(LoopsAreSerial());
    EXPECT_EQ(ParallelConcurrency(), all);
}
