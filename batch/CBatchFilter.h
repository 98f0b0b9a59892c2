#pragma once
// The batch form of the filtering state: one file at a time is loaded, filtered with the
// low-pass mask or by deleting spectrum rectangles, transformed back and written beside its
// input. No pictures are made and nothing is shown.
#include "batch/BatchOutput.h"
#include "batch/BatchScan.h"
#include "batch/CBatchRunner.h"
#include "dicom/CDicomHeader.h"
#include "engine/CFFTProc.h"
#include "platform/FilePath.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>

class CBatchFilter : public CFFTProc
{
public:
    CBatchFilter();
    ~CBatchFilter() override;

    void RefreshViews(bool) override {}

    // Spectrum rectangles. pRects holds four rectangles of four ints, x1, y1, x2, y2, in
    // columns and rows of the centred spectrum. Each rectangle clears columns x1 .. x2 (both
    // included) of rows y1 .. y2 - 1 (the row y2 itself is kept); an x2 or y2 at or past the
    // spectrum's side, or negative, stands for the last column or row; a negative x1 or y1,
    // or an x1 above x2 or a y1 not below y2, clears nothing. Each prepares the working step
    // first. False without a working step or without the target planes.

    /// The gray spectrum of a gray working step; a colour step is left alone (true).
    bool DeleteRectanglesGray(const int* pRects);
    /// That channel of a colour working step (which must have all three), or the gray spectrum
    /// of a gray one.
    bool DeleteRectanglesRed(const int* pRects);
    bool DeleteRectanglesGreen(const int* pRects);
    bool DeleteRectanglesBlue(const int* pRects);

    /// The whole pipeline for one file: refused with a reason before anything is decoded when
    /// it is not a single-frame DICOM image that fits (the header is probed first, then the
    /// file's memory is taken from budget) or when its output name is longer than its folder
    /// allows; otherwise loaded, filtered, transformed back, written under FilteredOutputPath
    /// and released. Written only when the output file was completely written. The output is
    /// made in its folder by the folder's descriptor: beside the source, the folder is opened
    /// before anything is read (OpenOutputFolder); under an output root, its folders are made
    /// and opened once the header says the file is to be filtered (MakeOutputFolders). Nothing
    /// done to the folders' names meanwhile moves the write.
    FileResult ProcessFile(const QString& strPath, const BatchSettings& settings, CMemoryBudget& budget,
                           const CScanTree* pTree = nullptr);
    /// Opens the folder the output of strPath goes to: with pTree, the input's folder found
    /// beneath the scanned tree without following a link (CScanTree::OpenFolderOf); without,
    /// the input's folder as its path names it. A descriptor the caller closes, or -1 with errno.
    static int OpenOutputFolder(const QString& strPath, const CScanTree* pTree);

    /// Frees what the state holds and loads the file: as a single-frame DICOM image (every
    /// frame decoded), otherwise as any image Qt reads. True when a working step exists;
    /// SkipReason then is empty, otherwise it says why.
    bool LoadSourceImage(const QString& strPath);
    /// Low-pass masks for the settings at m_nImageWidth x m_nImageHeight: the 2D mask, or the
    /// row and column masks of a 1D filter. A cut-off below 1 percent counts as 1 and the
    /// degree is held to 1..6. Masks are built once per size and design and copied from then on.
    /// False when memory runs out (no masks then).
    bool BuildFilterMasks(const BatchSettings& settings);

    /// Gray DICOM frames are filtered on the half spectrum their real samples need (columns
    /// 0 .. width/2; every gain and cleared rectangle taken with its mirror, so the outputs are
    /// those of the whole spectrum, sample for sample). bWhole keeps the whole spectrum in the
    /// gray planes instead, for a caller that reads them; it applies from the next load on.
    void UseWholeGraySpectra(bool bWhole) { m_bHalfGraySpectrum = !bWhole; }
    /// Writes the current step of a DICOM source to strPath as a new instance of the source
    /// (EncodeDerivedImage): every element but the pixel data, the filtered frame at the source
    /// frame's size encoded in the source's transfer syntax (a palette colour frame as RGB), a
    /// new SOP Instance UID and a DERIVED Image Type. The file is replaced only once completely
    /// written. The source's data set becomes the output's (its elements are moved, not
    /// copied), so once the output is made the state holds the DICOM file closed and no frame:
    /// only FreeAll is left to do. False when nothing was written: no history, not a DICOM
    /// source, or any failure; pError, when given, then holds the reason where one is known
    /// (ENOMEM when the output's data set could not be made).
    bool SaveFilteredFile(const WriteTarget& target, WriteError* pError = nullptr);

