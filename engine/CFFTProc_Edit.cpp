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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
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

/// Room to draw a channel's picture again: the rows' ranges and the canvas over pOld (see
/// CSpectrumCanvas::Begin). False when memory runs out.
bool BeginPicture(QImage* pOld, std::size_t width, std::size_t height, std::vector<SpectrumRowRange>* pRanges,
                  CSpectrumCanvas* pCanvas)
{
    try {
        pRanges->resize(height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return pCanvas->Begin(pOld, width, height);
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
    FFTSTEP* const pStep = m_pWorkStep.get();
    if (!pStep || !pStep->pFFTBitmap)
        return false;
    const std::size_t w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const std::size_t h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    if (!MasksFit(w, h))
        return false;
    for (int c = 0; c < 4; ++c)
        if (wanted[c] && (!pStep->Re(c) || !pStep->Im(c)))
            return false;
    const bool b1D = m_b1DFilter;
    const bool bRows = b1D && (m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_ROWS);
    const bool bColumns = b1D && (m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_COLUMNS);
    const double* pMask2D = m_pMask2D.get();
    const double* pRowMask = m_pRowMask.get();
    const double* pColumnMask = m_pColumnMask.get();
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
        // Without pictures nothing can fail once the planes are the step's own: they are
        // filtered where they are.
        for (int c = 0; c < 4; ++c)
            if (wanted[c] && !OwnPlanes(pStep, c))
                return false;
        parallel_for(std::size_t{0}, h, [&](std::size_t y) {
            for (int c = 0; c < 4; ++c)
                if (wanted[c])
                    filterRow(pStep->Re(c).get(), pStep->Im(c).get(), y);
        });
        return true;
    }

    // Planes of the step's own are filtered where they are; planes it shares with the current
    // step are read and the products written to new planes. Everything that can fail (the new
    // planes, the ranges, the pictures) is had before any value changes, so a failure leaves
    // the step as it was.
    const double* pOldRe[4] = {};
    const double* pOldIm[4] = {};
    double* pRe[4] = {};
    double* pIm[4] = {};
    FFTPlane newRe[4];
    FFTPlane newIm[4];
    std::vector<SpectrumRowRange> ranges[4];
    CSpectrumCanvas canvas[4];
    for (int c = 0; c < 4; ++c) {
        if (!wanted[c])
            continue;
        pOldRe[c] = pStep->Re(c).get();
        pOldIm[c] = pStep->Im(c).get();
        if (!pStep->OwnsPlanes(c)) {
            newRe[c] = AdoptPlane(m_sparePlanes.Take(w * h));
            newIm[c] = AdoptPlane(m_sparePlanes.Take(w * h));
            if (!newRe[c] || !newIm[c])
                return false;
            pRe[c] = newRe[c].get();
            pIm[c] = newIm[c].get();
        } else {
            pRe[c] = pStep->Re(c).get();
            pIm[c] = pStep->Im(c).get();
        }
        try {
            ranges[c].resize(h);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // A picture the step alone holds is drawn over; one it shares is replaced.
        if (!canvas[c].Begin(pStep->Picture(c).get(), w, h))
            return false;
    }

    // One pass over the rows for every channel: each row is filtered and measured for its
    // picture while it is at hand, so that only the drawing reads the planes again. The rows go
    // in small blocks, each channel in turn, so that a block of the mask stays in the cache for
    // all channels while each channel's planes are read in long runs.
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
                if (pRe[c] != pOldRe[c]) {
                    std::memcpy(pRe[c] + offset, pOldRe[c] + offset, w * sizeof(double));
                    std::memcpy(pIm[c] + offset, pOldIm[c] + offset, w * sizeof(double));
                }
                filterRow(pRe[c], pIm[c], y);
                MeasureSpectrumRow(pRe[c] + offset, pIm[c] + offset, w, &ranges[c][y]);
            }
        }
    });

    // Nothing below can fail.
    for (int c = 0; c < 4; ++c) {
        if (!wanted[c])
            continue;
        canvas[c].Draw(pRe[c], pIm[c], ranges[c].data());
        if (QImage* pPicture = canvas[c].TakeNew())
            pStep->Picture(c).reset(pPicture);
        if (newRe[c]) {
            // The shared planes stay the other steps'.
            pStep->Re(c) = std::move(newRe[c]);
            pStep->Im(c) = std::move(newIm[c]);
        }
    }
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
    if (IsMultiFrame())
        NoteFrameEdit(FilterEdit(bRed, bGreen, bBlue));
    return true;
}

