#include "batch/CBatchFilter.h"

#include "batch/BatchNames.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomStream.h"
#include "dicom/DicomTags.h"
#include "dicom/TransferSyntax.h"
#include "engine/BitmapConvert.h"
#include "engine/C2DFFT.h"
#include "engine/FFTFilter.h"
#include "engine/FilterWords.h"
#include "engine/MirrorPad.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/file/DerivedImage.h"
#include "pixel/file/DerivedSeries.h"
#include "pixel/image/MCImage.h"
#include "platform/FilePath.h"
#include "platform/ParallelFor.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <bit>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dicomtag;

namespace {

/// The largest side the transform plans take.
constexpr std::uint64_t kMaxSide = 65536;

const QString kMultiFrame = QStringLiteral("multi-frame");
const QString kNoImage = QStringLiteral("no image");
const QString kGray32 = QStringLiteral("32-bit gray");
const QString kSmallSide = QStringLiteral("a side below 2");
const QString kTooLarge = QStringLiteral("too large");
// The reader's own limit on a file's size, which no memory budget changes.
const QString kOverReaderSize = QStringLiteral("too large: it is larger than 2 GiB, the most the program reads");
const QString kUnreadable = QStringLiteral("unreadable");
const QString kNotDicom = QStringLiteral("not a DICOM image");
const QString kNoMemory = QStringLiteral("out of memory");
const QString kEarlierOutput = QStringLiteral("output of an earlier batch");
const QString kFolderChanged = QStringLiteral("a folder changed during the run");

/// Whether the folder of a listed file no longer lies where the scan found it: moved, removed
/// or replaced by a link since (the tree's folders are opened without following links).
bool FolderChanged(const QString& strPath, const CScanTree* pTree)
{
    if (!pTree)
        return false;
    const int fd = pTree->OpenFolderOf(strPath);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ELOOP || errno == ENOTDIR || errno == ENOENT;
}

} // namespace

QString UncountedFramesText(std::uint32_t nHeld, std::uint32_t nCounted)
{
    return QStringLiteral("the pixel data hold %1 frames, %2 counted before them").arg(nHeld).arg(nCounted);
}

namespace {

/// Why a probed header cannot be filtered; empty when it can. Checked before anything is
/// decoded, so a large multi-frame file costs no more than its header.
QString RefusalOf(const CDicomHeader& header)
{
    if (header.m_nObjectKind != DICOM_KIND_IMAGE || header.m_nFrames == 0)
        return kNoImage;
    // The reader takes no larger file.
    if (header.m_nFileSize > kMaxDicomFileSize)
        return kOverReaderSize;
    // A syntax the system knows but does not decode is refused by its name.
    if (const TransferSyntaxRow* pRow = header.UndecodedSyntaxRow())
        return SyntaxNotSupported(*pRow);
    if (header.m_nSamplesPerPixel <= 1 && header.m_nBitsAllocated == 32)
        return kGray32;
    if (header.m_nRows < 2 || header.m_nColumns < 2)
        return kSmallSide;
    if (std::bit_ceil(std::uint64_t{header.m_nRows}) > kMaxSide
        || std::bit_ceil(std::uint64_t{header.m_nColumns}) > kMaxSide)
        return kTooLarge;
    return QString();
}

/// 1D masks already built, by length and design; the filter copies them instead of building
/// them again for every file of a folder.
class MaskCache
{
public:
    using Mask = std::shared_ptr<const std::vector<double>>;

    /// The 1D low-pass mask of length nWidth; null when memory runs out.
    Mask Get(std::size_t nWidth, int nDegree, int nCutOff)
    {
        const Key key{nWidth, 0, nDegree, nCutOff};
        {
            std::lock_guard lock(m_mutex);
            if (const auto it = m_masks.find(key); it != m_masks.end())
                return it->second;
        }
        std::shared_ptr<std::vector<double>> mask;
        try {
            mask = std::make_shared<std::vector<double>>(nWidth);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        BuildFFTFilter1D(mask->data(), nWidth, FILTER_LOW_PASS, nDegree, nCutOff, 0);
        std::lock_guard lock(m_mutex);
        try {
            if (m_masks.size() >= kMaxEntries)
                m_masks.clear();
            m_masks.emplace(key, mask);
        } catch (const std::bad_alloc&) {
            // Not kept; this file still has its mask.
        }
        return mask;
    }

private:
    using Key = std::tuple<std::size_t, std::size_t, int, int>;
    static constexpr std::size_t kMaxEntries = 16;
    std::mutex m_mutex;
    std::map<Key, Mask> m_masks;
};

MaskCache& Masks()
{
    static MaskCache cache;
    return cache;
}

/// A malloc'd copy of the mask for the filtering state, which frees its masks with free.
double* CopyMask(const MaskCache::Mask& mask)
{
    if (!mask)
        return nullptr;
    auto* copy = static_cast<double*>(std::malloc(std::max<std::size_t>(mask->size(), 1) * sizeof(double)));
    if (copy)
        std::memcpy(copy, mask->data(), mask->size() * sizeof(double));
    return copy;
}

/// Clears columns x1 .. x2 of row y of one plane pair.
void DeleteRectanglesRow(double* pRe, double* pIm, std::size_t w, std::size_t y, std::size_t x1, std::size_t x2)
{
    double* re = pRe + y * w;
    double* im = pIm + y * w;
    std::fill(re + x1, re + x2 + 1, 0.0);
    std::fill(im + x1, im + x2 + 1, 0.0);
}

/// One rectangle to clear, within the spectrum: columns left .. right, rows top .. bottom.
struct ClearedRect
{
    std::size_t left, top, right, bottom;
};

/// The rectangles of pRects (four of x1, y1, x2, y2) that clear anything from a w x h spectrum,
/// held to its sides, into out; how many.
int ClipRectangles(const int* pRects, std::size_t w, std::size_t h, ClearedRect out[4])
{
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int64_t x1 = pRects[4 * i];
        const std::int64_t y1 = pRects[4 * i + 1];
        const std::int64_t x2 = pRects[4 * i + 2];
        const std::int64_t y2 = pRects[4 * i + 3];
        // A rectangle of four zeros is an unused slot (the dialog's Clear, the settings'
        // default), not the corner value (0, 0).
        if (x1 == 0 && y1 == 0 && x2 == 0 && y2 == 0)
            continue;
        // Compared as unsigned numbers: a negative corner is larger than any side, so a
        // negative x2 or y2 becomes the last column or row and a negative x1 or y1 clears nothing.
        // Columns x1..x2 and rows y1..y2 are cleared, both ends included.
        const std::uint64_t right = static_cast<std::uint64_t>(x2) < w ? static_cast<std::uint64_t>(x2) : w - 1;
        const std::uint64_t bottom = static_cast<std::uint64_t>(y2) < h ? static_cast<std::uint64_t>(y2) : h - 1;
        const auto left = static_cast<std::uint64_t>(x1);
        const auto top = static_cast<std::uint64_t>(y1);
        if (top > bottom || left > right)
            continue;
        out[count++] = {static_cast<std::size_t>(left), static_cast<std::size_t>(top), static_cast<std::size_t>(right),
                        static_cast<std::size_t>(bottom)};
    }
    return count;
}

/// A folder descriptor, closed with the object unless it is lent (bOwned false).
struct FolderDescriptor
{
    explicit FolderDescriptor(int nFd) : fd(nFd) {}
    ~FolderDescriptor()
    {
        if (fd >= 0 && bOwned)
            close(fd);
    }
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;
    int fd;
    bool bOwned = true;
};

/// The stream buffer of a source being read (CBatchFilter::m_pSourceBuffer).
constexpr std::size_t kSourceBufferSize = std::size_t{1} << 16;

} // namespace

