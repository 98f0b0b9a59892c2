// Filters, the brush and the region clear on the working step's spectra.
#include "engine/CFFTProc.h"

#include "engine/ChannelSpectra.h"
#include "engine/FFTFilter.h"
#include "engine/MCRegion.h"
#include "engine/PlaneBuffer.h"
#include "engine/SpectrumRows.h"
#include "platform/ParallelFor.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

/// Whether the brush at distance (dx, dy) reaches the point: the distance, truncated toward
/// zero, is at most r. The caller keeps dx and dy at most r.
bool InsideBrush(std::uint64_t dx, std::uint64_t dy, std::uint64_t r)
{
    constexpr std::uint64_t kExact = std::uint64_t{1} << 31; // squares and their sum fit 64 bits
    if (dx < kExact && dy < kExact) {
        const std::uint64_t s = dx * dx + dy * dy;
        return static_cast<std::uint64_t>(std::sqrt(static_cast<double>(s))) <= r;
    }
    return std::floor(std::hypot(static_cast<double>(dx), static_cast<double>(dy))) <= static_cast<double>(r);
}

} // namespace

bool CFFTProc::MasksFit(std::size_t width, std::size_t height) const
{
    if (m_nWidth != width || m_nHeight != height)
        return false;
    if (!m_b1DFilter)
        return m_pMask2D != nullptr;
    const bool bRows = m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_ROWS;
    const bool bColumns = m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_COLUMNS;
    return (!bRows || m_pRowMask) && (!bColumns || m_pColumnMask);
}

