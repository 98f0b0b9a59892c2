/*
 * Draws a 256 x 256 phantom into 16-bit samples and wraps them in one MCImage frame. It then
 * builds a CDicomFile with freshly created SOP, study and series UIDs, encodes the pixel data and
 * saves the file. The noise comes from a generator seeded with a constant.
 */
#include "app/SampleImage.h"

#include "app/AppTexts.h"
#include "dicom/CDicom.h"
#include "dicom/TransferSyntax.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

bool WriteSampleImage(const QString& strPath)
{
    constexpr int kSide = 256;
    std::vector<std::uint16_t> samples(std::size_t(kSide) * kSide);
    std::mt19937 noise(7);
    std::normal_distribution<double> jitter(0.0, 12.0);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const double dx = x - 128.0, dy = y - 128.0;
            double v = 200.0;
            // Each shape overwrites the value set before it, so the two discs replace the body and
            // the grating adds to whatever lies under it.
            if (dx * dx / (110.0 * 110.0) + dy * dy / (90.0 * 90.0) <= 1.0)
                v = 900.0; // body
            if ((x - 90) * (x - 90) + (y - 110) * (y - 110) <= 25 * 25)
                v = 1500.0;
            if ((x - 165) * (x - 165) + (y - 150) * (y - 150) <= 15 * 15)
                v = 400.0;
            if (x >= 120 && x < 200 && y >= 60 && y < 90)
                v += 250.0 * std::sin(x * 0.9); // a fine grating: two bright peaks in the spectrum
            v += jitter(noise);
            // Values are clamped to 0..4095, so neither the noise nor the grating can wrap around
            // in the 16-bit store.
            samples[std::size_t(y) * kSide + std::size_t(x)] = std::uint16_t(std::clamp(v, 0.0, 4095.0));
        }
    }
    auto* pImage = new MCImage(samples.data(), kSide, kSide, 16, 0, 0, 0, 1000, 2000);
    std::vector<MCImage*> frames{pImage};
    char sop[kUIDBufferSize] = {}, study[kUIDBufferSize] = {}, series[kUIDBufferSize] = {};
    CreateDicomUID(sop, QString());
    CreateDicomUID(study, QString());
    CreateDicomUID(series, QString());
    CDicomFile file(QString(), TransferSyntaxUID("ExplicitVRLittleEndian"), sop, study, series, kSide, kSide, 2, 0.0,
                    frames);
    std::vector<MCImage*> encoded{pImage}; // the file owns the image now
    // SaveAs runs only when encoding succeeded.
    return file.EncodePixelData(encoded) && file.SaveAs(strPath);
}
