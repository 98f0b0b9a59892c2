#include "engine/FFTPlans.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(FFTPlansTest, PlansAreSharedBySizeAndKeptForTheRecentSizes)
{
    const std::shared_ptr<const C2DFFT> a = SharedPlan(16, 8);
    ASSERT_TRUE(a && a->IsValid());
    EXPECT_EQ(a->m_nWidth, 16u);
    EXPECT_EQ(a->m_nHeight, 8u);
    EXPECT_EQ(SharedPlan(16, 8), a);
    const std::shared_ptr<const C2DFFT> b = SharedPlan(8, 16);
    ASSERT_TRUE(b && b->IsValid());
    EXPECT_NE(b, a);
    EXPECT_EQ(b->m_nWidth, 8u);

    // A size that is no power of two gives a plan that is not valid, and it is not kept.
    const std::shared_ptr<const C2DFFT> bad = SharedPlan(12, 8);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->IsValid());
    EXPECT_NE(SharedPlan(12, 8), bad);

    // Many other sizes later the first plan is made again; its holders keep the old one.
    for (std::size_t side = 1; side <= 256; side *= 2)
        ASSERT_TRUE(SharedPlan(side, 2)->IsValid());
    const std::shared_ptr<const C2DFFT> again = SharedPlan(16, 8);
    EXPECT_NE(again, a);
    EXPECT_TRUE(a->IsValid() && again->IsValid());
}

} // namespace