FFTFrameEdit CFFTProc::FilterEdit(bool bRed, bool bGreen, bool bBlue) const
{
    // The masks as they are now, for a state that filters another frame of the same size.
    using Values = std::shared_ptr<const std::vector<double>>;
    const auto keep = [](const PlanePtr& pMask, std::size_t n) -> Values {
        return pMask ? std::make_shared<const std::vector<double>>(pMask.get(), pMask.get() + n) : nullptr;
    };
    Values mask2D, rowMask, columnMask;
    try {
        mask2D = keep(m_pMask2D, m_nWidth * m_nHeight);
        rowMask = keep(m_pRowMask, m_nWidth);
        columnMask = keep(m_pColumnMask, m_nHeight);
    } catch (const std::bad_alloc&) {
        return [](CFFTProc&) { return false; };
    }
    const bool b1D = m_b1DFilter;
    const std::int64_t nRowsColumns = m_nRowsColumns;
    return [=](CFFTProc& state) {
        const auto make = [](const Values& values) {
            PlanePtr pPlane;
            if (values)
                pPlane.reset(
                    static_cast<double*>(std::malloc(std::max<std::size_t>(values->size(), 1) * sizeof(double))));
            if (pPlane)
                std::copy(values->begin(), values->end(), pPlane.get());
            return pPlane;
        };
        PlanePtr p2D = make(mask2D), pRow = make(rowMask), pColumn = make(columnMask);
        if ((mask2D && !p2D) || (rowMask && !pRow) || (columnMask && !pColumn))
            return false;
        // The state's own design comes back once the filter is made.
        std::swap(state.m_pMask2D, p2D);
        std::swap(state.m_pRowMask, pRow);
        std::swap(state.m_pColumnMask, pColumn);
        const bool bWas1D = std::exchange(state.m_b1DFilter, b1D);
        const std::int64_t nWasRowsColumns = std::exchange(state.m_nRowsColumns, nRowsColumns);
        const bool bDone = state.ApplyFilter(bRed, bGreen, bBlue);
        std::swap(state.m_pMask2D, p2D);
        std::swap(state.m_pRowMask, pRow);
        std::swap(state.m_pColumnMask, pColumn);
        state.m_b1DFilter = bWas1D;
        state.m_nRowsColumns = nWasRowsColumns;
        return bDone;
    };
}

bool CFFTProc::EraseDisc(FFTChannel channel, std::size_t x, std::size_t y, std::size_t r)
{
    const bool bHadStep = m_pWorkStep != nullptr;
    if (!PrepareWorkStep())
        return false;
    FFTSTEP* const pStep = m_pWorkStep.get();
    const std::size_t w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const std::size_t h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    if (channel == FFTChannel::Gray && pStep->bColor) {
        RefreshViews(false); // a gray brush on a colour step erases nothing
        return true;
    }
    const auto fail = [&] {
        if (!bHadStep)
            FreeWorkStep();
        return false;
    };
    const int c = pStep->bColor ? static_cast<int>(channel) : 3;
    if (!WorkPlanes(channel))
        return fail();
    // The picture's room first and planes of the step's own, so that nothing fails once
    // values are cleared.
    std::vector<SpectrumRowRange> ranges;
    CSpectrumCanvas canvas;
    if (m_bSpectrumPictures && !BeginPicture(pStep->Picture(c).get(), w, h, &ranges, &canvas))
        return fail();
    if (!OwnPlanes(pStep, c))
        return fail();
    const PlanePair target = WorkPlanes(channel);

    // The square around (x, y), both ends included, without wrapping below 0 or above the
    // largest size.
    const std::size_t x0 = x > r ? x - r : 0;
    const std::size_t y0 = y > r ? y - r : 0;
    const std::size_t x1 = std::min(r > SIZE_MAX - x ? SIZE_MAX : x + r, w - 1);
    const std::size_t y1 = std::min(r > SIZE_MAX - y ? SIZE_MAX : y + r, h - 1);
    if (x0 <= x1 && y0 <= y1) {
        for (std::size_t j = y0; j <= y1; ++j) {
            const std::uint64_t dy = j > y ? j - y : y - j;
            for (std::size_t i = x0; i <= x1; ++i) {
                const std::uint64_t dx = i > x ? i - x : x - i;
                if (!InsideBrush(dx, dy, r))
                    continue;
                const std::size_t k = j * w + i;
                target.pRe[k] = 0.0;
                target.pIm[k] = 0.0;
            }
        }
    }
    if (m_bSpectrumPictures) {
        parallel_for(std::size_t{0}, h, [&](std::size_t row) {
            MeasureSpectrumRow(target.pRe + row * w, target.pIm + row * w, w, &ranges[row]);
        });
        canvas.Draw(target.pRe, target.pIm, ranges.data());
        if (QImage* pPicture = canvas.TakeNew())
            pStep->Picture(c).reset(pPicture);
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
    FFTSTEP* const pStep = m_pWorkStep.get();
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
    const PlanePair target = WorkPlanes(channel);
    if (!pStep->HasAllPlanes() || !target)
        return fail();

    // Planes of the step's own are cleared where they are; shared ones are copied into new
    // planes as they are cleared. The new planes and the picture's room are had first, so that
    // nothing fails once values change.
    const int c = pStep->bColor ? static_cast<int>(channel) : 3;
    const bool bShared = !pStep->OwnsPlanes(c);
    FFTPlane newRe;
    FFTPlane newIm;
    if (bShared) {
        newRe = AdoptPlane(m_sparePlanes.Take(w * h));
        newIm = AdoptPlane(m_sparePlanes.Take(w * h));
        if (!newRe || !newIm)
            return fail();
    }
    std::vector<SpectrumRowRange> ranges;
    CSpectrumCanvas canvas;
    if (m_bSpectrumPictures && !BeginPicture(pStep->Picture(c).get(), w, h, &ranges, &canvas))
        return fail();
    double* pRe = bShared ? newRe.get() : target.pRe;
    double* pIm = bShared ? newIm.get() : target.pIm;
    const double* pOldRe = target.pRe;
    const double* pOldIm = target.pIm;
    const MCRegion& region = *pRegion;
    const bool bMeasure = m_bSpectrumPictures;
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        if (bShared) {
            std::memcpy(pRe + y * w, pOldRe + y * w, w * sizeof(double));
            std::memcpy(pIm + y * w, pOldIm + y * w, w * sizeof(double));
        }
        ClearRegionRow(pRe, pIm, region, w, y);
        if (bMeasure)
            MeasureSpectrumRow(pRe + y * w, pIm + y * w, w, &ranges[y]);
    });

    // Nothing below can fail.
    if (bMeasure) {
        canvas.Draw(pRe, pIm, ranges.data());
        if (QImage* pPicture = canvas.TakeNew())
            pStep->Picture(c).reset(pPicture);
    }
    if (bShared) {
        pStep->Re(c) = std::move(newRe);
        pStep->Im(c) = std::move(newIm);
    }
    RefreshViews(false);
    return true;
}