CBatchFilter::CBatchFilter() : CFFTProc(FFTProcForm::Batch)
{
    m_bHalfGraySpectrum = true;
}

CBatchFilter::~CBatchFilter()
{
    CloseKeptOutputFolder();
}

// ---------------------------------------------------------------------------------------
// Spectrum rectangles

bool CBatchFilter::DeleteRectangles(Target target, const int* pRects)
{
    if (!PrepareWorkStep() || !m_pWorkStep || !m_pWorkStep->pFFTBitmap)
        return false;
    FFTSTEP& step = *m_pWorkStep;
    const auto w = static_cast<std::size_t>(step.pFFTBitmap->width());
    const auto h = static_cast<std::size_t>(step.pFFTBitmap->height());
    if (step.bColor && target == Target::Gray)
        return true; // a gray deletion leaves colour spectra alone
    if (HalfGrayStep())
        return DeleteRectanglesHalf(pRects);
    if (!step.HasAllPlanes())
        return false;
    const int c = step.bColor ? static_cast<int>(target) - static_cast<int>(Target::Red) : 3; // 0 red .. 3 gray
    if (!OwnPlanes(&step, c))
        return false;
    double* pRe = step.Re(c).get();
    double* pIm = step.Im(c).get();
    if (!pRe || !pIm || !pRects)
        return false;

    ClearedRect cleared[4];
    const int count = ClipRectangles(pRects, w, h, cleared);
    for (int i = 0; i < count; ++i) {
        const ClearedRect& r = cleared[i];
        parallel_for(r.top, r.bottom + 1, [&](std::size_t y) { DeleteRectanglesRow(pRe, pIm, w, y, r.left, r.right); });
    }
    RefreshViews(false);
    return true;
}

bool CBatchFilter::DeleteRectanglesGray(const int* pRects)
{
    return DeleteRectangles(Target::Gray, pRects);
}
bool CBatchFilter::DeleteRectanglesRed(const int* pRects)
{
    return DeleteRectangles(Target::Red, pRects);
}
bool CBatchFilter::DeleteRectanglesGreen(const int* pRects)
{
    return DeleteRectangles(Target::Green, pRects);
}
bool CBatchFilter::DeleteRectanglesBlue(const int* pRects)
{
    return DeleteRectangles(Target::Blue, pRects);
}

// ---------------------------------------------------------------------------------------
// The half spectrum of a gray frame
//
// A frame's samples are real, so its spectrum is conjugate-symmetric and its final image is the
// real part of the inverse: the inverse of the spectrum's Hermitian part. Filtering the whole
// spectrum and taking that part equals filtering the half with each gain averaged with its
// mirror's, (G(u, v) + G(-u, -v))/2. The masks are symmetric, so they are used as they are;
// a rectangle may clear a value and not its mirror, which leaves half of the value. Columns 0
// and width/2 are their own mirrors: they are cleared as the whole spectrum is, and the inverse
// takes their Hermitian part itself (C2DFFT::Extent::Half). Every product is the one the whole
// spectrum's route computes, so the samples come out the same.

bool CBatchFilter::HalfGrayStep() const
{
    return m_bHalfGraySpectrum && m_pWorkStep && !m_pWorkStep->bColor && m_pWorkStep->pFFTImage
           && m_pWorkStep->pFFTBitmap;
}

