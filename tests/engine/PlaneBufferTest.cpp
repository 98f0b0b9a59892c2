#include "engine/PlaneBuffer.h"

#include "pixel/image/ImageResize.h"
#include "pixel/image/MCImage.h"
#include "platform/ProcessHeap.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(PlaneBufferTest, PoolHandsBackPlanesOfTheSameSizeOnly)
{
    CPlanePool pool;
    double* const a = pool.Take(64);
    double* const b = pool.Take(64);
    ASSERT_TRUE(a && b);
    a[63] = b[63] = 1.0; // room for every value
    pool.Give(a, 64);
    pool.Give(b, 64);
    EXPECT_EQ(pool.Take(64), b);
    EXPECT_EQ(pool.Count(), 1);
    // Another size: a new plane, and the kept one of the old size is freed (as ASan checks),
    // so that a batch whose files change size holds no planes for a size gone by.
    double* const c = pool.Take(32);
    ASSERT_TRUE(c);
    EXPECT_EQ(pool.Count(), 0);
    c[31] = 1.0;
    pool.Give(c, 32);
    EXPECT_EQ(pool.Take(32), c);
    std::free(b);
    std::free(c);
    pool.Give(nullptr, 8);
}

TEST(PlaneBufferTest, ImageCopyKeepsBlockAndColourMap)
{
    const BYTE samples[6] = {1, 2, 3, 4, 5, 6};
    MCImage image(samples, 3, 2, 8, 0, 0, 0, 128, 256);
    image.m_nColorMap = -1;
    const std::unique_ptr<MCImage> copy(CopyImage(&image));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->m_nSize, image.m_nSize);
    EXPECT_NE(copy->m_pData, image.m_pData);
    EXPECT_EQ(std::memcmp(copy->m_pData, image.m_pData, image.m_nSize), 0);
    EXPECT_EQ(copy->m_nColorMap, -1);

    MCImage empty(nullptr, 0, 0, BYTE{0}, BYTE{0}, 0, 0, 0, 0);
    EXPECT_EQ(CopyImage(&empty), nullptr);
    EXPECT_EQ(CopyImage(nullptr), nullptr);
}

// The limited copy is the copy limited afterwards: for a 16-bit gray frame (limited on the way),
// an 8-bit one (left as it is) and a 32-bit gray one (limited in place after the copy).
TEST(PlaneBufferTest, LimitedImageCopyIsTheCopyLimited)
{
    const std::uint16_t samples16[6] = {0, 50, 65535, 100, 200, 300};
    const BYTE samples8[6] = {1, 2, 3, 4, 5, 6};
    const std::uint32_t samples32[6] = {0, 50, 70000, 100, 200, 300};
    MCImage gray16(samples16, 3, 2, 16, 0, 60, 250, 128, 256);
    MCImage gray8(samples8, 3, 2, 8, 0, 0, 0, 128, 256);
    MCImage gray32(samples32, 3, 2, 0, 60, 250, 128, 256);
    for (MCImage* pImage : {&gray16, &gray8, &gray32}) {
        pImage->m_nColorMap = 4;
        const std::unique_ptr<MCImage> expected(CopyImage(pImage));
        ASSERT_TRUE(expected);
        LimitGraySamples(expected.get());
        const std::unique_ptr<MCImage> copy(CopyImageLimited(pImage));
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy->m_nSize, expected->m_nSize);
        EXPECT_EQ(std::memcmp(copy->m_pData, expected->m_pData, copy->m_nSize), 0);
        EXPECT_EQ(copy->m_nColorMap, 4);
    }
    EXPECT_EQ(gray16.Header()->MinValue(), 60); // the source stays as it is
    EXPECT_EQ(CopyImageLimited(nullptr), nullptr);
}

// The resampled image is the copy resized, straight from the source: block, size and colour
// map, for a 16-bit frame with its palette entries and an 8-bit one.
TEST(PlaneBufferTest, ResampledImageIsTheResizedCopy)
{
    const std::uint16_t samples16[12] = {0, 50, 4000, 100, 200, 300, 7, 8, 9, 10, 11, 12};
    const BYTE samples8[12] = {1, 2, 3, 4, 5, 6, 200, 100, 50, 25, 12, 6};
    MCImage gray16(samples16, 4, 3, 16, 0, 0, 4000, 128, 256);
    MCImage gray8(samples8, 4, 3, 8, 0, 0, 255, 128, 256);
    for (MCImage* pImage : {&gray16, &gray8}) {
        pImage->m_nColorMap = 5;
        MCImage expected(*pImage);
        ASSERT_TRUE(expected.Resize(7, 2, 1));
        const std::unique_ptr<MCImage> resampled(ResampledImage(pImage, 7, 2));
        ASSERT_TRUE(resampled);
        ASSERT_EQ(resampled->m_nSize, expected.m_nSize);
        EXPECT_EQ(std::memcmp(resampled->m_pData, expected.m_pData, expected.m_nSize), 0);
        EXPECT_EQ(resampled->m_nColorMap, 5);
    }
    MCImage empty(nullptr, 0, 0, BYTE{0}, BYTE{0}, 0, 0, 0, 0);
    EXPECT_EQ(ResampledImage(&empty, 2, 2), nullptr);
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// With the heap set up as the programs set it up, a large block that was freed serves the next
// request of its size, still aligned: a filter step does not fault fresh memory in at the top of
// the heap while blocks of its size lie free. (The sanitizer's heap holds freed blocks back.)
// A later block may start a cache line or two away from a freed one (the heap aligns it inside
// the freed memory), and the small blocks made in between may push one round's blocks once past
// the first's; from then on the blocks of every round lie in the memory the first two held.
TEST(PlaneBufferTest, FreedLargeBlocksServeTheNextOfTheirSize)
{
    SetUpProcessHeap();
    constexpr std::size_t kBytes = std::size_t{6} << 20;
    std::vector<void*> kept;                    // small blocks between the rounds, as a program makes them
    std::uintptr_t low = UINTPTR_MAX, high = 0; // the memory the first two rounds' blocks hold
    for (int round = 0; round < 8; ++round) {
        void* const blocks[2] = {AllocBuffer(kBytes), AllocBuffer(kBytes)};
        for (void* p : blocks) {
            ASSERT_TRUE(p);
            const auto address = reinterpret_cast<std::uintptr_t>(p);
            EXPECT_EQ(address % 64, 0u);
            std::memset(p, 1, kBytes);
            if (round < 2) {
                low = std::min(low, address);
                high = std::max(high, address + kBytes);
            } else {
                EXPECT_TRUE(address >= low && address + kBytes <= high)
                    << "round " << round << ": a block of fresh memory at " << std::hex << address
                    << ", the first rounds' at " << low << ".." << high;
            }
        }
        for (int i = 0; i < 20; ++i)
            kept.push_back(std::malloc(std::size_t(24 + 40 * i)));
        for (void* p : blocks)
            std::free(p);
    }
    for (void* p : kept)
        std::free(p);
}
#endif

TEST(PlaneBufferTest, NewBitmapHasPaddedRowsAndSurvivesItsCopies)
{
    QImage copy;
    {
        QImage image = NewBitmap(3, 2, QImage::Format_Indexed8);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.bytesPerLine(), 4);
        image.fill(7);
        copy = image;
    }
    EXPECT_EQ(copy.pixelIndex(2, 1), 7);
    EXPECT_TRUE(NewBitmap(0, 5, QImage::Format_RGB32).isNull());
}

} // namespace