bool CFFTProc::EraseDiscGray(std::size_t x, std::size_t y, std::size_t r)
{
    return NoteDiscEdit(FFTChannel::Gray, x, y, r, EraseDisc(FFTChannel::Gray, x, y, r));
}
bool CFFTProc::EraseDiscRed(std::size_t x, std::size_t y, std::size_t r)
{
    return NoteDiscEdit(FFTChannel::Red, x, y, r, EraseDisc(FFTChannel::Red, x, y, r));
}
bool CFFTProc::EraseDiscGreen(std::size_t x, std::size_t y, std::size_t r)
{
    return NoteDiscEdit(FFTChannel::Green, x, y, r, EraseDisc(FFTChannel::Green, x, y, r));
}
bool CFFTProc::EraseDiscBlue(std::size_t x, std::size_t y, std::size_t r)
{
    return NoteDiscEdit(FFTChannel::Blue, x, y, r, EraseDisc(FFTChannel::Blue, x, y, r));
}
bool CFFTProc::ClearRegionGray(const MCRegion* pRegion)
{
    return NoteRegionEdit(FFTChannel::Gray, pRegion, ClearRegion(FFTChannel::Gray, pRegion));
}
bool CFFTProc::ClearRegionRed(const MCRegion* pRegion)
{
    return NoteRegionEdit(FFTChannel::Red, pRegion, ClearRegion(FFTChannel::Red, pRegion));
}
bool CFFTProc::ClearRegionGreen(const MCRegion* pRegion)
{
    return NoteRegionEdit(FFTChannel::Green, pRegion, ClearRegion(FFTChannel::Green, pRegion));
}
bool CFFTProc::ClearRegionBlue(const MCRegion* pRegion)
{
    return NoteRegionEdit(FFTChannel::Blue, pRegion, ClearRegion(FFTChannel::Blue, pRegion));
}

bool CFFTProc::NoteDiscEdit(FFTChannel channel, std::size_t x, std::size_t y, std::size_t r, bool bDone)
{
    if (bDone && IsMultiFrame() && m_pWorkStep)
        NoteFrameEdit([=](CFFTProc& state) { return state.EraseDisc(channel, x, y, r); });
    return bDone;
}

bool CFFTProc::NoteRegionEdit(FFTChannel channel, const MCRegion* pRegion, bool bDone)
{
    if (!bDone || !IsMultiFrame() || !m_pWorkStep || !pRegion)
        return bDone;
    // The region as it is now: the selection may change before the other frames are made.
    std::shared_ptr<const MCRegion> pKept(pRegion->Clone());
    if (!pKept) {
        FreeWorkStep();
        return false;
    }
    NoteFrameEdit([=](CFFTProc& state) { return state.ClearRegion(channel, pKept.get()); });
    return bDone;
}