    /// Why the last LoadSourceImage failed or what refuses the file; empty otherwise.
    const QString& SkipReason() const { return m_strSkipReason; }
    /// Bytes a file of this header takes while it is processed, measured per size class and on
    /// the safe side: with S the product of the sides rounded up to powers of two and F the
    /// decoded frame's bytes, 42 S for gray (85 S for colour, palette colour included) + 4 F +
    /// the file's size + 12 MiB + 256 bytes for each of the nNodes elements and items the data
    /// set holds (what reading them costs beyond their values: about 190 bytes each, measured).
    /// bench/batch/BatchMemory.cpp measures the peaks it is fitted to.
    static std::uint64_t EstimateMemory(std::uint32_t nRows, std::uint32_t nColumns, int nSamples, int nBits,
                                        std::int64_t nFileSize, std::uint64_t nNodes = 0);

    /// The filter in words (BatchFilterWords) that SaveFilteredFile names the derived series
    /// after; ProcessFile sets it from the file's settings.
    QString m_strSeriesFilter;

    /// Where ProcessFile writes (FilteredOutputPath); beside the sources unless set.
    OutputPlace m_outputPlace;

    std::size_t m_nImageWidth = 2048;       ///< the working image's power-of-two width, per file
    std::size_t m_nImageHeight = 4096;      ///< its height
    std::uint32_t m_nMostFramesDecoded = 0; ///< MostFramesDecoded

    /// Frees what the state keeps from file to file (planes and masks), as a run ends.
    void ReleaseWorkingMemory();
    /// Closes the output folder ProcessFile keeps open from file to file, as a run ends.
    void CloseKeptOutputFolder();
    /// Whether the state keeps planes or masks for a next file.
    bool HoldsWorkingMemory() const;
    /// Bytes of the planes and masks the state keeps for a next file (their allocations' sizes).
    std::uint64_t KeptMemoryBytes() const;
    /// With bCount, what the state keeps between files stays counted by the memory budget of
    /// ProcessFile as nWorker's (CMemoryBudget::Keep) until it is used for the next file or
    /// handed back: a worker's share then never drops below what it holds. The caller that
    /// hands the memory back (ReleaseWorkingMemory) sets the budget's count to 0.
    void CountKeptMemory(bool bCount, std::size_t nWorker = 0)
    {
        m_bCountKeptMemory = bCount;
        m_nBudgetWorker = nWorker;
    }

    /// The frames the last ProcessFile's header counted; 0 when it was not a DICOM image.
    std::uint32_t FrameCount() const { return m_nFrameCount; }
    /// The most source frames the last multi-frame file held decoded at once while its frames
    /// were filtered (decoded and not yet filtered); 0 after a file of one frame.
    std::uint32_t MostFramesDecoded() const { return m_nMostFramesDecoded; }
    /// Bytes a multi-frame file takes while nLanes of its frames are filtered at once: each
    /// lane a single frame's share (EstimateMemory without the file) and its copy of the data
    /// set without pixel data, the file itself once as read and its decoded samples once more,
    /// which the filtered frames take over as the sources are let go.
    static std::uint64_t EstimateFramesMemory(const CDicomHeader& header, std::uint64_t nLanes);

private:
    enum class Target { Gray, Red, Green, Blue };
    /// LoadSourceImage; bProbedDicom for a file whose header the caller has just probed as
    /// DICOM and found nothing to refuse in, so that the probe is not made twice (the file is
    /// still checked as it is decoded). pOpened, when set with bProbedDicom, is the stream the
    /// probe read: the whole read takes it instead of opening the file again.
    bool LoadSource(const QString& strPath, bool bProbedDicom, std::FILE* pOpened = nullptr);
    bool DeleteRectangles(Target target, const int* pRects);
    /// Whether the working step is a gray frame's whose planes hold the half spectrum.
    bool HalfGrayStep() const;
    /// BuildFilterMasks with the 2D mask for a half spectrum when bHalf (NewFFTFilter2DHalf).
    bool BuildMasks(const BatchSettings& settings, bool bHalf);
    /// The masks applied to the half spectrum of the gray working step (HalfGrayStep). Given
    /// ppDeferredGain, a 2D mask is not applied but set there, for the final inverse to take
    /// on its way (CreateFinalImageWithHalfGain); it is set to null otherwise.
    bool FilterHalfGray(const double** ppDeferredGain = nullptr);
    /// The rectangles (DeleteRectangles) cleared from the half spectrum of the gray working
    /// step: a value whose mirror is cleared and it not, or the other way round, is halved, as
    /// the real image of the whole spectrum takes it.
    bool DeleteRectanglesHalf(const int* pRects);
    /// Filters the loaded working step as the settings say and makes the final image; false
    /// when memory runs out on the way.
    bool FilterLoadedImage(const BatchSettings& settings);
    /// The current step's filtered image at the opened frame's own size: a gray frame's
    /// samples, a colour frame's RGB picture as an image; null when it cannot be made.
    std::shared_ptr<MCImage> FilteredFrameImage() const;
    /// One frame of a multi-frame data set filtered by this state: pDataSet describes the
    /// frame and comes back for the next frame; null when the frame cannot be filtered.
    std::shared_ptr<MCImage> FilterFrame(std::unique_ptr<CDicomFile>& pDataSet, MCImage* pFrame,
                                         const BatchSettings& settings);
    /// The pipeline of a file of several frames, from the probed header on (ProcessFile): its
    /// frames filtered in parallel on the caller's threads, as many at once as the memory budget
    /// allows, and written as one file to target.
    FileResult ProcessFrames(const QString& strPath, const CDicomHeader& header, const BatchSettings& settings,
                             CMemoryBudget& budget, const WriteTarget& target, const QString& strOutputPath);