bool CBatchFilter::FilterHalfGray(const double** ppDeferredGain)
{
    if (ppDeferredGain)
        *ppDeferredGain = nullptr;
    if (!HalfGrayStep())
        return false;
    FFTSTEP& step = *m_pWorkStep;
    const auto w = static_cast<std::size_t>(step.pFFTBitmap->width());
    const auto h = static_cast<std::size_t>(step.pFFTBitmap->height());
    const std::size_t half = std::min(w / 2 + 1, w);
    const bool b1D = m_b1DFilter;
    const bool bRows = b1D && (m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_ROWS);
    const bool bColumns = b1D && (m_nRowsColumns == FILTER_ROWS_AND_COLUMNS || m_nRowsColumns == FILTER_COLUMNS);
    // The masks are this size's: the 2D one for a half spectrum (BuildMasks).
    const bool bMasks = b1D ? (!bRows || m_pRowMask) && (!bColumns || m_pColumnMask) : m_pMask2D != nullptr;
    if (m_nWidth != w || m_nHeight != h || !bMasks || (!b1D && !std::get<5>(m_maskDesign)) || !step.pReGray
        || !step.pImGray || !OwnPlanes(&step, 3))
        return false;
    const double* pMask2D = m_pMask2D.get();
    if (!b1D && ppDeferredGain) {
        // The final inverse takes the 2D gains on its way (CreateFinalImageWithHalfGain).
        *ppDeferredGain = pMask2D;
        return true;
    }
    if (!CompleteGrayColumns(&step)) // the products are of the spectrum
        return false;
    const double* pRowMask = m_pRowMask.get();
    const double* pColumnMask = m_pColumnMask.get();
    double* pRe = step.pReGray.get();
    double* pIm = step.pImGray.get();
    // The step holds its half narrow (C2DFFT::ForwardRealHalfInto).
    const std::size_t stride = C2DFFT::HalfStride(w);
    // The products in the whole spectrum's order: the 2D mask, or the row mask and then the
    // column mask.
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        double* re = pRe + y * stride;
        double* im = pIm + y * stride;
        if (!b1D) {
            const double* mask = pMask2D + y * half;
            for (std::size_t x = 0; x < half; ++x) {
                re[x] *= mask[x];
                im[x] *= mask[x];
            }
        }
        if (bRows) {
            for (std::size_t x = 0; x < half; ++x) {
                re[x] *= pRowMask[x];
                im[x] *= pRowMask[x];
            }
        }
        if (bColumns) {
            const double gain = pColumnMask[y];
            for (std::size_t x = 0; x < half; ++x) {
                re[x] *= gain;
                im[x] *= gain;
            }
        }
    });
    return true;
}

bool CBatchFilter::DeleteRectanglesHalf(const int* pRects)
{
    FFTSTEP& step = *m_pWorkStep;
    if (!pRects || !step.pReGray || !step.pImGray || !OwnPlanes(&step, 3) || !CompleteGrayColumns(&step))
        return false;
    const auto w = static_cast<std::size_t>(step.pFFTBitmap->width());
    const auto h = static_cast<std::size_t>(step.pFFTBitmap->height());
    ClearedRect cleared[4];
    const int count = ClipRectangles(pRects, w, h, cleared);
    const std::size_t half = std::min(w / 2 + 1, w);
    const std::size_t stride = C2DFFT::HalfStride(w); // the step holds its half narrow
    double* pRe = step.pReGray.get();
    double* pIm = step.pImGray.get();
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        // The sides are powers of two: the mirror of row y is row (h - y) mod h, of column x
        // column (w - x) mod w.
        const std::size_t my = (h - y) & (h - 1);
        const auto covers = [&](std::size_t x, std::size_t row) {
            for (int i = 0; i < count; ++i)
                if (row >= cleared[i].top && row <= cleared[i].bottom && x >= cleared[i].left && x <= cleared[i].right)
                    return true;
            return false;
        };
        bool bAny = false;
        for (int i = 0; i < count; ++i)
            bAny = bAny || (y >= cleared[i].top && y <= cleared[i].bottom)
                   || (my >= cleared[i].top && my <= cleared[i].bottom);
        if (!bAny)
            return;
        double* re = pRe + y * stride;
        double* im = pIm + y * stride;
        for (std::size_t x = 0; x < half; ++x) {
            const bool own = covers(x, y);
            const std::size_t mx = (w - x) & (w - 1);
            // Columns that are their own mirrors are cleared as they are.
            const bool mirror = mx == x ? own : covers(mx, my);
            if (own && mirror) {
                re[x] = 0.0;
                im[x] = 0.0;
            } else if (own || mirror) {
                re[x] *= 0.5;
                im[x] *= 0.5;
            }
        }
    });
    RefreshViews(false);
    return true;
}

// ---------------------------------------------------------------------------------------
// Loading

bool CBatchFilter::LoadSourceImage(const QString& strPath)
{
    return LoadSource(strPath, false);
}

