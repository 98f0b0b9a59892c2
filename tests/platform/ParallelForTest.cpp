#include "platform/ParallelFor.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <vector>

TEST(ParallelForTest, RunsEveryIndexExactlyOnce)
{
    constexpr int kCount = 100000;
    std::vector<int> hits(kCount, 0);
    parallel_for(0, kCount, [&](int i) { ++hits[static_cast<std::size_t>(i)]; });
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(hits[static_cast<std::size_t>(i)], 1) << "index " << i;
}

TEST(ParallelForTest, HonoursBoundsOfTheirOwnType)
{
    std::atomic<std::int64_t> sum{0};
    parallel_for(std::size_t{10}, std::size_t{20}, [&](std::size_t i) { sum += static_cast<std::int64_t>(i); });
    EXPECT_EQ(sum.load(), 145);

    std::atomic<int> negative{0};
    parallel_for(-5, 0, [&](int i) { negative += i; });
    EXPECT_EQ(negative.load(), -15);
}

TEST(ParallelForTest, EmptyOrReversedRangeRunsNothing)
{
    std::atomic<int> calls{0};
    parallel_for(0, 0, [&](int) { ++calls; });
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
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(ParallelConcurrency(), 1);
    }
    EXPECT_EQ(ParallelConcurrency(), all);

    tbb::task_arena single(1);
    int inside = 0;
    single.execute([&] { inside = ParallelConcurrency(); });
    EXPECT_EQ(inside, 1);
}
