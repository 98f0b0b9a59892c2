#pragma once
// Pieces of the print session tests: the images a print job carries, built as the print
// command builds them.
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// One image of a print job: the Secondary Capture data set and the pixel bytes it holds.
struct PrintImage
{
    std::unique_ptr<CDicomFile> file;
    std::vector<std::uint8_t> pixels; ///< rows top first, 1 byte a pixel (3 for RGB)
};

/// An 8-bit gray image whose pixels depend on seed, so that images can be told apart.
inline PrintImage MakeGrayImage(int nWidth, int nHeight, int nSeed)
{
    PrintImage image;
    image.pixels.resize(static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight));
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(nWidth) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>((x * 7 + y * 3 + nSeed * 41) & 0xFF);
    std::vector<MCImage*> frames{
        new MCImage(image.pixels.data(), static_cast<UINT>(nWidth), static_cast<UINT>(nHeight), 8, 0, 0, 0, 0, 0)};
    const std::string uid = "1.2.826.0.1.3680043.9.7433.1." + std::to_string(nSeed);
    image.file = std::make_unique<CDicomFile>(QString(), "1.2.840.10008.1.2", (uid + ".1").c_str(),
                                              (uid + ".2").c_str(), (uid + ".3").c_str(), nWidth, nHeight, 0, 0.33,
                                              frames);
    EXPECT_TRUE(image.file->EncodePixelData(frames));
    return image;
}

/// A colour image, as the print command makes it from a colour picture.
inline PrintImage MakeRgbImage(int nWidth, int nHeight)
{
    PrintImage image;
    QImage picture(nWidth, nHeight, QImage::Format_RGB888);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            picture.setPixel(x, y, qRgb(x * 20 & 0xFF, y * 30 & 0xFF, 128));
    std::vector<MCImage*> frames{new MCImage(picture)};
    image.file = std::make_unique<CDicomFile>(QString(), "1.2.840.10008.1.2", "1.2.826.0.1.3680043.9.7433.2.1",
                                              "1.2.826.0.1.3680043.9.7433.2.2", "1.2.826.0.1.3680043.9.7433.2.3",
                                              nWidth, nHeight, 3, 0.33, frames);
    EXPECT_TRUE(image.file->EncodePixelData(frames));
    return image;
}

/// The images as the data sets the print session takes.
inline std::vector<const CTagArray*> Pointers(const std::vector<PrintImage>& images)
{
    std::vector<const CTagArray*> pointers;
    for (const PrintImage& image : images)
        pointers.push_back(image.file.get());
    return pointers;
}