bool CBatchFilter::LoadSource(const QString& strPath, bool bProbedDicom, std::FILE* pOpened)
{
    m_strSkipReason.clear();
    ReleaseFile();
    // Outputs of earlier batches are not filtered again.
    if (IsEarlierOutput(strPath, m_outputPlace)) {
        m_strSkipReason = kEarlierOutput;
        return false;
    }
    // A file whose header reads as DICOM is loaded as DICOM only, anything else as a picture.
    FFTLoadRules rules;
    rules.bDicom = bProbedDicom;
    if (!bProbedDicom) {
        CDicomHeader header;
        rules.bDicom = header.ProbeFile(strPath);
        if (!rules.bDicom && header.m_pRefusedSyntax) {
            m_strSkipReason = SyntaxNotSupported(*header.m_pRefusedSyntax);
            return false;
        }
        if (rules.bDicom) {
            // The frame count and the sizes are checked on the header, before any frame is
            // decoded.
            m_strSkipReason = RefusalOf(header);
            if (!m_strSkipReason.isEmpty())
                return false;
        }
    }
    rules.bPictures = !rules.bDicom;
    rules.bDecodeAll = true;
    rules.pDicomFile = bProbedDicom ? pOpened : nullptr;
    rules.frame = [this](const MCIMAGEHEADER& frame) {
        if (frame.Width() < 2 || frame.Height() < 2)
            m_strSkipReason = kSmallSide;
        else if (!IsColorImage(&frame) && frame.Bits() == 32)
            m_strSkipReason = kGray32;
        return m_strSkipReason.isEmpty();
    };
    switch (LoadFile(strPath, rules)) {
    case FFTLoad::Loaded: break;
    case FFTLoad::Refused: return false;
    case FFTLoad::MultiFrame: m_strSkipReason = kMultiFrame; return false;
    case FFTLoad::UncountedFrames:
        m_strSkipReason = UncountedFramesText(m_nUncountedFrames, m_nCountedFrames);
        return false;
    case FFTLoad::Unreadable:
        m_strSkipReason = UnreadableReason().isEmpty() ? kUnreadable
                                                       : kUnreadable + QLatin1String(": ") + UnreadableReason();
        return false;
    case FFTLoad::NoMemory:
    case FFTLoad::NoStep: m_strSkipReason = kNoMemory; return false;
    }
    m_nImageWidth = m_nWidth;
    m_nImageHeight = m_nHeight;
    return true;
}

// ---------------------------------------------------------------------------------------
// Masks

bool CBatchFilter::BuildFilterMasks(const BatchSettings& settings)
{
    return BuildMasks(settings, false);
}

bool CBatchFilter::BuildMasks(const BatchSettings& settings, bool bHalf)
{
    m_b1DFilter = settings.nFilterDim != 0;
    m_nRowsColumns = settings.nFilterDirection;
    m_pMask2D.reset();
    m_pRowMask.reset();
    m_pColumnMask.reset();
    // The filtering state checks its masks against this size.
    m_nWidth = m_nImageWidth;
    m_nHeight = m_nImageHeight;
    const int degree = std::clamp(settings.nDegreeIndex, 0, 5) + 1;
    // A cut-off of 0 would pass nothing but the zero frequency.
    const int cutOff = std::max(settings.nCutOffFrequency, 1);
    // The masks of the last file serve again when its design and size were the same.
    // The 1D masks serve a half spectrum as they are (its columns are their first ones).
    m_maskDesign = {m_b1DFilter, m_nImageWidth, m_nImageHeight, degree, cutOff, bHalf && !m_b1DFilter};
    if (m_kept.design == m_maskDesign) {
        if (m_b1DFilter && m_kept.pRowMask && m_kept.pColumnMask) {
            m_pRowMask = std::move(m_kept.pRowMask);
            m_pColumnMask = std::move(m_kept.pColumnMask);
            return true;
        }
        if (!m_b1DFilter && m_kept.pMask2D) {
            m_pMask2D = std::move(m_kept.pMask2D);
            return true;
        }
    }
    // The kept masks of another design go before the new ones are made, not beside them.
    m_kept = KeptMasks{};
    if (m_b1DFilter) {
        m_pRowMask.reset(CopyMask(Masks().Get(m_nImageWidth, degree, cutOff)));
        m_pColumnMask.reset(CopyMask(Masks().Get(m_nImageHeight, degree, cutOff)));
        return m_pRowMask && m_pColumnMask;
    }
    // Built straight into the state's own buffer, once per thread for a run's size and design:
    // a shared copy would have to be copied whole into each state anyway.
    m_pMask2D.reset(bHalf ? NewFFTFilter2DHalf(m_nImageWidth, m_nImageHeight, FILTER_LOW_PASS, degree, cutOff, 0)
                          : NewFFTFilter2D(m_nImageWidth, m_nImageHeight, FILTER_LOW_PASS, degree, cutOff, 0));
    return m_pMask2D != nullptr;
}

void CBatchFilter::KeepMasks()
{
    if (!m_pMask2D && !m_pRowMask && !m_pColumnMask)
        return;
    // One design is kept: the masks of another one are let go.
    m_kept = KeptMasks{};
    m_kept.design = m_maskDesign;
    m_kept.pMask2D = std::move(m_pMask2D);
    m_kept.pRowMask = std::move(m_pRowMask);
    m_kept.pColumnMask = std::move(m_pColumnMask);
}

void CBatchFilter::ReleaseFile()
{
    KeepMasks();
    FreeAllKeepingPlanes();
}

void CBatchFilter::ReleaseWorkingMemory()
{
    ReleaseFile();
    m_kept = KeptMasks{};
    FreeSpectrumPlanes();
}

bool CBatchFilter::HoldsWorkingMemory() const
{
    return m_kept.pMask2D || m_kept.pRowMask || m_kept.pColumnMask || SparePlaneCount() != 0;
}

std::uint64_t CBatchFilter::KeptMemoryBytes() const
{
    const auto [b1D, width, height, degree, cutOff, bHalf] = m_kept.design;
    std::uint64_t doubles = std::uint64_t(SparePlaneCount()) * SparePlaneSize();
    // A mask for the half spectrum holds columns 0 .. width / 2 only.
    if (m_kept.pMask2D)
        doubles += (bHalf ? std::uint64_t{width} / 2 + 1 : std::uint64_t{width}) * height;
    if (m_kept.pRowMask)
        doubles += width;
    if (m_kept.pColumnMask)
        doubles += height;
    return doubles * sizeof(double);
}

