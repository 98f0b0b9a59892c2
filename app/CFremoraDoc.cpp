#include "app/CFremoraDoc.h"

#include "app/CDesktop.h"
#include "app/CDlgNetProgress.h"
#include "app/CFremoraView.h"
#include "app/CommandIds.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomHeader.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "dicom/TransferSyntax.h"
#include "engine/BitmapConvert.h"
#include "engine/FFTFilter.h"
#include "engine/FilterWords.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/file/DerivedImage.h"
#include "pixel/file/DerivedSeries.h"
#include "pixel/image/MCImage.h"
#include "platform/FilePath.h"
#include "platform/ProcessHeap.h"
#include "netprint/MCNetControl.h"
#include "ui/CDlgFFTBand.h"
#include "ui/CDlgFFTLoHi.h"

#include <QBuffer>
#include <QWidget>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace dicomtag;

namespace {
const QString kMultiFrame = QStringLiteral("The program does not support multi-frame DICOM files");
const QString kFrameNotShown = QStringLiteral("Frame %1 could not be shown: it does not decode or memory ran out");
const QString kNotReadable = QStringLiteral("The file is not readable");
const QString kFinalNotMade = QStringLiteral("The final image could not be made");
const QString kUncountedFrames = QStringLiteral(
    "The file is not readable: its pixel data hold %1 frames, %2 counted before them");
const QString kNotSupported = QStringLiteral("%1 DICOM files are not supported");
const QString kNotSaved = QStringLiteral("The file could not be saved");
const QString kPictureExtensions = QStringLiteral(
    "pictures are written as .png, .jpg, .jpeg, .bmp, .tif or .tiff files; add one of these extensions");
const QString kTooLargeToFilter = QStringLiteral(
    "The image is too large to filter: with each side rounded up to a power of two it may have at most "
    "67108864 pixels (8192 x 8192), and no side may be longer than 65536 pixels");
const QString kTooLargeForMemory = QStringLiteral(
    "The image is too large for this computer: the next step would need more memory than the program "
    "may use (half of the physical memory)");
const QString kFileTooLarge = QStringLiteral("The file is too large to open");
const QString kOverReaderSize = QStringLiteral("it is larger than 2 GiB, the most the program reads");

// The working images are the power-of-two sizes of the opened one; beyond this many pixels the
// spectra of one colour step alone (six planes of doubles) would take 3 GiB.
constexpr std::uint64_t kMaxWorkPixels = std::uint64_t{1} << 26;

/// The most a picture's decoded pixels may take while it is read: a picture of the largest
/// working size in 16-bit RGBA, or less where the budget is smaller.
std::uint64_t PictureMemory(std::uint64_t nBudget)
{
    return std::min(kMaxWorkPixels * 8, nBudget);
}

std::uint64_t PowerOfTwo(std::uint64_t n)
{
    std::uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

std::uint64_t HalfPhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t{4} << 30;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

/// A size for a message: "220 MiB", "64 KiB", "512 bytes", rounded up; a limit (bLimit) is
/// rounded down, so that a need just over it never reads as the same size.
QString SizeText(std::uint64_t nBytes, bool bLimit = false)
{
    const auto units = [bLimit](std::uint64_t n, int nShift) {
        return (bLimit ? n : n + (std::uint64_t{1} << nShift) - 1) >> nShift;
    };
    if (nBytes < 1024)
        return QStringLiteral("%1 bytes").arg(nBytes);
    if (nBytes < (std::uint64_t{1} << 20))
        return QStringLiteral("%1 KiB").arg(units(nBytes, 10));
    return QStringLiteral("%1 MiB").arg(units(nBytes, 20));
}

/// Why a file is too large to open for the memory budget: what reading it would take beside it.
QString OverMemoryReason(std::uint64_t nNeed, std::uint64_t nBudget)
{
    return QStringLiteral("reading it would need %1, more than the program may use: the budget is %2 (half of the "
                          "physical memory)")
        .arg(SizeText(nNeed), SizeText(nBudget, true));
}

/// Whether the steps may take nBytes more beside the nHeld they hold.
bool WithinBudget(std::uint64_t nBytes, std::uint64_t nHeld, std::uint64_t nBudget)
{
    return nHeld <= nBudget && nBytes <= nBudget - nHeld;
}

bool SizeFits(std::uint64_t nWidth, std::uint64_t nHeight)
{
    // A length of 1 is a power of two the transform takes: one-pixel rows and columns open.
    if (nWidth < 1 || nHeight < 1 || nWidth > 65536 || nHeight > 65536)
        return false;
    return PowerOfTwo(nWidth) * PowerOfTwo(nHeight) <= kMaxWorkPixels;
}

/// "The file could not be saved", and on a second line the file and the reason.
QString NotSavedMessage(const QString& strPath, const WriteError& error)
{
    const QString reason = WriteErrorText(error);
    if (error.bLocked && !error.bReadOnly)
        return kNotSaved + QLatin1Char('\n') + WriteErrorText(error, strPath);
    return kNotSaved + QLatin1Char('\n') + DisplayFilePath(strPath)
           + (reason.isEmpty() ? QString() : QLatin1String(": ") + reason);
}

/// "\n<path>: reason", the second line of a message that names the file and why.
QString FileAndReason(const QString& strPath, const QString& strReason)
{
    return QLatin1Char('\n') + DisplayFilePath(strPath)
           + (strReason.isEmpty() ? QString() : QLatin1String(": ") + strReason);
}

/// Why a file that neither reader took is not readable, when nothing of it said so while it was
/// read: the system's error for a file that cannot be reached, that it is no regular file, or
/// the picture reader's own reason. bDicom: its start was read as a DICOM data set;
/// nPictureMemory: the reader's allocation limit, as the file was read with.
QString UnreadableFileReason(const QString& strPath, bool bDicom, std::uint64_t nPictureMemory)
{
    if (bDicom)
        return QStringLiteral("its DICOM data set holds no image that can be read");
    struct stat status
    {};
    const QByteArray bytes = EncodeFilePath(strPath);
    if (bytes.isEmpty() || stat(bytes.constData(), &status) != 0) {
        const int error = bytes.isEmpty() ? ENOENT : errno;
        return QString::fromLocal8Bit(std::strerror(error));
    }
    // A FIFO or a device is never opened: the reader would wait on it.
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a regular file");
    QFile file(strPath);
    if (!OpenRegularFile(file))
        return QString::fromLocal8Bit(std::strerror(EACCES));
    QImageReader reader(&file);
    reader.setAllocationLimit(int(nPictureMemory >> 20));
    if (!reader.canRead())
        return QStringLiteral("it is no DICOM file and no picture of a format the program reads");
    const QImage image = reader.read();
    if (image.isNull()) {
        QString reason = reader.errorString();
        if (reason.size() > 1 && reason[0].isUpper() && reason[1].isLower())
            reason[0] = reason[0].toLower();
        return reason;
    }
    return QStringLiteral("its pixels are of a kind the program does not filter");
}

/// Why strPath cannot be saved to, found before anything is encoded: it names a folder, or its
/// folder is missing or cannot be reached. 0 when it may be a file.
int SaveTargetError(const QString& strPath)
{
    const QByteArray bytes = EncodeFilePath(strPath);
    if (bytes.isEmpty())
        return ENOENT;
    struct stat status
    {};
    if (stat(bytes.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? EISDIR : 0;
    if (errno != ENOENT)
        return errno;
    // Missing: its folder must be there.
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
    if (stat(folder.constData(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

/// A name that asks for a picture file rather than DICOM.
bool IsPictureName(const QString& strPath)
{
    static const QStringList kSuffixes = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                          QStringLiteral("bmp"), QStringLiteral("tif"), QStringLiteral("tiff")};
    return kSuffixes.contains(QFileInfo(strPath).suffix().toLower());
}

/// The picture format a name's extension asks for, as Qt names it ("jpeg" for .jpg, "tiff" for
/// .tif); empty without an extension.
QByteArray PictureFormatOf(const QString& strPath)
{
    const QByteArray suffix = QFileInfo(strPath).suffix().toLower().toLatin1();
    if (suffix == "jpg")
        return "jpeg";
    if (suffix == "tif")
        return "tiff";
    return suffix;
}

/// A colour frame of a whole image held in Y, Cb, Cr, in R, G, B; an empty image when memory
/// runs out.
std::unique_ptr<MCImage> YBRFrameAsRGB(const MCImage& frame)
{
    const std::unique_ptr<QImage> pYBR(RenderFramePicture(nullptr, &frame, false));
    const std::unique_ptr<QImage> pRGB(pYBR ? ConvertYBRToRGB(pYBR.get()) : nullptr);
    return std::make_unique<MCImage>(pRGB ? *pRGB : QImage());
}

} // namespace

/// A filtering state that only loads; the document takes its contents over on success.
class CFremoraDoc::CLoadState : public CFFTProc
{
public:
    explicit CLoadState(std::uint64_t nBudget) : m_nBudget(nBudget) {}
    void RefreshViews(bool) override {}
    bool MayTakeMemory(std::uint64_t nBytes, std::uint64_t nHeld) override
    {
        m_bOverBudget = !WithinBudget(nBytes, nHeld, m_nBudget);
        return !m_bOverBudget;
    }

    const std::uint64_t m_nBudget;
    bool m_bOverBudget = false;
};

std::uint64_t CFremoraDoc::FramesMemory(const CDicomHeader& header)
{
    const std::uint64_t samples = header.IsPaletteColor() || header.m_nSamplesPerPixel > 1 ? 4 : 2;
    const std::uint64_t frames = std::uint64_t{header.m_nRows} * header.m_nColumns * samples * header.m_nFrames;
    std::uint64_t w2 = 1, h2 = 1;
    while (w2 < header.m_nColumns)
        w2 <<= 1;
    while (h2 < header.m_nRows)
        h2 <<= 1;
    return DataSetMemory(header.m_nFileSize, header.m_nNodeCount) + 2 * frames
           + 2 * CFFTProc::EstimateStepMemory(w2, h2, header.m_nColumns, header.m_nRows, samples == 4, true);
}

CFremoraDoc::CFremoraDoc() : m_nMemoryBudget(HalfPhysicalMemory())
{
    RegisterCommands();
}

CFremoraDoc::~CFremoraDoc()
{
    FreeAll();
}

bool CFremoraDoc::OnNewDocument()
{
    return true;
}

bool CFremoraDoc::MayTakeMemory(std::uint64_t nBytes, std::uint64_t nHeld)
{
    if (WithinBudget(nBytes, nHeld, m_nMemoryBudget))
        return true;
    Desktop().MessageBox(kTooLargeForMemory);
    return false;
}

CFremoraDoc::LoadFailure CFremoraDoc::SizeFailure(std::uint64_t nWidth, std::uint64_t nHeight)
{
    // Sides below 2 are no size to filter; only a size over the cap is too large.
    if (nWidth < 2 || nHeight < 2 || SizeFits(nWidth, nHeight))
        return LoadFailure::Unreadable;
    return LoadFailure::TooLargeToFilter;
}

CFremoraDoc::LoadFailure CFremoraDoc::LoadFile(const QString& strPath, CLoadState& state, QString* pstrSyntax,
                                               QString* pstrReason)
{
    QString reason;
    // Whether the file's start was read as DICOM, the frames its data set counts, and how far
    // the judges came: a data set judged whose first frame never was did not decode it.
    bool bDicom = false;
    std::uint32_t nCountedFrames = 0;
    bool bDataSetPassed = false;
    bool bFrameJudged = false;
    const auto sizeReason = [](std::uint64_t nWidth, std::uint64_t nHeight) {
        return QStringLiteral("it is %1 x %2 pixels").arg(nWidth).arg(nHeight);
    };
    const auto refuse = [pstrReason](LoadFailure failure, const QString& strReason) {
        if (pstrReason)
            *pstrReason = strReason;
        return failure;
    };
    // A DICOM file is judged on its header before it is read: one larger than the reader takes,
    // an image whose sides are over the working size, or one whose data set would take more
    // than the budget once read (a small file of millions of empty items, say), is refused;
    // nothing of it is read.
    {
        CDicomHeader header;
        if (header.ProbeFile(strPath)) {
            bDicom = true;
            nCountedFrames = header.m_nFrames;
            if (header.m_nFileSize > kMaxDicomFileSize)
                return LoadFailure::FileOverReaderSize;
            // Its pixel data would be read whole first, gigabytes perhaps, only to be refused
            // by the sides the header gives already. (A frame is judged again once decoded.)
            if (header.m_nFrames >= 1
                && SizeFailure(header.m_nColumns, header.m_nRows) == LoadFailure::TooLargeToFilter)
                return refuse(LoadFailure::TooLargeToFilter, sizeReason(header.m_nColumns, header.m_nRows));
            if (const std::uint64_t need = DataSetMemory(header.m_nFileSize, header.m_nNodeCount);
                !WithinBudget(need, 0, state.m_nBudget))
                return refuse(LoadFailure::FileOverMemory, OverMemoryReason(need, state.m_nBudget));
            if (const std::uint64_t need = header.m_nFrames > 1 ? FramesMemory(header) : 0;
                !WithinBudget(need, 0, state.m_nBudget))
                return refuse(LoadFailure::FileOverMemory, OverMemoryReason(need, state.m_nBudget));
        } else if (const TransferSyntaxRow* pRow = header.m_pRefusedSyntax) {
            // A DICOM file whose data set the reader does not read (deflated) is refused by that
            // coding, as a syntax whose pixel data it does not decode is.
            if (pstrSyntax)
                *pstrSyntax = QString::fromLatin1(RefusedCodingName(*pRow));
            if (pstrReason)
                *pstrReason = QStringLiteral("its transfer syntax is %1").arg(QString::fromLatin1(pRow->pszUID));
            return LoadFailure::NotSupported;
        }
    }
    LoadFailure refusal = LoadFailure::Unreadable;
    FFTLoadRules rules;
    rules.bFrames = true;
    rules.dataSet = [&refusal, &reason, &bDataSetPassed, pstrSyntax](const CDicomFile& file) {
        // A syntax the system knows but does not decode is refused by its name, not as unreadable.
        const TransferSyntaxRow* pRow = file.UndecodedSyntaxRow();
        if (pRow) {
            refusal = LoadFailure::NotSupported;
            reason = QStringLiteral("its transfer syntax is %1").arg(QString::fromLatin1(pRow->pszUID));
            if (pstrSyntax)
                *pstrSyntax = QString::fromLatin1(RefusedCodingName(*pRow));
        }
        bDataSetPassed = !pRow;
        return !pRow;
    };
    rules.frame = [&refusal, &reason, &bFrameJudged, sizeReason](const MCIMAGEHEADER& frame) {
        bFrameJudged = true;
        // 32-bit gray frames have no spectrum.
        refusal = frame.nLayout == MCIMAGE_GRAY32         ? LoadFailure::Unreadable
                  : SizeFits(frame.nWidth, frame.nHeight) ? LoadFailure::None
                                                          : SizeFailure(frame.nWidth, frame.nHeight);
        reason = frame.nLayout == MCIMAGE_GRAY32 ? QStringLiteral("its samples are 32-bit gray, which have no spectrum")
                                                 : sizeReason(frame.nWidth, frame.nHeight);
        return refusal == LoadFailure::None;
    };
    rules.picture = [&refusal, &reason, sizeReason](std::uint64_t nWidth, std::uint64_t nHeight, int nDepth) {
        // Images of fewer than 8 bits per pixel are refused.
        refusal = nDepth != 0 && nDepth < 8   ? LoadFailure::Unreadable
                  : SizeFits(nWidth, nHeight) ? LoadFailure::None
                                              : SizeFailure(nWidth, nHeight);
        reason = nDepth != 0 && nDepth < 8 ? QStringLiteral("its pixels are %1-bit, fewer than 8 bits").arg(nDepth)
                                           : sizeReason(nWidth, nHeight);
        // From its header only a picture too large to filter is refused; once read, for any fault.
        return nDepth == 0 ? refusal != LoadFailure::TooLargeToFilter : refusal == LoadFailure::None;
    };
    rules.nPictureMemory = PictureMemory(state.m_nBudget);
    const FFTLoad loaded = state.LoadFile(strPath, rules);
    LoadFailure failure = LoadFailure::Unreadable;
    switch (loaded) {
    case FFTLoad::Loaded: failure = LoadFailure::None; break;
    // The picture's pixels alone would take more than the program may spend.
    case FFTLoad::NoMemory: failure = LoadFailure::FileOverMemory; break;
    case FFTLoad::MultiFrame: failure = LoadFailure::MultiFrame; break;
    case FFTLoad::UncountedFrames: failure = LoadFailure::UncountedFrames; break;
    case FFTLoad::Refused: failure = refusal; break;
    case FFTLoad::NoStep:
        failure = state.m_bOverBudget ? LoadFailure::TooLargeForMemory : LoadFailure::Unreadable;
        break;
    default: break;
    }
    if (pstrReason) {
        // The reason the reader gave comes first; else the judges', else what is known of how
        // far the reading came.
        if (failure == LoadFailure::FileOverMemory) {
            // A picture whose header says its pixels take more than it may be read with, or an
            // image that memory ran out for while it was read.
            const std::uint64_t need = state.m_nPictureBytes;
            *pstrReason = need == 0 ? QStringLiteral("memory ran out while it was read (the program may use %1, half "
                                                     "of the physical memory)")
                                          .arg(SizeText(state.m_nBudget, true))
                          : rules.nPictureMemory >= state.m_nBudget
                              ? OverMemoryReason(need, state.m_nBudget)
                              : QStringLiteral("reading it would need %1, more than the %2 the program reads of one "
                                               "picture")
                                    .arg(SizeText(need), SizeText(rules.nPictureMemory, true));
        } else if (!state.UnreadableReason().isEmpty())
            *pstrReason = state.UnreadableReason();
        else if (failure == LoadFailure::MultiFrame)
            *pstrReason =
                QStringLiteral("the pixel data hold %1 of the %2 frames").arg(state.m_nDicomFrames).arg(nCountedFrames);
        else if (loaded == FFTLoad::Refused)
            *pstrReason = reason;
        else if (failure == LoadFailure::Unreadable && bDataSetPassed && !bFrameJudged)
            *pstrReason = QStringLiteral("frame 1 does not decode");
        else if (failure == LoadFailure::Unreadable)
            *pstrReason = UnreadableFileReason(strPath, bDicom, rules.nPictureMemory);
    }
    return failure;
}

bool CFremoraDoc::LoadAndReport(const QString& strPath, bool bAskFirst)
{
    // Whatever happens, the image that went (the document's old one, or the new one that was
    // refused) is given back to the system once the loaded state has gone too: the heap keeps
    // freed blocks for the next steps of one image, not for the next file.
    struct ReleaseOnReturn
    {
        ~ReleaseOnReturn() { ReleaseFreeHeapMemory(); }
    } release;
    CLoadState state(m_nMemoryBudget);
    LoadFailure failure;
    QString syntax;
    QString reason;
    // Which file the name led to while it was read: a file swapped in meanwhile leaves it unknown.
    const std::optional<FileStamp> before = StampOf(strPath);
    {
        CWaitCursor wait;
        failure = LoadFile(strPath, state, &syntax, &reason);
    }
    const std::optional<FileStamp> after = StampOf(strPath);
    if (failure == LoadFailure::FileOverReaderSize || failure == LoadFailure::FileOverMemory) {
        // The file and the reason on a second line.
        Desktop().MessageBox(kFileTooLarge + QLatin1Char('\n') + DisplayFilePath(strPath) + QLatin1String(": ")
                             + (failure == LoadFailure::FileOverReaderSize ? kOverReaderSize : reason));
        return false;
    }
    if (failure != LoadFailure::None) {
        // The refusal, and on a second line the file and the reason (none where the first line
        // says it).
        Desktop().MessageBox((failure == LoadFailure::MultiFrame ? kMultiFrame
                              : failure == LoadFailure::UncountedFrames
                                  ? kUncountedFrames.arg(state.m_nUncountedFrames).arg(state.m_nCountedFrames)
                              : failure == LoadFailure::TooLargeToFilter  ? kTooLargeToFilter
                              : failure == LoadFailure::TooLargeForMemory ? kTooLargeForMemory
                              : failure == LoadFailure::NotSupported      ? kNotSupported.arg(syntax)
                                                                          : kNotReadable)
                             + FileAndReason(strPath, failure == LoadFailure::UncountedFrames
                                                              || failure == LoadFailure::TooLargeForMemory
                                                          ? QString()
                                                          : reason));
        return false;
    }
    // Only a file that opens puts the question; Cancel leaves the document as it was.
    if (bAskFirst && !SaveModified())
        return false;
    // Take the loaded image and history over; the filter settings stay the document's.
    TakeOver(state);
    MarkSaved();
    m_strSourcePath = QFileInfo(strPath).absoluteFilePath();
    m_sourceStamp = before && after && before->nDevice == after->nDevice && before->nInode == after->nInode
                        ? before
                        : std::nullopt;
    m_documentFile = m_sourceStamp ? std::optional<FileId>(
                         FileId{std::uint64_t(m_sourceStamp->nDevice), std::uint64_t(m_sourceStamp->nInode)})
                                   : std::nullopt;
    ResetViews();
    return true;
}

void CFremoraDoc::MarkSaved()
{
    m_nSavedStep = HistoryStep();
    m_nCommittedAtSave = StepsCommitted();
}

bool CFremoraDoc::IsModified() const
{
    return !m_vSteps.empty() && (HistoryStep() != m_nSavedStep || StepsCommitted() != m_nCommittedAtSave);
}

bool CFremoraDoc::SaveModified()
{
    if (!IsModified())
        return true;
    switch (Desktop().AskSaveChanges(QStringLiteral("Save changes to %1?").arg(GetTitle()))) {
    case CDesktop::SaveAnswer::Save: return OnFileSave();
    case CDesktop::SaveAnswer::Discard: return true;
    default: return false;
    }
}

void CFremoraDoc::ResetViews()
{
    for (CView* pView : m_vViews)
        if (pView->ViewKind() != CView::Kind::TabView)
            pView->ResetForImage();
}

bool CFremoraDoc::OnOpenDocument(const QString& strPath)
{
    if (!LoadAndReport(strPath))
        return false;
    SetPathName(strPath);
    return true;
}

bool CFremoraDoc::OpenReplacing(const QString& strPath)
{
    if (!LoadAndReport(strPath, true))
        return false;
    SetPathName(strPath);
    return true;
}

void CFremoraDoc::OnFileRevert()
{
    if (m_pBitmap && SaveModified())
        LoadAndReport(GetPathName());
}

QImage CFremoraDoc::CurrentImageRGB() const
{
    const FFTSTEP* pStep = CurrentStep();
    if (!pStep || !pStep->pResultBitmap)
        return {};
    // A YBR step holds Y, Cb, Cr: what leaves the program is R, G, B.
    if (pStep->bYBR) {
        std::unique_ptr<QImage> pRGB(ConvertYBRToRGB(pStep->pResultBitmap.get()));
        return pRGB ? *pRGB : QImage();
    }
    return *pStep->pResultBitmap;
}

QImage CFremoraDoc::CurrentImageShown() const
{
    const QImage rgb = CurrentImageRGB();
    // A gray frame is shown through its window as gray levels: those 8-bit levels are the picture.
    if (rgb.isNull() || !m_pImage || !m_pImage->Header() || IsColorImage(m_pImage->Header()))
        return rgb;
    return rgb.convertToFormat(QImage::Format_Grayscale8);
}

bool CFremoraDoc::OnSaveDocument(const QString& strPath)
{
    const FFTSTEP* pStep = CurrentStep();
    if (!pStep || !pStep->pResultBitmap)
        return false; // nothing to save: the target is not touched
    // A target that cannot be a file is refused before anything is encoded.
    WriteError error;
    error.nErrno = SaveTargetError(strPath);
    if (error.nErrno != 0) {
        Desktop().MessageBox(NotSavedMessage(strPath, error));
        return false;
    }
    // The file the user opened may be reached through a link and is written where the link
    // leads, as long as the link still leads to that very file; a link found at any other name,
    // or one planted since, is replaced, never written through.
    WriteTarget target;
    target.strPath = strPath;
    if (!GetPathName().isEmpty() && QFileInfo(strPath).absoluteFilePath() == GetPathName()) {
        target.link = LinkAtPath::WriteThrough;
        target.opened = m_documentFile.value_or(FileId{});
    }
    // The first step over its own file, while the file is as it was opened: the file holds it
    // already and is left as it is, whatever its name says it is.
    const bool bOverSource = !m_strSourcePath.isEmpty() && QFileInfo(strPath).absoluteFilePath() == m_strSourcePath;
    if (HistoryStep() == 0 && bOverSource && m_sourceStamp && StampOf(m_strSourcePath) == m_sourceStamp) {
        MarkSaved();
        return true;
    }
    // A picture name asks for that picture format whatever the source; anything else saves a
    // DICOM source as DICOM. A DICOM file saved over itself stays DICOM, whatever its name says.
    // A picture source has no other form: its name must say the format.
    const bool bDicom = m_pDicomFile && m_pImage && (bOverSource || !IsPictureName(strPath));
    if (!bDicom && !IsPictureName(strPath)) {
        Desktop().MessageBox(kNotSaved + QLatin1Char('\n') + DisplayFilePath(strPath) + QLatin1String(": ")
                             + kPictureExtensions);
        return false;
    }
    // A picture file of several images (the pages of a TIFF) would be left with the one that is
    // open; only the file's own bytes, at the first step, keep them all.
    if (!bDicom && bOverSource && m_nPictureImages > 1 && !(m_nCurrentStep == 0 && !m_PictureFile.isEmpty())) {
        Desktop().MessageBox(kNotSaved + QLatin1Char('\n') + DisplayFilePath(strPath)
                             + QStringLiteral(": it holds %1 images and only the first is open; save it under "
                                              "another name with Save As")
                                   .arg(m_nPictureImages));
        return false;
    }
    CWaitCursor wait;
    const bool bSaved = bDicom ? SaveDicom(target, &error) : SaveImageFile(target, &error);
    if (!bSaved) {
        Desktop().MessageBox(NotSavedMessage(strPath, error));
        return false;
    }
    MarkSaved();
    // From now on the name leads to the file just written.
    m_documentFile = FileIdOf(strPath);
    return true;
}

std::optional<CFremoraDoc::FileStamp> CFremoraDoc::StampOf(const QString& strPath)
{
    struct stat info = {};
    if (::stat(EncodeFilePath(strPath).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{std::int64_t(info.st_dev), std::int64_t(info.st_ino), std::int64_t(info.st_size),
                     std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                     std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

bool CFremoraDoc::SaveForSending(const QString& strPath, QString* pstrReason)
{
    WriteError error;
    if (!m_pDicomFile || !m_pImage || !CurrentStep()) {
        *pstrReason = QStringLiteral("there is no DICOM image to send");
        return false;
    }
    WriteTarget target;
    target.strPath = strPath;
    if (SaveDicom(target, &error))
        return true;
    *pstrReason = WriteErrorText(error);
    if (pstrReason->isEmpty())
        *pstrReason = QString::fromLatin1(kNotEncodedReason);
    return false;
}

QString CFremoraDoc::SeriesFilterWords() const
{
    if (IsMultiFrame())
        return m_nFrameStep < m_vFrameStepWords.size() && !m_vFrameStepWords[m_nFrameStep].isEmpty()
                   ? m_vFrameStepWords[m_nFrameStep]
                   : QStringLiteral("no filter");
    const FFTSTEP* pStep = CurrentStep();
    return pStep && !pStep->strWords.isEmpty() ? pStep->strWords : QStringLiteral("no filter");
}

bool CFremoraDoc::SaveDicom(const WriteTarget& target, WriteError* pError)
{
    // The document keeps its source for later saves, so the output is made from it: the
    // elements the new image changes are copied, the others (a large private value, say) lent
    // for the save and given back when it ends. An output that lacks an element or a value is
    // never written.
    const std::unique_ptr<CDicomFile> pCopy = CDicomFile::LendDataSet(*m_pDicomFile);
    if (!pCopy || !pCopy->IsComplete()) {
        if (pError)
            pError->nErrno = ENOMEM;
        return false;
    }
    CDicomFile& copy = *pCopy;
    // Step 0 is the source itself: its own pixel data and elements, the same instance.
    if (HistoryStep() == 0 && CopySourcePixelData(copy, *m_pDicomFile))
        return copy.SaveAs(target, pError);
    if (IsMultiFrame())
        return SaveFrames(copy, target, pError);
    // Every failure below says why: no save fails without a reason.
    const auto notEncoded = [pError] {
        if (pError && pError->strReason.isEmpty() && pError->nErrno == 0)
            pError->strReason = QString::fromLatin1(kNotEncodedReason);
        return false;
    };
    std::unique_ptr<MCImage> pFrame;
    if (m_nCurrentStep == 0) {
        // The source's pixel data are gone: its frame coded again may not give the same bytes.
        pFrame = std::make_unique<MCImage>(*m_pImage);
    } else if (IsColorImage(m_pImage->Header())) {
        const QImage rgb = CurrentImageRGB();
        if (rgb.isNull())
            return notEncoded();
        pFrame = std::make_unique<MCImage>(rgb);
    } else {
        pFrame.reset(FrameAtImageSize(CurrentStep()->pFFTImage.get()));
    }
    if (!pFrame || !pFrame->Header())
        return notEncoded();
    // Pixels that may differ from the source's make a new instance of the same study, in a
    // derived series of its own.
    if (!EncodeDerivedImage(copy, pFrame.get()))
        return notEncoded();
    if (!MakeDerivedSeries(copy, ReadDerivedSeriesSource(*m_pDicomFile), SeriesFilterWords())) {
        if (pError)
            pError->nErrno = ENOMEM;
        return false;
    }
    return copy.SaveAs(target, pError);
}

QImage CFremoraDoc::CurrentGray16Picture() const
{
    if (!m_pPictureImage || m_pImage != m_pPictureImage.get())
        return {};
    if (m_nCurrentStep == 0)
        return Gray16Picture(m_pImage);
    const FFTSTEP* pStep = CurrentStep();
    const std::unique_ptr<MCImage> pFrame(pStep ? FrameAtImageSize(pStep->pFFTImage.get()) : nullptr);
    return pFrame ? Gray16Picture(pFrame.get()) : QImage();
}

bool CFremoraDoc::SaveImageFile(const WriteTarget& target, WriteError* pError)
{
    const QByteArray format = PictureFormatOf(target.strPath);
    const auto notEncoded = [pError] {
        if (pError)
            pError->strReason = QStringLiteral("The picture could not be encoded in this format");
        return false;
    };
    if (format.isEmpty())
        return notEncoded();
    QByteArray encoded;
    const bool bOverSource = QFileInfo(target.strPath).absoluteFilePath() == m_strSourcePath;
    if (m_nCurrentStep == 0 && (format == m_PictureFormat || bOverSource) && !m_PictureFile.isEmpty()) {
        // The first step in the picture's own format, or over its own file whatever its name
        // says: the file as it was read holds its own samples exactly, where coding the picture
        // again would not (JPEG, alpha, 16-bit colour).
        encoded = m_PictureFile;
    } else {
        if (!QImageWriter::supportedImageFormats().contains(format))
            return notEncoded();
        // PNG and TIFF hold a 16-bit gray picture's samples; everything else is written as shown.
        QImage image = format == "png" || format == "tiff" ? CurrentGray16Picture() : QImage();
        if (image.isNull())
            image = CurrentImageShown();
        if (image.isNull())
            return notEncoded();
        QBuffer buffer(&encoded);
        QImageWriter writer(&buffer, format);
        if (!buffer.open(QIODevice::WriteOnly) || !writer.write(image))
            return notEncoded();
    }
    return WriteFileReplacing(
        target,
        [&encoded](std::FILE* pStream) {
            return std::fwrite(encoded.constData(), 1, std::size_t(encoded.size()), pStream)
                   == std::size_t(encoded.size());
        },
        pError);
}

bool CFremoraDoc::OnFileSave()
{
    if (GetPathName().isEmpty())
        return OnFileSaveAs();
    return OnSaveDocument(GetPathName());
}

bool CFremoraDoc::OnFileSaveAs()
{
    const QString strPath = Desktop().GetSaveFileName(nullptr, GetPathName());
    if (strPath.isEmpty() || !OnSaveDocument(strPath))
        return false;
    SetPathName(strPath);
    emit SavedAs(GetPathName());
    return true;
}

void CFremoraDoc::SetWindowLevel(int nCenter, int nWidth)
{
    if (!m_pBitmap || !m_pImage || !m_pImage->Header() || m_pImage->Header()->nBitsPerPixel == 8)
        return;
    // The window belongs to the frame: every step shows it through this one from now on (the
    // history redraws a step through it when the step is shown again, Create Final Image its
    // new picture), and a window changes no sample.
    m_pImage->Header()->nWindowCenter = nCenter;
    m_pImage->Header()->nWindowWidth = nWidth;
    KeepFrameWindow(nCenter, nWidth);
    const bool bInverse = m_pDicomFile && m_pDicomFile->IsMonochrome1();
    if (QImage* pBitmap = RenderFramePicture(m_pDicomFile.get(), m_pImage, bInverse))
        m_pBitmap.reset(pBitmap);
    FFTSTEP* pStep = CurrentStep();
    if (!pStep || !pStep->pFFTImage || !pStep->pFFTImage->Header())
        return;
    pStep->pFFTImage->Header()->nWindowCenter = nCenter;
    pStep->pFFTImage->Header()->nWindowWidth = nWidth;
    std::unique_ptr<QImage> pFFTBitmap(RenderFramePicture(m_pDicomFile.get(), pStep->pFFTImage.get(), bInverse));
    if (!pFFTBitmap)
        return;
    std::unique_ptr<QImage> pResult(FramePicture(pStep->pFFTImage.get(), pFFTBitmap.get()));
    if (!pResult)
        return;
    pStep->pFFTBitmap = std::move(pFFTBitmap);
    pStep->pResultBitmap = std::move(pResult);
}

void CFremoraDoc::RefreshViews(bool bErase)
{
    for (CView* pView : m_vViews)
        if (pView->ViewKind() != CView::Kind::TabView)
            pView->Invalidate(bErase);
}

void CFremoraDoc::AddView(CView* pView)
{
    m_vViews.push_back(pView);
}

void CFremoraDoc::RemoveView(CView* pView)
{
    std::erase(m_vViews, pView);
}

CFremoraView* CFremoraDoc::GetTabView() const
{
    return static_cast<CFremoraView*>(FindView(CView::Kind::TabView));
}

CView* CFremoraDoc::FindView(CView::Kind kind) const
{
    for (CView* pView : m_vViews)
        if (pView->ViewKind() == kind)
            return pView;
    return nullptr;
}

const QImage* CFremoraDoc::CurrentPicture() const
{
    const FFTSTEP* pStep = CurrentStep();
    return pStep ? pStep->pResultBitmap.get() : nullptr;
}

const QImage* CFremoraDoc::CurrentSpectrumPicture() const
{
    const FFTSTEP* pStep = ShownStep();
    if (!pStep)
        return nullptr;
    return (pStep->bColor ? pStep->pSpectrumRed : pStep->pSpectrumGray).get();
}

CView* FindImageView(const CFremoraDoc& doc)
{
    return doc.FindView(CView::Kind::ImageView);
}

MCImage* CreateCurrentImage(const CFremoraDoc& doc)
{
    if (!doc.m_pDicomFile || !doc.m_pImage || !doc.m_pImage->Header())
        return nullptr;
    const FFTSTEP* pStep = doc.CurrentStep();
    if (!pStep || !pStep->pResultBitmap)
        return nullptr;
    if (IsColorImage(doc.m_pImage->Header())) {
        const QImage rgb = doc.CurrentImageRGB();
        return rgb.isNull() ? nullptr : new MCImage(rgb);
    }
    return doc.FrameAtImageSize(pStep->pFFTImage.get());
}

// ---- Commands ----

bool CFremoraDoc::TabShown(int nTab) const
{
    const CFremoraView* pTab = GetTabView();
    return pTab && pTab->m_nActiveTab == nTab;
}

void CFremoraDoc::BuildFilterMasks(int nType)
{
    const bool bBand = nType == FILTER_BAND_PASS || nType == FILTER_BAND_REJECT;
    const int nCut1 = bBand ? m_nLowCutOff : m_nCutOff;
    const int nCut2 = bBand ? m_nHighCutOff : 0;
    // A mask of a large image takes longer to build than to apply: the same design at the same
    // size, as another trial of it, keeps the masks it has.
    const MaskDesign design{nType,           m_b1DFilter,      m_nDegree,          nCut1, nCut2, m_nWidth, m_nHeight,
                            m_pMask2D.get(), m_pRowMask.get(), m_pColumnMask.get()};
    const bool bBuilt = m_b1DFilter ? m_pRowMask && m_pColumnMask : m_pMask2D != nullptr;
    if (bBuilt && m_builtMasks == design)
        return;
    m_builtMasks.reset();
    m_pMask2D.reset();
    m_pRowMask.reset();
    m_pColumnMask.reset();
    if (m_nWidth == 0 || m_nHeight == 0)
        return;
    if (m_b1DFilter) {
        // Both masks, whatever the direction: the filter applies the direction itself.
        m_pRowMask.reset(static_cast<double*>(std::malloc(m_nWidth * sizeof(double))));
        m_pColumnMask.reset(static_cast<double*>(std::malloc(m_nHeight * sizeof(double))));
        if (m_pRowMask)
            BuildFFTFilter1D(m_pRowMask.get(), m_nWidth, nType, m_nDegree, nCut1, nCut2);
        if (m_pColumnMask)
            BuildFFTFilter1D(m_pColumnMask.get(), m_nHeight, nType, m_nDegree, nCut1, nCut2);
    } else {
        m_pMask2D.reset(NewFFTFilter2D(m_nWidth, m_nHeight, nType, m_nDegree, nCut1, nCut2));
    }
    m_builtMasks = MaskDesign{nType,           m_b1DFilter,      m_nDegree,          nCut1, nCut2, m_nWidth, m_nHeight,
                              m_pMask2D.get(), m_pRowMask.get(), m_pColumnMask.get()};
}

void CFremoraDoc::OnDesignFilter(int nCommand)
{
    using namespace cmd;
    std::unique_ptr<CFilterDesignDlg> pDialog;
    int nType = FILTER_LOW_PASS;
    CFilterDesign* pDesign = nullptr;
    CDlgFFTLoHi* pLoHi = nullptr;
    CDlgFFTBand* pBand = nullptr;
    switch (nCommand) {
    case kDesignLowPass:
    case kDesignHighPass:
        pLoHi = new CDlgFFTLoHi(nCommand == kDesignLowPass ? QStringLiteral("Low-Pass Filter")
                                                           : QStringLiteral("High-Pass Filter"),
                                nCommand == kDesignLowPass ? 0 : 1);
        pDialog.reset(pLoHi);
        pDesign = pLoHi;
        pLoHi->m_nCutOff = m_nCutOff;
        nType = nCommand == kDesignLowPass ? FILTER_LOW_PASS : FILTER_HIGH_PASS;
        break;
    default:
        pBand = new CDlgFFTBand(nCommand == kDesignBandPass ? QStringLiteral("Band-Pass Filter")
                                                            : QStringLiteral("Band-Reject Filter"),
                                nCommand == kDesignBandPass ? 0 : 1);
        pDialog.reset(pBand);
        pDesign = pBand;
        pBand->m_nLowCutOff = m_nLowCutOff;
        pBand->m_nHighCutOff = m_nHighCutOff;
        nType = nCommand == kDesignBandPass ? FILTER_BAND_PASS : FILTER_BAND_REJECT;
        break;
    }
    pDesign->m_nRowsColumns = int(m_nRowsColumns);
    pDesign->m_nFilterDim = m_b1DFilter ? 1 : 0;
    pDesign->m_nDegreeIndex = m_nDegree - 1;
    if (Desktop().RunModal(*pDialog) != QDialog::Accepted)
        return;
    // The settings are kept even when no filter is applied; they carry over to the next file.
    m_nRowsColumns = pDesign->m_nRowsColumns;
    m_b1DFilter = (pDesign->m_nFilterDim & 0xFF) != 0;
    m_nDegree = pDesign->m_nDegreeIndex + 1;
    if (pLoHi)
        m_nCutOff = pLoHi->m_nCutOff;
    if (pBand) {
        m_nLowCutOff = pBand->m_nLowCutOff;
        m_nHighCutOff = pBand->m_nHighCutOff;
    }
    const auto* pChannels = dynamic_cast<const CSpectrumChannels*>(FindView(CView::Kind::PowerSpectrumView));
    if (!pChannels)
        return;
    CWaitCursor wait;
    BuildFilterMasks(nType);
    // Named once for each time it is applied: the same filter again filters again.
    const bool band = nType == FILTER_BAND_PASS || nType == FILTER_BAND_REJECT;
    if (ApplyFilter(pChannels->ChannelRed(), pChannels->ChannelGreen(), pChannels->ChannelBlue()))
        NoteWorkWords(FilterDesignWords(nType, m_b1DFilter, int(m_nRowsColumns), m_nDegree,
                                        band ? m_nLowCutOff : m_nCutOff, m_nHighCutOff),
                      true);
    RefreshViews(false);
}

void CFremoraDoc::OnEditCopy()
{
    const QImage image = CurrentImageRGB();
    CWaitCursor wait;
    if (image.isNull() || !Desktop().SetClipboardImage(image.convertToFormat(QImage::Format_RGB888)))
        Desktop().MessageBox(QStringLiteral("Clipboard error"));
}

void CFremoraDoc::RegisterCommands()
{
    using namespace cmd;
    OnCommand(kFileRevert, [this] { OnFileRevert(); });
    OnUpdate(kFileRevert, [this](CCmdUI& ui) { ui.Enable(m_pBitmap != nullptr); });
    OnCommand(kFileSave, [this] { OnFileSave(); });
    OnCommand(kFileSaveAs, [this] { OnFileSaveAs(); });

    for (int nID : {kDesignLowPass, kDesignHighPass, kDesignBandPass, kDesignBandReject}) {
        OnCommand(nID, [this, nID] { OnDesignFilter(nID); });
        OnUpdate(nID, [this](CCmdUI& ui) {
            const FFTSTEP* pStep = ShownStep();
            ui.Enable(TabShown(1) && pStep && pStep->pFFTBitmap);
        });
    }
    const auto updateWorkStep = [this](CCmdUI& ui) { ui.Enable(TabShown(1) && m_pWorkStep); };
    OnCommand(kCreateFinalImage, [this] {
        if (IsMultiFrame()) {
            CreateFinalFramesShown();
            return;
        }
        CWaitCursor wait;
        CreateFinalImage();
    });
    OnUpdate(kCreateFinalImage, updateWorkStep);
    OnCommand(kRestorePowerSpectrum, [this] {
        FreeWorkStep();
        RefreshViews(false);
    });
    OnUpdate(kRestorePowerSpectrum, updateWorkStep);

    // A step whose pictures cannot be drawn again for lack of memory stays where it is.
    OnCommand(kEditUndo, [this] {
        if (IsMultiFrame()) {
            if (m_nFrameStep > 0)
                SetFrameStep(m_nFrameStep - 1);
            RefreshViews(false);
            return;
        }
        if (m_nCurrentStep > 0 && !SetCurrentStep(m_nCurrentStep - 1))
            return;
        FreeWorkStep();
        RefreshViews(false);
    });
    OnUpdate(kEditUndo, [this](CCmdUI& ui) { ui.Enable(HistoryStep() != 0); });
    OnCommand(kEditRedo, [this] {
        if (IsMultiFrame()) {
            if (m_nFrameStep + 1 < m_vFrameSteps.size())
                SetFrameStep(m_nFrameStep + 1);
            RefreshViews(false);
            return;
        }
        if (m_nCurrentStep + 1 < m_vSteps.size() && !SetCurrentStep(m_nCurrentStep + 1))
            return;
        FreeWorkStep();
        RefreshViews(false);
    });
    OnUpdate(kEditRedo, [this](CCmdUI& ui) { ui.Enable(HistoryStep() + 1 < HistorySize()); });

    OnCommand(kViewImageWindow, [this] {
        if (CFremoraView* pTab = GetTabView())
            pTab->SetActiveTab(0);
    });
    OnCommand(kViewPowerSpectrumWindow, [this] {
        if (CFremoraView* pTab = GetTabView())
            pTab->SetActiveTab(1);
    });
    OnUpdate(kViewImageWindow, [this](CCmdUI& ui) { ui.SetCheck(TabShown(0)); });
    OnUpdate(kViewPowerSpectrumWindow, [this](CCmdUI& ui) { ui.SetCheck(TabShown(1)); });

    // A multi-frame image converts every frame, as one step of its history.
    const auto convert = [this](bool bToYBR) {
        CWaitCursor wait;
        if (!IsMultiFrame())
            ConvertColour(bToYBR);
        else if (ConvertFrames(bToYBR))
            emit FrameChanged();
    };
    OnCommand(kEditRGBToYBR, [convert] { convert(true); });
    OnUpdate(kEditRGBToYBR, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStep();
        ui.Enable(pStep && pStep->bColor && !pStep->bYBR);
    });
    OnCommand(kEditYBRToRGB, [convert] { convert(false); });
    OnUpdate(kEditYBRToRGB, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStep();
        ui.Enable(pStep && pStep->bYBR);
    });
    OnCommand(kEditCopy, [this] { OnEditCopy(); });
    OnUpdate(kEditCopy, [this](CCmdUI& ui) {
        const FFTSTEP* pStep = CurrentStep();
        ui.Enable(pStep && pStep->pResultBitmap);
    });
}

// ---- Multi-frame images ----

std::size_t CFremoraDoc::HistoryStep() const
{
    return IsMultiFrame() ? m_nFrameStep : m_nCurrentStep;
}

std::size_t CFremoraDoc::HistorySize() const
{
    return IsMultiFrame() ? m_vFrameSteps.size() : m_vSteps.size();
}

bool CFremoraDoc::SaveFrames(CDicomFile& copy, const WriteTarget& target, WriteError* pError)
{
    std::vector<MCImage*> frames;
    std::vector<std::unique_ptr<MCImage>> copies;
    try {
        frames.reserve(m_nFrames);
        for (std::uint32_t i = 0; i < m_nFrames; ++i) {
            MCImage* pFrame = WholeFrame(m_nFrameStep, i);
            if (pFrame && m_nFrameStep == 0) {
                // The source's pixel data are gone: its frames are coded again.
                copies.push_back(std::make_unique<MCImage>(*pFrame));
                pFrame = copies.back().get();
            } else if (pFrame && FrameStepYBR(m_nFrameStep)) {
                // Frames held in Y, Cb, Cr leave the program in R, G, B, as a single image does.
                copies.push_back(YBRFrameAsRGB(*pFrame));
                pFrame = copies.back().get();
            }
            if (!pFrame || !pFrame->m_pData)
                break;
            frames.push_back(pFrame);
        }
    } catch (const std::bad_alloc&) {
        frames.clear();
    }
    if (frames.size() != m_nFrames || !EncodeDerivedFrames(copy, frames)) {
        if (pError && pError->strReason.isEmpty() && pError->nErrno == 0)
            pError->strReason = QString::fromLatin1(kNotEncodedReason);
        return false;
    }
    if (!MakeDerivedSeries(copy, ReadDerivedSeriesSource(*m_pDicomFile), SeriesFilterWords())) {
        if (pError)
            pError->nErrno = ENOMEM;
        return false;
    }
    return copy.SaveAs(target, pError);
}

bool CFremoraDoc::StepFrame(std::int64_t nDelta)
{
    if (!IsMultiFrame())
        return false;
    const std::int64_t n = std::clamp<std::int64_t>(std::int64_t(m_nShownFrame) + nDelta, 0,
                                                    std::int64_t(m_nFrames) - 1);
    return GoToFrame(std::uint32_t(n));
}

bool CFremoraDoc::GoToFrame(std::uint32_t n)
{
    if (!IsMultiFrame() || n >= m_nFrames)
        return false;
    if (n == m_nShownFrame)
        return true;
    if (!ShowFrame(n)) {
        Desktop().MessageBox(kFrameNotShown.arg(n + 1) + FileAndReason(m_strSourcePath, FrameFailureReason(n)));
        return false;
    }
    emit FrameChanged();
    return true;
}

QString CFremoraDoc::FrameFailureReason(std::uint32_t n) const
{
    if (WholeFrame(m_nFrameStep, n))
        return QStringLiteral("memory ran out");
    const QString refusal = m_pDicomFile ? m_pDicomFile->FrameRefusal(n) : QString();
    return QStringLiteral("frame %1 does not decode").arg(n + 1)
           + (refusal.isEmpty() ? QString() : QLatin1String(": ") + refusal);
}

bool CFremoraDoc::CreateFinalFramesShown()
{
    if (!IsMultiFrame() || !m_pWorkStep)
        return false;
    bool bDone = false;
    // Every frame must decode before any is made: the first that does not is named, and the
    // history stays as it was. (Memory the new image would take beyond the budget is refused
    // with its own message by PrepareFinalFrames.)
    {
        CWaitCursor wait;
        for (std::uint32_t i = 0; i < m_nFrames; ++i)
            if (!WholeFrame(m_nFrameStep, i)) {
                Desktop().MessageBox(kFinalNotMade + FileAndReason(m_strSourcePath, FrameFailureReason(i)));
                return false;
            }
        if (!PrepareFinalFrames())
            return false;
    }
    // A frame a lane could not make, or an image that could not be committed: memory ran out
    // (every frame decoded). A Cancel says nothing.
    std::atomic<bool> bCancelled{false};
    const auto failed = [this] {
        Desktop().MessageBox(kFinalNotMade + FileAndReason(m_strSourcePath, QStringLiteral("memory ran out")));
        return false;
    };
    std::vector<std::shared_ptr<MCImage>> vOutputs;
    if (m_pProgressParent) {
        // Every frame made on worker threads while the progress shows with its Cancel.
        CDlgNetProgress progress(m_pProgressParent, QStringLiteral("Create Final Image"),
                                 QStringLiteral("Making every frame"));
        progress.Run([this, &vOutputs](MCNetControl& control) {
            control.BeginSteps(int(m_nFrames));
            return MakeFinalFrames(
                [&control](std::uint32_t) {
                    control.NextStep();
                    return !control.IsCancelled();
                },
                vOutputs);
        });
        bCancelled.store(progress.WasCancelled());
        bDone = !bCancelled.load() && vOutputs.size() == m_nFrames;
        if (progress.WasCloseAsked())
            progress.CloseAskedWindows();
    } else {
        CWaitCursor wait;
        bDone = MakeFinalFrames(
            [this, &bCancelled](std::uint32_t nDone) {
                const bool bGoOn = !m_frameProgress || m_frameProgress(nDone);
                if (!bGoOn)
                    bCancelled.store(true);
                return bGoOn;
            },
            vOutputs);
    }
    if (!bDone)
        return bCancelled.load() ? false : failed();
    CWaitCursor wait;
    if (!CommitFinalFrames(std::move(vOutputs)))
        return failed();
    emit FrameChanged();
    return true;
}