bool CFFTProc::FilterWorkStep(const bool wanted[4])
{
    FFTSTEP* const pStep = m_pWorkStep;
    if (!pStep || !pStep->pFFTBitmap)
        return false;
    const std::size_t w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const std::size_t h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    if (!MasksFit(w, h))
        return false;
    const FFTChannelPlanes refs = FFTChannelPlanes::Of(pStep);
    const bool b1D = m_b1DFilter;
    const bool bRows = b1D && (m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_ROWS);
    const bool bColumns = b1D && (m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_COLUMNS);
    const double* pMask2D = m_pMask2D;
    const double* pRowMask = m_pRowMask;
    const double* pColumnMask = m_pColumnMask;
    // Row y of one plane pair times the masks; the row mask is applied before the column mask,
    // so each value gets the same products as in separate passes.
    const auto filterRow = [&](double* pRe, double* pIm, std::size_t y) {
        if (!b1D)
            MultiplyMask2DRow(pRe, pIm, pMask2D, w, y);
        if (bRows)
            MultiplyRowMaskRow(pRe, pIm, pRowMask, w, y);
        if (bColumns)
            MultiplyColumnMaskRow(pRe, pIm, pColumnMask, w, y);
    };

    if (!m_bSpectrumPictures) {
        // Without pictures nothing can fail once the planes are there: they are filtered where
        // they are.
        for (int c = 0; c < 4; ++c)
            if (wanted[c] && (!*refs.channel[c].ppRe || !*refs.channel[c].ppIm))
                return false;
        parallel_for(std::size_t{0}, h, [&](std::size_t y) {
            for (int c = 0; c < 4; ++c)
                if (wanted[c])
                    filterRow(*refs.channel[c].ppRe, *refs.channel[c].ppIm, y);
        });
        return true;
    }

    // The filtered planes are new ones, installed only once their pictures exist too, so a
    // failure leaves the step as it was.
    const double* pOldRe[4] = {};
    const double* pOldIm[4] = {};
    PlanePtr newRe[4];
    PlanePtr newIm[4];
    for (int c = 0; c < 4; ++c) {
        if (!wanted[c])
            continue;
        pOldRe[c] = *refs.channel[c].ppRe;
        pOldIm[c] = *refs.channel[c].ppIm;
        if (!pOldRe[c] || !pOldIm[c])
            return false;
        newRe[c].reset(m_sparePlanes.Take(w * h));
        newIm[c].reset(m_sparePlanes.Take(w * h));
        if (!newRe[c] || !newIm[c])
            return false;
    }

    // The ranges of the filtered rows, for the pictures.
    std::vector<SpectrumRowRange> ranges[4];
    try {
        for (int c = 0; c < 4; ++c)
            if (wanted[c])
                ranges[c].resize(h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    double* pRe[4];
    double* pIm[4];
    for (int c = 0; c < 4; ++c) {
        pRe[c] = newRe[c].get();
        pIm[c] = newIm[c].get();
    }
    // One pass over the rows for every channel: each row is filtered into the new planes and
    // measured for its picture while it is at hand, so that only the drawing reads the planes
    // again. The rows go in small blocks, each channel in turn, so that a block of the mask
    // stays in the cache for all channels while each channel's planes are read in long runs.
    constexpr std::size_t kBlockRows = 8;
    parallel_for(std::size_t{0}, (h + kBlockRows - 1) / kBlockRows, [&](std::size_t block) {
        const std::size_t y0 = block * kBlockRows, y1 = std::min(h, y0 + kBlockRows);
        for (int c = 0; c < 4; ++c) {
            if (!wanted[c])
                continue;
            for (std::size_t y = y0; y < y1; ++y) {
                const std::size_t offset = y * w;
                if (!b1D) {
                    MultiplyMeasureSpectrumRow(pOldRe[c] + offset, pOldIm[c] + offset, pMask2D + offset,
                                               pRe[c] + offset, pIm[c] + offset, w, &ranges[c][y]);
                    continue;
                }
                std::memcpy(pRe[c] + offset, pOldRe[c] + offset, w * sizeof(double));
                std::memcpy(pIm[c] + offset, pOldIm[c] + offset, w * sizeof(double));
                filterRow(pRe[c], pIm[c], y);
                MeasureSpectrumRow(pRe[c] + offset, pIm[c] + offset, w, &ranges[c][y]);
            }
        }
    });

    std::unique_ptr<QImage> pictures[4];
    for (int c = 0; c < 4; ++c) {
        if (!wanted[c])
            continue;
        pictures[c].reset(MakeSpectrumBitmap(pRe[c], pIm[c], w, h, ranges[c].data()));
        if (!pictures[c])
            return false;
    }
    for (int c = 0; c < 4; ++c) {
        if (!wanted[c])
            continue;
        m_sparePlanes.Give(*refs.channel[c].ppRe, w * h);
        m_sparePlanes.Give(*refs.channel[c].ppIm, w * h);
        *refs.channel[c].ppRe = newRe[c].release();
        *refs.channel[c].ppIm = newIm[c].release();
    }
    InstallPictures(pStep, pictures);
    return true;
}

bool CFFTProc::ApplyFilterColor(bool bRed, bool bGreen, bool bBlue)
{
    if (!m_pWorkStep || !m_pWorkStep->bColor)
        return false;
    const bool wanted[4] = {bRed, bGreen, bBlue, false};
    return FilterWorkStep(wanted);
}

bool CFFTProc::ApplyFilterGray()
{
    if (!m_pWorkStep || m_pWorkStep->bColor)
        return false;
    const bool wanted[4] = {false, false, false, true};
    return FilterWorkStep(wanted);
}

bool CFFTProc::ApplyFilter(bool bRed, bool bGreen, bool bBlue)
{
    const bool bHadStep = m_pWorkStep != nullptr;
    if (!PrepareWorkStep())
        return false;
    const bool bDone = m_pWorkStep->bColor ? ApplyFilterColor(bRed, bGreen, bBlue) : ApplyFilterGray();
    if (!bDone) {
        if (!bHadStep)
            FreeWorkStep();
        return false;
    }
    // The filtered working step now leads on from the current step: what Redo could reach
    // no longer follows from it.
    DropRedoSteps();
    return true;
}

bool CFFTProc::EraseDisc(FFTChannel channel, std::size_t x, std::size_t y, std::size_t r)
{
    const bool bHadStep = m_pWorkStep != nullptr;
    if (!PrepareWorkStep())
        return false;
    FFTSTEP* const pStep = m_pWorkStep;
    const std::size_t w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const std::size_t h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    if (channel == FFTChannel::Gray && pStep->bColor) {
        RefreshViews(false); // a gray brush on a colour step erases nothing
        return true;
    }
    const PlanePair target = WorkPlanes(channel);
    const auto fail = [&] {
        if (!bHadStep)
            FreeWorkStep();
        return false;
    };
    if (!target)
        return fail();

    // The square around (x, y), both ends included, without wrapping below 0 or above the
    // largest size.
    const std::size_t x0 = x > r ? x - r : 0;
    const std::size_t y0 = y > r ? y - r : 0;
    const std::size_t x1 = std::min(r > SIZE_MAX - x ? SIZE_MAX : x + r, w - 1);
    const std::size_t y1 = std::min(r > SIZE_MAX - y ? SIZE_MAX : y + r, h - 1);

    // The old values are kept until the new picture exists, so a failure can put them back.
    struct Saved
    {
        std::size_t index;
        double re;
        double im;
    };
    std::vector<Saved> saved;
    try {
        if (x0 <= x1 && y0 <= y1)
            saved.reserve((x1 - x0 + 1) * (y1 - y0 + 1));
    } catch (const std::bad_alloc&) {
        return fail();
    }
    if (x0 <= x1 && y0 <= y1) {
        for (std::size_t j = y0; j <= y1; ++j) {
            const std::uint64_t dy = j > y ? j - y : y - j;
            for (std::size_t i = x0; i <= x1; ++i) {
                const std::uint64_t dx = i > x ? i - x : x - i;
                if (!InsideBrush(dx, dy, r))
                    continue;
                const std::size_t k = j * w + i;
                saved.push_back(Saved{k, target.pRe[k], target.pIm[k]});
                target.pRe[k] = 0.0;
                target.pIm[k] = 0.0;
            }
        }
    }
    const int c = pStep->bColor ? static_cast<int>(channel) : 3;
    const bool wanted[4] = {c == 0, c == 1, c == 2, c == 3};
    if (!RebuildPictures(pStep, wanted)) {
        for (const Saved& s : saved) {
            target.pRe[s.index] = s.re;
            target.pIm[s.index] = s.im;
        }
        return fail();
    }
    RefreshViews(false);
    return true;
}

bool CFFTProc::ClearRegion(FFTChannel channel, const MCRegion* pRegion)
{
    // Only a mask with a border selects anything; an empty region must not clear the spectrum.
    if (!pRegion || !pRegion->m_pMask || pRegion->m_nPoints <= 0 || pRegion->m_nWidth <= 0 || pRegion->m_nHeight <= 0)
        return true;
    const bool bHadStep = m_pWorkStep != nullptr;
    if (!PrepareWorkStep())
        return false;
    FFTSTEP* const pStep = m_pWorkStep;
    const std::size_t w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const std::size_t h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    if (channel == FFTChannel::Gray && pStep->bColor) {
        RefreshViews(false); // a gray clear on a colour step clears nothing
        return true;
    }
    const auto fail = [&] {
        if (!bHadStep)
            FreeWorkStep();
        return false;
    };
    const bool bAllChannels = !pStep->bColor
                              || (pStep->pReRed && pStep->pImRed && pStep->pReGreen && pStep->pImGreen && pStep->pReBlue
                                  && pStep->pImBlue);
    const PlanePair target = WorkPlanes(channel);
    if (!bAllChannels || !target)
        return fail();

    // The cleared planes are new ones, installed with their picture.
    PlanePtr newRe(m_sparePlanes.Take(w * h));
    PlanePtr newIm(m_sparePlanes.Take(w * h));
    if (!newRe || !newIm)
        return fail();
    double* pRe = newRe.get();
    double* pIm = newIm.get();
    const double* pOldRe = target.pRe;
    const double* pOldIm = target.pIm;
    const MCRegion& region = *pRegion;
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        std::memcpy(pRe + y * w, pOldRe + y * w, w * sizeof(double));
        std::memcpy(pIm + y * w, pOldIm + y * w, w * sizeof(double));
        ClearRegionRow(pRe, pIm, region, w, y);
    });

    const int c = pStep->bColor ? static_cast<int>(channel) : 3;
    const bool wanted[4] = {c == 0, c == 1, c == 2, c == 3};
    const double* pNewRe[4] = {};
    const double* pNewIm[4] = {};
    pNewRe[c] = pRe;
    pNewIm[c] = pIm;
    std::unique_ptr<QImage> pictures[4];
    if (!MakePictures(pNewRe, pNewIm, wanted, w, h, pictures))
        return fail();
    const FFTChannelPlanes refs = FFTChannelPlanes::Of(pStep);
    m_sparePlanes.Give(*refs.channel[c].ppRe, w * h);
    m_sparePlanes.Give(*refs.channel[c].ppIm, w * h);
    *refs.channel[c].ppRe = newRe.release();
    *refs.channel[c].ppIm = newIm.release();
    InstallPictures(pStep, pictures);
    RefreshViews(false);
    return true;
}