bool CBatchFilter::AcquireFileShare(CMemoryBudget& budget, std::uint64_t nNeed, std::uint64_t side2)
{
    if (!m_bCountKeptMemory)
        return budget.Acquire(nNeed);
    // What is kept serves this file only at its working size; the 1D masks are rows and
    // columns, a few pages at most, and are replaced as the file's design asks.
    const auto [b1D, width, height, degree, cutOff, bHalf] = m_kept.design;
    const bool bSameSize = (SparePlaneCount() == 0 || SparePlaneSize() == side2)
                           && (!m_kept.pMask2D || std::uint64_t{width} * height == side2);
    if (bSameSize && budget.AcquireKeeping(m_nBudgetWorker, nNeed))
        return true;
    ReleaseWorkingMemory();
    budget.Keep(m_nBudgetWorker, 0);
    return budget.Acquire(nNeed);
}

void CBatchFilter::SettleKeptMemory(CMemoryBudget& budget)
{
    if (!m_bCountKeptMemory)
        return;
    if (!budget.Keep(m_nBudgetWorker, KeptMemoryBytes())) {
        ReleaseWorkingMemory();
        budget.Keep(m_nBudgetWorker, 0);
    }
}

// ---------------------------------------------------------------------------------------
// Saving

bool CBatchFilter::SaveFilteredFile(const WriteTarget& target, WriteError* pError)
{
    if (pError)
        *pError = {};
    // Every failure says why: memory that ran out, or an image that could not be encoded.
    const auto fail = [pError](int nErrno) {
        if (pError) {
            pError->nErrno = nErrno;
            if (nErrno == 0)
                pError->strReason = QString::fromLatin1(kNotEncodedReason);
        }
        return false;
    };
    if (!CurrentStep() || !m_pDicomFile || !m_pImage || !m_pImage->m_pData)
        return fail(0);
    const std::shared_ptr<MCImage> output = FilteredFrameImage();
    if (!output)
        return fail(IsColorImage(m_pImage->Header()) || (CurrentStep()->pFFTImage && CurrentStep()->pFFTImage->m_pData)
                        ? ENOMEM
                        : 0);
    MCImage* pOutput = output.get(); // the encoder works on a copy of its own and changes nothing

    // The source is let go after its output is written, so the output takes the source's
    // elements over instead of a copy of them: a file's values are held once, however large.
    // The source's frame goes with it.
    const DerivedSeriesSource series = ReadDerivedSeriesSource(*m_pDicomFile);
    const std::unique_ptr<CDicomFile> dataSet = CDicomFile::TakeDataSet(*m_pDicomFile);
    if (dataSet)
        m_pImage = nullptr;
    if (!dataSet || !dataSet->IsComplete()) {
        if (pError)
            pError->nErrno = ENOMEM;
        return false;
    }
    if (!EncodeDerivedImage(*dataSet, pOutput))
        return fail(0);
    if (!MakeDerivedSeries(*dataSet, series, m_strSeriesFilter))
        return fail(ENOMEM);
    return dataSet->SaveAs(target, pError);
}