    /// The masks the state filtered with go back to the kept ones, for the next file or frame
    /// of the same size and design.
    void KeepMasks();
    /// Frees what the state holds of its file, keeping its working memory (FreeAllKeepingPlanes,
    /// KeepMasks) for the next file.
    void ReleaseFile();

    /// Takes a single-frame file's share of nNeed bytes from budget (side2: its power-of-two
    /// sides' product): kept memory of that size counts towards the share; kept memory of
    /// another size, or when the share does not fit at once, is handed back first and the
    /// share waited for. False when the file is larger than the whole budget.
    bool AcquireFileShare(CMemoryBudget& budget, std::uint64_t nNeed, std::uint64_t side2);
    /// Counts what the state keeps after a file in budget, or hands it back when that does
    /// not fit.
    void SettleKeptMemory(CMemoryBudget& budget);
    /// The folder of outputPath under the output root, kept open from one file to the next
    /// while the files go to the same folder: made and opened as MakeOutputFolders does it
    /// the first time, and again when its path no longer leads to the kept one (removed,
    /// renamed or replaced since). The descriptor stays the state's own; *pnNameMax gets the
    /// longest name the folder takes. -1 with errno.
    int KeptOutputFolder(const QString& strOutputPath, int* pnNameMax);

    QString m_strSkipReason;
    /// The stream buffer of the file being read, kept from one file to the next: large enough
    /// for most headers, so the header probe reads them at once and the whole read that
    /// follows takes the same bytes again from it instead of from the file.
    std::unique_ptr<char[]> m_pSourceBuffer;
    /// The output folder KeptOutputFolder keeps: its path, descriptor and longest name.
    QByteArray m_keptFolderPath;
    int m_nKeptFolder = -1;
    int m_nKeptFolderNameMax = 0;
    std::uint64_t m_keptFolderDevice = 0;
    std::uint64_t m_keptFolderInode = 0;
    std::uint32_t m_nFrameCount = 0;
    bool m_bCountKeptMemory = false;
    std::size_t m_nBudgetWorker = 0; ///< whose count the kept memory is

    /// Masks kept from file to file: built for m_keptDesign (1D or not, width, height, degree,
    /// cut-off, a half spectrum's 2D mask or not), moved into the state for a file of that design and back once it is done.
    struct KeptMasks
    {
        std::tuple<bool, std::size_t, std::size_t, int, int, bool> design{};
        PlanePtr pMask2D;
        PlanePtr pRowMask;
        PlanePtr pColumnMask;
    };
    KeptMasks m_kept;
    /// The design of the masks the state holds now (valid while it holds any).
    std::tuple<bool, std::size_t, std::size_t, int, int, bool> m_maskDesign{};
};

/// The batch's filter in words: the low-pass design (FilterDesignWords), or the spectrum
/// rectangles deleted ("spectrum rectangles deleted: 10,10-20,20; ..."), the empty ones left out.
QString BatchFilterWords(const BatchSettings& settings);

/// Why a file is skipped whose pixel data hold nHeld whole frames where nCounted were
/// counted before them.
QString UncountedFramesText(std::uint32_t nHeld, std::uint32_t nCounted);

/// The pipeline each worker runs: a filtering state of its own per worker, kept between files,
/// writing where place says. pRunner, when given, is asked for the scanned tree of its batch
/// (CBatchRunner::ScanTree).
CBatchRunner::FileProcessor MakeBatchFileProcessor(std::size_t nWorkers, const CBatchRunner* pRunner = nullptr,
                                                   const OutputPlace& place = {});
