#include "netprint/MCNetControl.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// The workers of one long job (the frames of a final image) each begin steps of the same
// control at once; whoever shows the progress must see every step once, in order.
TEST(MCNetControlTest, StepsBegunOnSeveralThreadsAreReportedOnceEachInOrder)
{
    constexpr int kThreads = 8;
    constexpr int kStepsEach = 2000;
    MCNetControl control;
    std::vector<int> seen;
    seen.reserve(kThreads * kStepsEach);
    control.m_onStep = [&seen](int nStep, int nSteps) {
        EXPECT_EQ(nSteps, kThreads * kStepsEach);
        seen.push_back(nStep);
    };
    control.BeginSteps(kThreads * kStepsEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&control] {
            for (int i = 0; i < kStepsEach; ++i)
                control.NextStep();
        });
    for (std::thread& thread : threads)
        thread.join();

    ASSERT_EQ(seen.size(), std::size_t{kThreads * kStepsEach});
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], static_cast<int>(i) + 1) << "report " << i;
}