std::shared_ptr<MCImage> CBatchFilter::FilteredFrameImage() const
{
    const FFTSTEP* pStep = CurrentStep();
    if (!pStep || !m_pImage || !m_pImage->m_pData)
        return nullptr;
    const FFTSTEP& step = *pStep;
    const UINT width = m_pImage->Header()->Width();
    const UINT height = m_pImage->Header()->Height();
    if (step.pFFTImage && step.pFFTImage->m_pData) {
        // A gray frame: its filtered samples at the frame's own size, which Create Final Image
        // gave its padding back.
        const MCIMAGEHEADER* pHeader = step.pFFTImage->Header();
        if (pHeader->Width() == width && pHeader->Height() == height)
            return step.pFFTImage;
        std::shared_ptr<MCImage> image(FrameAtImageSize(step.pFFTImage.get()));
        return image && image->m_pData ? image : nullptr;
    }
    if (step.pFFTBitmap && IsColorImage(m_pImage->Header())) {
        // A colour frame: its filtered RGB picture at the frame's own size, the centre of the
        // power-of-two picture where the frame was placed.
        const QImage* pFFT = step.pFFTBitmap.get();
        const std::unique_ptr<QImage> resized(static_cast<UINT>(pFFT->width()) == width
                                                      && static_cast<UINT>(pFFT->height()) == height
                                                  ? CloneBitmap(pFFT)
                                                  : CentreCutBitmap(pFFT, width, height));
        if (!resized)
            return nullptr;
        std::shared_ptr<MCImage> image(new (std::nothrow) MCImage(*resized));
        return image && image->m_pData ? image : nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The pipeline

std::uint64_t CBatchFilter::EstimateMemory(std::uint32_t nRows, std::uint32_t nColumns, int nSamples, int nBits,
                                           std::int64_t nFileSize, std::uint64_t nNodes)
{
    // Fitted to the peak resident size one file adds to the batch (bench/batch/BatchMemory.cpp,
    // uncompressed gray and RGB files from 512 x 512 to 3000 x 2500), about 10 to 30 percent
    // above every measured peak: the planes, masks and pictures at the power-of-two size; the
    // decoded frame and what is made from it at its own size; the file read and written. What
    // the file holds besides its pixels is held once, since the output takes the source's
    // elements over: a 64 x 64 image with a 1 GiB private value peaks 9 MiB below the estimate.
    const std::uint64_t side2 = std::bit_ceil(std::uint64_t{nRows}) * std::bit_ceil(std::uint64_t{nColumns});
    const std::uint64_t frame = std::uint64_t{nRows} * nColumns * static_cast<std::uint64_t>(std::max(nSamples, 1))
                                * static_cast<std::uint64_t>(std::max(nBits, 8) / 8);
    const std::uint64_t perSide2 = nSamples > 1 ? 85 : 42;
    constexpr std::uint64_t kFixed = std::uint64_t{12} << 20;
    // Every element and item read is a node of the data set's tree: a file of millions of
    // empty items is small on disk and large once read.
    return side2 * perSide2 + 4 * frame + kFixed + DataSetMemory(nFileSize, nNodes);
}

namespace {

/// Whether the folders of a path below the output root are folders, not links to folders, as
/// MakeOutputFolders takes them (the last one is asked by the caller); false for a path that
/// does not start with the root as written, which is then made and opened again.
bool NoLinkBelowRoot(const QByteArray& folder, const OutputPlace& place)
{
    QByteArray root = EncodeFilePath(place.strOutputRoot);
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    if (root == "/")
        root.clear();
    // The root itself has no folder below it to check.
    if (folder == root)
        return true;
    if (!folder.startsWith(root + '/'))
        return false;
    for (qsizetype at = folder.indexOf('/', root.size() + 1); at > 0; at = folder.indexOf('/', at + 1)) {
        struct stat part
        {};
        if (fstatat(AT_FDCWD, folder.left(at).constData(), &part, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(part.st_mode))
            return false;
    }
    return true;
}

} // namespace

int CBatchFilter::KeptOutputFolder(const QString& strOutputPath, int* pnNameMax)
{
    const QByteArray path = EncodeFilePath(strOutputPath);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    if (m_nKeptFolder >= 0 && folder == m_keptFolderPath) {
        // The output goes where its path says: a folder removed, renamed or replaced since is
        // not written into; its path is made and opened again, as for a first file.
        struct stat named
        {};
        if (fstatat(AT_FDCWD, folder.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode)
            && named.st_dev == m_keptFolderDevice && named.st_ino == m_keptFolderInode
            && NoLinkBelowRoot(folder, m_outputPlace)) {
            *pnNameMax = m_nKeptFolderNameMax;
            return m_nKeptFolder;
        }
    }
    CloseKeptOutputFolder();
    const int fd = MakeOutputFolders(strOutputPath, m_outputPlace);
    if (fd < 0)
        return -1;
    struct stat opened
    {};
    if (fstat(fd, &opened) != 0) {
        const int nErrno = errno;
        close(fd);
        errno = nErrno;
        return -1;
    }
    const long nameMax = fpathconf(fd, _PC_NAME_MAX);
    m_nKeptFolder = fd;
    m_keptFolderDevice = opened.st_dev;
    m_keptFolderInode = opened.st_ino;
    m_keptFolderPath = folder;
    m_nKeptFolderNameMax = nameMax > 0 ? static_cast<int>(std::min<long>(nameMax, INT_MAX)) : 255;
    *pnNameMax = m_nKeptFolderNameMax;
    return fd;
}

void CBatchFilter::CloseKeptOutputFolder()
{
    if (m_nKeptFolder >= 0)
        close(m_nKeptFolder);
    m_nKeptFolder = -1;
    m_keptFolderPath.clear();
    m_nKeptFolderNameMax = 0;
}

int CBatchFilter::OpenOutputFolder(const QString& strPath, const CScanTree* pTree)
{
    if (pTree)
        return pTree->OpenFolderOf(strPath);
    const QByteArray path = EncodeFilePath(strPath);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

bool CBatchFilter::FilterLoadedImage(const BatchSettings& settings)
{
    const auto colourStep = [this] { return ShownStep() && ShownStep()->bColor; };
    bool filtered = false;
    const double* pHalfGain = nullptr; // 2D gains the final inverse takes on its way
    if (settings.nFilteringType == 0) {
        // A gray frame's step holds its half spectrum from the load on.
        const bool bHalf = HalfGrayStep();
        if (BuildMasks(settings, bHalf)) {
            DropRedoSteps();
            PrepareWorkStep();
            // A step made only now is taken as it is.
            if (HalfGrayStep() == bHalf || BuildMasks(settings, !bHalf))
                filtered = colourStep()     ? ApplyFilterColor()
                           : HalfGrayStep() ? FilterHalfGray(&pHalfGain)
                                            : ApplyFilterGray();
        }
    } else {
        int rects[16];
        for (int i = 0; i < 4; ++i) {
            rects[4 * i] = settings.nUX[i];
            rects[4 * i + 1] = settings.nUY[i];
            rects[4 * i + 2] = settings.nDX[i];
            rects[4 * i + 3] = settings.nDY[i];
        }
        DropRedoSteps();
        if (colourStep())
            filtered = DeleteRectanglesRed(rects) && DeleteRectanglesGreen(rects) && DeleteRectanglesBlue(rects);
        else
            filtered = DeleteRectanglesGray(rects);
    }
    return filtered && (pHalfGain ? CreateFinalImageWithHalfGain(pHalfGain) : CreateFinalImage());
}

FileResult CBatchFilter::ProcessFile(const QString& strPath, const BatchSettings& settings, CMemoryBudget& budget,
                                     const CScanTree* pTree)
{
    const auto skipped = [this](const QString& reason) {
        ReleaseFile();
        return FileResult{FileOutcome::Skipped, reason, 0.0};
    };
    // However the file ends, what the state keeps for the next one is counted again once the
    // file's own share has gone back.
    struct KeptCount
    {
        CBatchFilter& state;
        CMemoryBudget& budget;
        ~KeptCount() { state.SettleKeptMemory(budget); }
    } keptCount{*this, budget};
    m_nFrameCount = 0;
    m_nMostFramesDecoded = 0;
    if (IsEarlierOutput(strPath, m_outputPlace))
        return {FileOutcome::Ignored, kEarlierOutput, 0.0};

    // Dropped paths may name anything: only regular files are opened, so a FIFO or a device
    // never blocks the batch. The file is opened once: the header probe and the whole read
    // take the same stream, so both read the same file.
    struct StreamCloser
    {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    // The open's own status is the state the header is read in: a file changed since is read
    // again below.
    struct stat probed
    {};
    std::unique_ptr<std::FILE, StreamCloser> opened(OpenRegularFileStream(strPath, &probed));
    if (!opened)
        return skipped(FolderChanged(strPath, pTree) ? kFolderChanged : kUnreadable);
    if (!m_pSourceBuffer)
        m_pSourceBuffer.reset(new (std::nothrow) char[kSourceBufferSize]);
    if (m_pSourceBuffer)
        setvbuf(opened.get(), m_pSourceBuffer.get(), _IOFBF, kSourceBufferSize);
    // The header says whether the file can be filtered and how much memory it needs, before
    // anything is decoded.
    CDicomHeader header;
    bool bDicom = false;
    {
        const CKnownStreamSize known(opened.get(), probed.st_size);
        bDicom = header.ProbeOpenedFile(opened.get(), strPath);
    }
    // The stream keeps the header's bytes for the whole read; a file changed since is read again.
    // The output's folder is held from now on; an output that cannot be made there is known
    // before anything is decoded or filtered.
    const auto notSaved = [&](int nErrno) {
        WriteError error;
        error.nErrno = nErrno;
        ReleaseFile();
        return FileResult{FileOutcome::NotSaved, WriteErrorText(error), 0.0};
    };
    const QString outputPath = FilteredOutputPath(strPath, m_outputPlace);
    if (outputPath.isEmpty())
        return notSaved(EINVAL);
    const QByteArray outputName = EncodeFilePath(GetFileNameFromPath(outputPath));
    FolderDescriptor outputFolder(m_outputPlace.IsBeside() ? OpenOutputFolder(strPath, pTree) : -1);
    if (m_outputPlace.IsBeside() && outputFolder.fd < 0) {
        const int nErrno = errno;
        if (pTree && (nErrno == ELOOP || nErrno == ENOTDIR || nErrno == ENOENT)) {
            ReleaseFile();
            return FileResult{FileOutcome::NotSaved, kFolderChanged, 0.0};
        }
        return notSaved(nErrno);
    }
    // A DICOM file whose data set the reader does not read is named by its coding.
    if (!bDicom && header.m_pRefusedSyntax)
        return skipped(SyntaxNotSupported(*header.m_pRefusedSyntax));
    // Files that are not DICOM are only checked for what they are.
    if (!bDicom) {
        // Nothing is written for images that are not DICOM, so reading their header is enough.
        QFile file(strPath);
        if (!OpenRegularFile(file))
            return skipped(FolderChanged(strPath, pTree) ? kFolderChanged : kUnreadable);
        // A file swapped in since the scan may be larger than the reader takes: said as such.
        if (static_cast<std::uint64_t>(file.size()) > kMaxDicomFileSize)
            return skipped(kOverReaderSize);
        QImageReader reader(&file);
        return skipped(reader.canRead() ? kNotDicom : kUnreadable);
    }
    m_nFrameCount = header.m_nFrames;
    if (const QString refusal = RefusalOf(header); !refusal.isEmpty())
        return skipped(refusal);
    // Under an output root the output's folders are made only for files that are filtered.
    int nameMax = 0;
    if (!m_outputPlace.IsBeside()) {
        outputFolder.fd = KeptOutputFolder(outputPath, &nameMax);
        outputFolder.bOwned = false;
        if (outputFolder.fd < 0 && errno == ESTALE) {
            ReleaseFile();
            return FileResult{FileOutcome::NotSaved, kFolderChanged, 0.0};
        }
        if (outputFolder.fd < 0)
            return notSaved(errno);
    } else {
        const long asked = fpathconf(outputFolder.fd, _PC_NAME_MAX);
        nameMax = asked > 0 ? static_cast<int>(std::min<long>(asked, INT_MAX)) : 255;
    }
    // An output name the folder cannot hold is known before the file is filtered.
    if (outputName.size() > nameMax)
        return skipped(QStringLiteral("output name too long: ") + LogPathText(outputPath));
    if (header.m_nFrames > 1) {
        opened.reset();
        // The frames take their shares as they go: no count of this worker's is held meanwhile
        // that another worker might wait for.
        if (m_bCountKeptMemory)
            budget.Keep(m_nBudgetWorker, 0);
        WriteTarget target;
        target.strPath = DecodeFilePath(outputName);
        target.nFolder = outputFolder.fd;
        target.nNameMax = nameMax;
        return ProcessFrames(strPath, header, settings, budget, target, outputPath);
    }
    // Palette colour frames are filtered as three channels.
    const int samples = header.IsPaletteColor() ? 3 : header.m_nSamplesPerPixel;
    const std::uint64_t need = EstimateMemory(header.m_nRows, header.m_nColumns, samples, header.m_nBitsAllocated,
                                              header.m_nFileSize, header.m_nNodeCount);
    const std::uint64_t side2 = std::bit_ceil(std::uint64_t{header.m_nRows})
                                * std::bit_ceil(std::uint64_t{header.m_nColumns});
    header.Reset();
    if (!AcquireFileShare(budget, need, side2))
        return skipped(TooLargeReason(need, budget));
    std::optional<BudgetShare> share;
    share.emplace(budget, need);

    // The wait for memory may have been long: a file written over in the meantime is read as it
    // is now, from its own descriptor, never as the old header's bytes over the new pixel data.
    struct stat now
    {};
    const bool bNow = fstat(fileno(opened.get()), &now) == 0;
    if (!bNow || now.st_size != probed.st_size || now.st_mtim.tv_sec != probed.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != probed.st_mtim.tv_nsec || now.st_ctim.tv_sec != probed.st_ctim.tv_sec
        || now.st_ctim.tv_nsec != probed.st_ctim.tv_nsec) {
        const int fd = fcntl(fileno(opened.get()), F_DUPFD_CLOEXEC, 0);
        opened.reset(); // the buffer is free again before the new stream takes it
        if (fd >= 0)
            opened.reset(fdopen(fd, "rb"));
        if (!opened) {
            if (fd >= 0)
                close(fd);
            return skipped(kUnreadable);
        }
        if (m_pSourceBuffer)
            setvbuf(opened.get(), m_pSourceBuffer.get(), _IOFBF, kSourceBufferSize);
    }
    bool loaded = false;
    {
        // The read takes the size just asked, of the file as it is now.
        std::optional<CKnownStreamSize> known;
        if (bNow)
            known.emplace(opened.get(), now.st_size);
        loaded = LoadSource(strPath, true, opened.get());
    }
    opened.reset();
    if (!loaded) {
        // Frames the header did not count (a Number of Frames after the pixel data that
        // agrees with their length): the file is filtered as the multi-frame file it is.
        if (m_strSkipReason == kMultiFrame && m_nDicomFrames > 1 && header.ProbeFile(strPath)) {
            share.reset();
            header.m_nFrames = m_nDicomFrames;
            m_nFrameCount = m_nDicomFrames;
            WriteTarget target;
            target.strPath = DecodeFilePath(outputName);
            target.nFolder = outputFolder.fd;
            target.nNameMax = nameMax;
            return ProcessFrames(strPath, header, settings, budget, target, outputPath);
        }
        // The file is read again by its path: a folder swapped since the header was read
        // leaves it unreadable there, which is said as what happened.
        if ((m_strSkipReason.isEmpty() || m_strSkipReason.startsWith(kUnreadable)) && FolderChanged(strPath, pTree))
            return skipped(kFolderChanged);
        return skipped(m_strSkipReason.isEmpty() ? kUnreadable : m_strSkipReason);
    }
    if (!m_pDicomFile)
        return skipped(kNotDicom);

    // An output that was not filtered as asked must not look like one that was; what fails
    // there is memory.
    if (!FilterLoadedImage(settings)) {
        ReleaseFile();
        return {FileOutcome::NotSaved, kNoMemory, 0.0};
    }

    WriteError error;
    WriteTarget target;
    target.strPath = DecodeFilePath(outputName);
    target.nFolder = outputFolder.fd;
    target.nNameMax = nameMax;
    m_strSeriesFilter = BatchFilterWords(settings);
    const bool saved = SaveFilteredFile(target, &error);
    ReleaseFile();
    return {saved ? FileOutcome::Written : FileOutcome::NotSaved, saved ? QString() : WriteErrorText(error, outputPath),
            0.0};
}

CBatchRunner::FileProcessor MakeBatchFileProcessor(std::size_t nWorkers, const CBatchRunner* pRunner,
                                                   const OutputPlace& place)
{
    auto states = std::make_shared<std::vector<std::unique_ptr<CBatchFilter>>>();
    for (std::size_t i = 0; i < std::max<std::size_t>(nWorkers, 1); ++i) {
        states->push_back(std::make_unique<CBatchFilter>());
        states->back()->m_outputPlace = place;
    }
    return [states, pRunner, place](std::size_t nWorker, const QString& strPath, const BatchSettings& settings,
                                    CMemoryBudget& budget) {
        CBatchFilter& state = *(*states)[nWorker % states->size()];
        // A job that names its own output place writes there.
        state.m_outputPlace = pRunner && !pRunner->Job().place.IsBeside() ? pRunner->Job().place : place;
        // The run's last files hand the worker's planes and masks back, and their count in the
        // run's budget with them, however the file ends.
        struct LastFile
        {
            CBatchFilter& state;
            CMemoryBudget& budget;
            const CBatchRunner* pRunner;
            std::size_t nWorker;
            ~LastFile()
            {
                if (pRunner && pRunner->NoFileLeft()) {
                    state.ReleaseWorkingMemory();
                    state.CloseKeptOutputFolder();
                    budget.Keep(nWorker, 0);
                }
            }
        } lastFile{state, budget, pRunner, nWorker};
        // A worker of a runner counts what it keeps in the run's budget; the runner's workers
        // hand it back after their last file.
        state.CountKeptMemory(pRunner != nullptr, nWorker);
        FileResult result = state.ProcessFile(strPath, settings, budget, pRunner ? pRunner->ScanTree() : nullptr);
        result.nFrames = state.FrameCount();
        return result;
    };
}

QString BatchFilterWords(const BatchSettings& settings)
{
    if (settings.nFilteringType == 0)
        return FilterDesignWords(FILTER_LOW_PASS, settings.nFilterDim != 0, settings.nFilterDirection,
                                 std::clamp(settings.nDegreeIndex, 0, 5) + 1, std::max(settings.nCutOffFrequency, 1),
                                 0);
    QStringList rects;
    for (int i = 0; i < 4; ++i) {
        // The rectangles that clear nothing leave no trace in the words. As ClipRectangles
        // clears them: both ends included, a negative x2 or y2 reaching the last column or row,
        // and four zeros an unused slot.
        if ((settings.nUX[i] == 0 && settings.nUY[i] == 0 && settings.nDX[i] == 0 && settings.nDY[i] == 0)
            || settings.nUX[i] < 0 || settings.nUY[i] < 0 || (settings.nDX[i] >= 0 && settings.nUX[i] > settings.nDX[i])
            || (settings.nDY[i] >= 0 && settings.nUY[i] > settings.nDY[i]))
            continue;
        rects << QStringLiteral("%1,%2-%3,%4")
                     .arg(settings.nUX[i])
                     .arg(settings.nUY[i])
                     .arg(settings.nDX[i])
                     .arg(settings.nDY[i]);
    }
    return QStringLiteral("spectrum rectangles deleted: %1")
        .arg(rects.isEmpty() ? QStringLiteral("none") : rects.join(QStringLiteral("; ")));
}