bool CFFTProc::EraseDiscGray(std::size_t x, std::size_t y, std::size_t r)
{
    return EraseDisc(FFTChannel::Gray, x, y, r);
}
bool CFFTProc::EraseDiscRed(std::size_t x, std::size_t y, std::size_t r)
{
    return EraseDisc(FFTChannel::Red, x, y, r);
}
bool CFFTProc::EraseDiscGreen(std::size_t x, std::size_t y, std::size_t r)
{
    return EraseDisc(FFTChannel::Green, x, y, r);
}
bool CFFTProc::EraseDiscBlue(std::size_t x, std::size_t y, std::size_t r)
{
    return EraseDisc(FFTChannel::Blue, x, y, r);
}
bool CFFTProc::ClearRegionGray(const MCRegion* pRegion)
{
    return ClearRegion(FFTChannel::Gray, pRegion);
}
bool CFFTProc::ClearRegionRed(const MCRegion* pRegion)
{
    return ClearRegion(FFTChannel::Red, pRegion);
}
bool CFFTProc::ClearRegionGreen(const MCRegion* pRegion)
{
    return ClearRegion(FFTChannel::Green, pRegion);
}
bool CFFTProc::ClearRegionBlue(const MCRegion* pRegion)
{
    return ClearRegion(FFTChannel::Blue, pRegion);
}
