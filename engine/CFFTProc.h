#pragma once
// The filtering state: the opened image, the filter settings and masks, the history of
// processing steps and the working step on which filters and spectrum edits accumulate until
// the final image is created from it.
#include "engine/PlaneBuffer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CDicomFile;
class MCImage;
class MCRegion;
class QImage;
struct MCIMAGEHEADER;
struct SamplePadding;

/// A spectrum plane of width x height doubles in an aligned buffer (AllocPlane, or the
/// transform's own). Steps of one history that hold the same values share the plane; it is freed
/// with the last of them. A plane shared by more than one step is never written: an edit gives
/// its step a plane of its own first (CFFTProc::OwnPlanes).
using FFTPlane = std::shared_ptr<double[]>;
/// A frame at the power-of-two size, shared the same way by the steps that read it.
using FFTFrame = std::shared_ptr<MCImage>;
/// A picture a step holds: an image object of its own, whose pixels it may share with another
/// step's as images share them (copied before anything writes to them).
using FFTPicture = std::unique_ptr<QImage>;
/// A picture object of its own for image, sharing its pixels; null when memory runs out.
FFTPicture SharePicture(QImage image);

/// One processing step: the image at the power-of-two size, its centred spectra (one plane pair
/// per colour channel, or one gray pair) with their power-spectrum pictures, and, once committed,
/// the result at the image's own size. Every plane pair holds width x height doubles of the size
/// of pFFTBitmap. A colour step fills the red, green and blue sets, a gray step the gray set;
/// the other set stays null. A step continued from another starts with that step's planes and
/// frame and gets its own only where an edit changes them.
struct FFTSTEP
{
    bool bColor = false;      ///< spectra per red, green and blue; else one gray spectrum
    bool bYBR = false;        ///< the images hold Y, Cb, Cr instead of R, G, B
    FFTFrame pFFTImage;       ///< gray DICOM frames only: the frame at the power-of-two size
    FFTPicture pFFTBitmap;    ///< the image at the power-of-two size the spectra came from
    FFTPicture pResultBitmap; ///< the image at its own size; set once the step is committed
    FFTPicture pSpectrumRed;  ///< power-spectrum pictures (null when pictures are off)
    FFTPicture pSpectrumGreen;
    FFTPicture pSpectrumBlue;
    FFTPlane pReRed; ///< red spectrum, real and imaginary planes
    FFTPlane pImRed;
    FFTPlane pReGreen;
    FFTPlane pImGreen;
    FFTPlane pReBlue;
    FFTPlane pImBlue;
    FFTPicture pSpectrumGray;
    FFTPlane pReGray; ///< gray spectrum, real and imaginary planes
    FFTPlane pImGray;
    /// The gray planes hold a narrow half's forward row pass alone (the batch form without
    /// pictures): the final inverse takes their columns forward and back in one pass
    /// (C2DFFT::FilterRealHalfRows), and anything else that reads them completes them first
    /// (CFFTProc::CompleteGrayColumns).
    bool bGrayColumnsPending = false;
    /// What was done to the opened image to make this step, in words ("low-pass Butterworth,
    /// degree 2, cut-off 25%; spectrum edited by hand"); empty for the opened image itself.
    QString strWords;

    /// The planes and the picture of channel c: 0 red, 1 green, 2 blue, 3 gray.
    FFTPlane& Re(int c);
    FFTPlane& Im(int c);
    FFTPicture& Picture(int c);
    const FFTPlane& Re(int c) const;
    const FFTPlane& Im(int c) const;
    const FFTPicture& Picture(int c) const;
    /// The channels this step's kind fills: 0 to 2 for a colour step, 3 for a gray one.
    bool HasChannel(int c) const { return (c == 3) != bColor; }
    /// Both planes of every channel it fills are there.
    bool HasAllPlanes() const;
    /// No other step shares the planes of channel c: they may be written where they are.
    bool OwnsPlanes(int c) const { return Re(c).use_count() == 1 && Im(c).use_count() == 1; }
};

/// The channel an edit addresses. The red, green and blue edits work on that channel of a
/// colour step and on the gray spectrum of a gray step; the gray edits only on a gray step.
enum class FFTChannel { Red, Green, Blue, Gray };

/// What a state keeps for display. The main program shows power-spectrum pictures and continues
/// each new working step from the committed step's spectra. The batch program shows nothing and
/// commits one step per file, so the same code runs with the pictures off and the final inverse
/// transform computed in the spectrum planes themselves.
enum class FFTProcForm { Interactive, Batch };

/// How CFFTProc::LoadFile ended.
enum class FFTLoad {
    Loaded,     ///< the image is open and its first step made
    Unreadable, ///< no regular file, no DICOM image or picture in it, or a frame that does not decode
    MultiFrame, ///< a DICOM file of several frames (and no picture either)
    /// a DICOM file whose pixel data hold more whole frames than it counts before them (and no
    /// Number of Frames after them says how many); CFFTProc::m_nUncountedFrames says how many
    UncountedFrames,
    Refused,  ///< a judge of the program's rules said no; the program knows why
    NoMemory, ///< the opened image could not be kept
    NoStep,   ///< the first step could not be made (PrepareWorkStep failed)
};

/// A program's own rules for CFFTProc::LoadFile. A judge returns false to refuse the file
/// (FFTLoad::Refused) and keeps the reason itself; an empty judge passes everything.
struct FFTLoadRules
{
    bool bDicom = true;      ///< try the file as DICOM first
    bool bPictures = true;   ///< read a file that gives no single DICOM frame as a picture
    bool bDecodeAll = false; ///< decode every DICOM frame on opening, else the frame on first use
    /// The opened DICOM data set of one frame, before the frame is decoded.
    std::function<bool(const CDicomFile& file)> dataSet;
    /// The decoded DICOM frame, before anything is made from it.
    std::function<bool(const MCIMAGEHEADER& frame)> frame;
    /// A picture's size and depth: once from its header before it is read (nDepth 0, only when
    /// the header gives a size), and once read.
    std::function<bool(std::uint64_t nWidth, std::uint64_t nHeight, int nDepth)> picture;
    /// The most memory a picture's decoded pixels may take, which the picture reader's own
    /// limit (128 MB) is set to; a picture whose header says it needs more is not read
    /// (FFTLoad::NoMemory). 0 keeps the reader's limit.
    std::uint64_t nPictureMemory = 0;
    /// Open a DICOM file of several frames as a multi-frame image (its first frame shown, the
    /// others decoded as they are needed), else refuse it (FFTLoad::MultiFrame). The data set
    /// and frame judges see it as they see a single frame: its data set, then its first frame.
    bool bFrames = false;
    /// The DICOM file already opened by the caller as the path given (a regular file, read
    /// from its start; the caller closes it); null to open it by its path.
    std::FILE* pDicomFile = nullptr;
};

class CFFTProc;
/// A filter or spectrum edit made on the shown frame of a multi-frame image, kept to be made
/// again on another frame's own spectrum: the same masks, the same points. False when it fails.
using FFTFrameEdit = std::function<bool(CFFTProc& state)>;

/// What a state holds of the file it opened: the file and its image, the working size with the
/// masks made for it, and the history. Everything a state keeps per file lives here, so that
/// CFFTProc::TakeOver carries all of it; a member added for a file belongs here too, as an owner
/// or a value, so that a move carries it and nothing is held twice.
struct FFTImageState
{
    std::unique_ptr<CDicomFile> m_pDicomFile; ///< the opened DICOM file; null for other images
    std::unique_ptr<QImage> m_pBitmap;        ///< the image as opened, at its own size
    MCImage* m_pImage = nullptr;              ///< the opened frame; m_pDicomFile's, or m_pPictureImage
    /// The samples of a 16-bit gray picture, which m_pImage then points to: such a picture is
    /// filtered on its samples as a gray DICOM frame is. Null for every other image.
    std::unique_ptr<MCImage> m_pPictureImage;
    /// A picture's file as it was read, and its format as Qt names it ("png", "jpeg", "tiff"):
    /// what holds its first step exactly. Both are empty for a DICOM file; the bytes also for a
    /// picture file much larger than its picture (one of several pages, say).
    QByteArray m_PictureFile;
    QByteArray m_PictureFormat;
    /// The images a picture file holds (the pages of a TIFF, say), of which the first is open;
    /// 0 for a DICOM file.
    int m_nPictureImages = 0;
    PlanePtr m_pMask2D;       ///< m_nWidth x m_nHeight gains
    PlanePtr m_pRowMask;      ///< m_nWidth gains by x
    PlanePtr m_pColumnMask;   ///< m_nHeight gains by y
    std::size_t m_nWidth = 0; ///< power-of-two working size, the masks' size
    std::size_t m_nHeight = 0;
    std::vector<std::unique_ptr<FFTSTEP>> m_vSteps; ///< the history, oldest first
    std::size_t m_nCurrentStep = 0;                 ///< index of the current step (see SetCurrentStep)
    std::unique_ptr<FFTSTEP> m_pWorkStep;           ///< the working step; null when none

    // A multi-frame image: the history above holds the shown frame alone (one step, that
    // frame of the current whole image); the whole images live here, as samples only.
    std::uint32_t m_nFrames = 0;     ///< frames of a multi-frame image; 0 for any other image
    std::uint32_t m_nShownFrame = 0; ///< the frame shown, from 0
    /// The whole images, oldest first: every frame at the image's own size. The opened image
    /// (step 0) is an empty entry: its frames are m_pDicomFile's own.
    std::vector<std::vector<std::shared_ptr<MCImage>>> m_vFrameSteps;
    std::vector<QString> m_vFrameStepWords; ///< what made each whole image, as FFTSTEP::strWords
    /// Whole images whose frames hold Y, Cb, Cr (as FFTSTEP::bYBR); an index past the end is RGB.
    std::vector<bool> m_vFrameStepYBR;
    std::size_t m_nFrameStep = 0; ///< the current whole image
    /// The window centre and width the user set on each frame, kept for that frame through
    /// frame steps, undo and redo; an empty entry (or none) shows the frame's own window.
    std::vector<std::optional<std::pair<int, int>>> m_vFrameWindows;
    /// The shown frame as opened (whole image 0's), drawn through its own window or the one
    /// the user set on it: the original the view shows while a later whole image is current.
    /// Null while whole image 0 is current (m_pBitmap is then that picture) and for any image
    /// of one frame: one frame's picture, never one per frame.
    std::unique_ptr<QImage> m_pOpenedFrameBitmap;
    /// The filters and edits made on the working step, in order, for every frame.
    std::vector<FFTFrameEdit> m_vWorkEdits;
};

/// The filter design a state keeps from file to file.
struct FFTFilterSettings
{
    std::int64_t m_nRowsColumns = 0; ///< 1D direction: FILTER_ROWS_AND_COLUMNS, _ROWS, _COLUMNS
    bool m_b1DFilter = false;        ///< true: row and column masks; false: the 2D mask
    int m_nDegree = 2;               ///< 1 to 6
    int m_nCutOff = 25;              ///< low-pass and high-pass cut-off, percent
    int m_nLowCutOff = 33;           ///< band filters, percent
    int m_nHighCutOff = 66;
};

/// The filtering state: what it holds of the open file (FFTImageState), the filter design it
/// keeps from file to file (FFTFilterSettings) and its form. Abstract: the owner implements
/// RefreshViews. Operations never throw; those that can fail return false and leave the state
/// as it was (in the batch form a failed CreateFinalImage may have spent the spectra it was
/// inverting in place).
///
/// The batch program's form is this class built with FFTProcForm::Batch: no spectrum pictures
/// (m_bSpectrumPictures false), every channel filtered (ApplyFilterColor with its defaults),
/// the final inverse in place (m_bInPlaceInverse true), and its spectrum rectangles cleared on
/// the working step's own planes (OwnPlanes). Its RefreshViews may do nothing. Since it shows nothing, its
/// filters multiply the working planes where they are, and the FFT bitmap of a gray DICOM
/// frame is never rendered: it only carries the size (the opened bitmap shared when that has
/// the power-of-two size, otherwise a black 8-bit gray bitmap).
class CFFTProc : public FFTImageState, public FFTFilterSettings
{
public:
    explicit CFFTProc(FFTProcForm form = FFTProcForm::Interactive);
    /// FreeAll.
    virtual ~CFFTProc();
    CFFTProc(const CFFTProc&) = delete;
    CFFTProc& operator=(const CFFTProc&) = delete;

    /// The owner redraws its views. Called with false at the end of every brush and region edit
    /// and of CreateFinalImage; ApplyFilter leaves it to its caller.
    virtual void RefreshViews(bool bErase) = 0;

    /// Asked before memory for a step is taken: nBytes is what a new working step will hold
    /// (PrepareWorkStep) or what committing the working step to the history adds
    /// (CreateFinalImage), nHeld what the history up to the current step and the working step
    /// hold already, both by EstimateStepMemory (the steps Redo could reach are left out: the
    /// new step replaces them). False refuses: the operation fails before it allocates and the
    /// state stays as it was. The default allows everything.
    virtual bool MayTakeMemory(std::uint64_t nBytes, std::uint64_t nHeld)
    {
        (void)nBytes;
        (void)nHeld;
        return true;
    }
    /// Bytes a step takes at the power-of-two size nWidth2 x nHeight2 of an image of nWidth x
    /// nHeight: its spectrum planes, pictures and images, on the generous side. With bCommit,
    /// what committing it adds: the result image and the inverse transform's planes.
    static std::uint64_t EstimateStepMemory(std::size_t nWidth2, std::size_t nHeight2, std::size_t nWidth,
                                            std::size_t nHeight, bool bColor, bool bCommit = false);

    // History of steps.

    /// Makes sure a working step exists. It continues from the current step when that step has
    /// a result image (its spectra, so earlier edits carry on, read from that step until an
    /// edit gives the working step its own), and is computed from the
    /// opened image otherwise. False, with no working step, when there is no image, a side
    /// of the image is below 2, the current step's spectra do not fit its image, or a copy,
    /// transform or allocation fails. True at once when a working step exists.
    bool PrepareWorkStep();
    /// Deletes the working step and everything it owns; nothing without one.
    void FreeWorkStep();
    /// Adds strWords to what the working step says was done to it (FFTSTEP::strWords); nothing
    /// without a working step. Words that are already its last ones are added again only with
    /// bRepeat: a filter made again is another result (a low-pass twice is no low-pass once),
    /// while hand edits said once cover any number of them.
    void NoteWorkWords(const QString& strWords, bool bRepeat = false);
    /// Frees the history steps after the current one; nothing when there are none.
    void DropRedoSteps();
    /// Back to the empty state: file, bitmap, history, working step and masks freed, size 0 x 0.
    /// The filter settings are kept so that they carry over to the next file.
    void FreeAll();
    /// FreeAll for the next file of a batch: a gray frame's spectrum planes that no other owner
    /// reads are kept with the spare planes, for the next transform of the same working size (a
    /// plane of another size frees them); FreeSpectrumPlanes hands them back.
    void FreeAllKeepingPlanes();
    /// Frees the spare planes kept for the next operation.
    void FreeSpectrumPlanes();
    /// How many spare planes are kept.
    int SparePlaneCount() const { return m_sparePlanes.Count(); }
    /// Doubles in each spare plane; 0 when none is kept.
    std::size_t SparePlaneSize() const { return m_sparePlanes.PlaneSize(); }
    /// The current step of the history; null when the history is empty. Only a mutable state
    /// hands the step out for changing.
    FFTSTEP* CurrentStep();
    const FFTSTEP* CurrentStep() const;
    /// Makes step n of the history the current step: its pictures are drawn again from its
    /// frame and planes, byte for byte the ones it had unless the user set another window on
    /// the frame since (it is then drawn through that one), and the step that was current lets
    /// its pictures go, since only the current and the working step are shown. False, with nothing
    /// changed, when n is not a step of the history or memory for the pictures runs out.
    bool SetCurrentStep(std::size_t n);
    /// The step the spectrum views show and edits continue: the working step, else the current step.
    FFTSTEP* ShownStep();
    const FFTSTEP* ShownStep() const;
    /// How many steps CreateFinalImage and ConvertColour have committed to this state's history
    /// since it was made, whatever became of them later: a count that changed since a moment
    /// means that a step was made since then.
    std::uint64_t StepsCommitted() const { return m_nStepsCommitted; }
    /// Frees this state (FreeAll) and takes over everything loaded holds of its file
    /// (FFTImageState), which is left empty; the filter settings stay this state's own. Both
    /// states must be of the same form.
    void TakeOver(CFFTProc& loaded);

    /// Frees the state and opens strPath, a regular file only: a DICOM file of one frame, or
    /// else any picture Qt reads, as rules allow and judge. A picture is turned as its
    /// orientation tag says and normalised, except a 16-bit gray one, which becomes a 16-bit
    /// gray frame (m_pPictureImage) shown through a window over its range. In the interactive form
    /// the first step, with the opened image as its result, is committed as the current step; in
    /// the batch form it stays the working step (a picture's with that result). m_nWidth x
    /// m_nHeight become its size. In the batch form a gray frame's opened bitmap is a black
    /// stand-in of its size, since only its samples are filtered. On failure the state is empty.
    FFTLoad LoadFile(const QString& strPath, const FFTLoadRules& rules);
    /// Opens one frame of a DICOM data set as LoadFile opens a single-frame file: for a caller
    /// that filters the frames of a multi-frame object one by one with one state. pFile (a data
    /// set that describes pFrame, usually a copy of the opened file without its pixel data)
    /// becomes the state's; pFrame stays its caller's and must outlive the state's use of it.
    /// What the state held of an earlier file is dropped first, its spare planes kept for this
    /// frame's transform. On failure the state is empty (pFile gone with it).
    FFTLoad LoadDicomFrame(std::unique_ptr<CDicomFile> pFile, MCImage* pFrame);
    /// Hands the state's data set back (for the next LoadDicomFrame) and forgets the opened
    /// frame; the history stays. Null when the state holds no DICOM file.
    std::unique_ptr<CDicomFile> ReleaseDicomFile();
    /// Why the last LoadFile found the file unreadable, when the reader could say (a coded
    /// frame that is another image than its data set describes); empty otherwise.
    const QString& UnreadableReason() const { return m_strUnreadableReason; }

    /// Converts the current step's image between R, G, B and Y, Cb, Cr (bToYBR: into YBR) and
    /// commits it, with its own colour spectra at the current step's working size, as a new
    /// current step after the redo steps and the working step are dropped; the views are
    /// refreshed. Into YBR asks for a colour working or current step, back for a YBR current
    /// step; both for a current step with its result. False, with nothing changed, otherwise or
    /// when memory or the transform fails.
    bool ConvertColour(bool bToYBR);

    // Filters. The masks must exist at m_nWidth x m_nHeight, the working step's size: the 2D mask
    // for a 2D filter; for a 1D filter the row mask when the direction is 0 or 1 and the column
    // mask when it is 0 or 2. Otherwise nothing changes and the result is false.

    /// Prepares the working step, filters the chosen channels of a colour step, or the gray
    /// spectrum of a gray step, and drops the redo steps. Does not refresh the views. On
    /// failure the redo steps stay, and a working step made for the filter is freed again.
    bool ApplyFilter(bool bRed, bool bGreen, bool bBlue);
    /// Multiplies the chosen channels of the colour working step by the masks and rebuilds their
    /// pictures (the others' stay as they are, which is what rebuilding them would give). The
    /// batch program filters every channel (the defaults). False without a colour working step.
    bool ApplyFilterColor(bool bRed = true, bool bGreen = true, bool bBlue = true);
    /// The same for the gray spectrum of a gray working step.
    bool ApplyFilterGray();

    // Spectrum edits (the brush and "Clear Selected Area"). Each prepares the working step,
    // clears the points of the target spectrum, rebuilds its picture and refreshes the views.
    // A gray edit on a colour step clears nothing but still refreshes. False when there is no
    // working step or the target planes are missing.

    /// Clears every point (i, j) of the spectrum whose distance from (x, y), truncated, is at
    /// most r: radius 0 is the point itself, radius 1 its 3 x 3 square.
    bool EraseDiscGray(std::size_t x, std::size_t y, std::size_t r);
    bool EraseDiscRed(std::size_t x, std::size_t y, std::size_t r);
    bool EraseDiscGreen(std::size_t x, std::size_t y, std::size_t r);
    bool EraseDiscBlue(std::size_t x, std::size_t y, std::size_t r);
    /// Clears the points the region selects (mask byte 255 or 128 inside the region's mask). A
    /// null region or one without mask or border points selects nothing: nothing changes, no
    /// working step is made, and the result is true.
    bool ClearRegionGray(const MCRegion* pRegion);
    bool ClearRegionRed(const MCRegion* pRegion);
    bool ClearRegionGreen(const MCRegion* pRegion);
    bool ClearRegionBlue(const MCRegion* pRegion);

    /// Create Final Image: the inverse transform of the working step written back into its
    /// image, and the step committed as the new current step after the redo steps are dropped.
    /// Gray DICOM steps write their frame copy (8 or 16-bit samples, clamped to the frame's
    /// range; a copy of the opened frame's size gets its pixel padding back) and render it
    /// again; colour and gray bitmap steps write their FFT bitmap. In the interactive form the
    /// spectra stay as they were and the step gets its result image at the opened image's own
    /// size (FramePicture for a gray DICOM step); the views are refreshed. In the batch form the inverse
    /// overwrites the spectrum planes (C2DFFT::InverseRealInPlace) and the step keeps the result
    /// image it had. Without a working step only the redo steps are dropped. False, with the
    /// working step, the history and the redo steps as they were, when the transform or an
    /// allocation fails or the step's images do not match its spectra.
    bool CreateFinalImage();
    /// CreateFinalImage of a gray frame's step holding a narrow half spectrum
    /// (m_bHalfGraySpectrum, the batch form), its half taken times pHalfGain (a half of gains of
    /// the step's size, NewFFTFilter2DHalf's layout) on the way into the inverse: the same
    /// samples as the gains multiplied into the planes first, one pass over them fewer. False,
    /// with nothing done, for any other step or without gains; otherwise as CreateFinalImage.
    bool CreateFinalImageWithHalfGain(const double* pHalfGain);

    /// A gray DICOM step's frame (pFrame) at the opened frame's own size, as the programs save
    /// and print it: the centre of the power-of-two frame, where the opened frame was placed
    /// (no sample resampled), limited to the frame's range with the range taken afresh, and the
    /// opened frame's samples put back wherever it has pixel padding. A new image; null without
    /// a frame, without the opened frame, or when memory runs out.
    MCImage* FrameAtImageSize(const MCImage* pFrame) const;
    /// The picture of a gray DICOM step at the opened image's own size, from its frame (pFrame)
    /// and that frame's rendering (pRendered, the step's FFT bitmap): the window of the samples
    /// FrameAtImageSize gives, so that what is shown is what is saved; the rendering itself when
    /// the frame has the image's size and no pixel padding. A new bitmap; null when it cannot be
    /// made.
    QImage* FramePicture(const MCImage* pFrame, const QImage* pRendered) const;

    /// The planes an edit of the channel works on: the channel's pair of a colour working step
    /// or the gray pair of a gray one (Gray: only of a gray step). Both null without a working
    /// step or without those planes.
    struct PlanePair
    {
        double* pRe = nullptr;
        double* pIm = nullptr;
        explicit operator bool() const { return pRe && pIm; }
    };
    PlanePair WorkPlanes(FFTChannel channel) const;
    /// The step's own copy of the plane pair of channel c (0 red .. 3 gray) where another step
    /// shares that pair (nothing when it has its own): what an edit does before it writes the
    /// planes. False when memory runs out.
    bool OwnPlanes(FFTSTEP* pStep, int c);
    /// The forward columns of a step whose gray planes hold the rows' output alone
    /// (bGrayColumnsPending), in its own planes: afterwards they hold the half spectrum. True
    /// when nothing was pending; false when the plan or memory is missing.
    bool CompleteGrayColumns(FFTSTEP* pStep);

    // Multi-frame images (m_nFrames > 1).

    /// Whether the open image has several frames.
    bool IsMultiFrame() const { return m_nFrames > 1; }
    /// Frame n of whole image nStep; null when there is no such frame or it does not decode.
    MCImage* WholeFrame(std::size_t nStep, std::uint32_t n) const;
    /// Shows frame n of the current whole image: it becomes the opened frame (m_pImage, its
    /// bitmap and a history of its own first step), and a working step gets the filters and
    /// edits made so far, made again on this frame's spectrum. False, with the frame shown
    /// before kept, when n is no frame, does not decode or memory runs out.
    bool ShowFrame(std::uint32_t n);
    /// Makes whole image n the current one (Undo, Redo) and shows its frame; the working step
    /// goes. False, with nothing changed, when n is no whole image or its frame cannot be shown.
    bool SetFrameStep(std::size_t n);
    /// Samples the frames of one whole image hold: what a step of its history adds.
    std::uint64_t FramesSampleBytes() const;
    /// Create Final Image for every frame: each frame of the current whole image opened as a
    /// frame of its own, the working step's filters and edits made on its spectrum, and its
    /// inverse transform at the image's own size, several frames at once. progress is called
    /// from the workers after each frame with the frames done, and returns false to stop. The
    /// new whole image is committed after the redo steps are dropped, and the shown frame shown
    /// from it. False, with the history, the working step and the redo steps as they were, when
    /// stopped, a frame fails, or memory runs out.
    bool CreateFinalFrames(const std::function<bool(std::uint32_t nDone)>& progress);
    /// CreateFinalFrames in three parts, for a caller that runs the second on another thread:
    /// the memory asked for (MayTakeMemory) and every frame decoded; the frames made into
    /// vOutputs, which touches nothing of the state (the state must not change meanwhile); and
    /// the whole image committed. Each false leaves the state as it was.
    bool PrepareFinalFrames();
    bool MakeFinalFrames(const std::function<bool(std::uint32_t nDone)>& progress,
                         std::vector<std::shared_ptr<MCImage>>& vOutputs) const;
    bool CommitFinalFrames(std::vector<std::shared_ptr<MCImage>> vOutputs);
    /// ConvertColour for every frame: each frame of the current whole image converted between
    /// R, G, B and Y, Cb, Cr, committed as one new whole image after the redo steps and the
    /// working step are dropped, and the shown frame shown from it. False, with nothing
    /// changed, when the image is no colour image, already in that model, or memory runs out.
    bool ConvertFrames(bool bToYBR);
    /// Whether the frames of whole image nStep hold Y, Cb, Cr.
    bool FrameStepYBR(std::size_t nStep) const { return nStep < m_vFrameStepYBR.size() && m_vFrameStepYBR[nStep]; }
    /// The user set this window on the shown frame: it stays that frame's window whenever the
    /// frame is shown again, while the other frames keep theirs.
    void KeepFrameWindow(int nCenter, int nWidth);
    /// The image as opened, as the view shows it beside the processed one: m_pBitmap, or for a
    /// multi-frame image the shown frame of whole image 0 whichever whole image is current.
    /// Null when that picture cannot be had (memory): never another image's picture.
    const QImage* OriginalPicture() const;
    /// The samples OriginalPicture shows: m_pImage, or for a multi-frame image the shown frame of
    /// whole image 0; null when it cannot be had.
    const MCImage* OriginalFrame() const;

    /// After LoadFile ended in FFTLoad::UncountedFrames: the whole frames the pixel data hold
    /// and the frames counted before them.
    std::uint32_t m_nUncountedFrames = 0;
    std::uint32_t m_nCountedFrames = 0;
    /// The frames of the DICOM file the last LoadFile opened, whether it was taken or refused
    /// (FFTLoad::MultiFrame); 0 when it opened none.
    std::uint32_t m_nDicomFrames = 0;
    /// After LoadFile ended in FFTLoad::NoMemory for a picture whose header says its pixels take
    /// more than FFTLoadRules::nPictureMemory: the bytes they take; 0 otherwise.
    std::uint64_t m_nPictureBytes = 0;

    const bool m_bSpectrumPictures; ///< false in the batch form: no pictures are made
    const bool m_bInPlaceInverse;   ///< true in the batch form: the final inverse reuses the planes
    /// Set by a batch form whose gray steps are filtered on the half spectrum only (columns
    /// 0 .. width/2, held narrow as C2DFFT::ForwardRealHalfInto writes it, rows
    /// C2DFFT::HalfStride(width) apart in planes of the whole size): a gray frame's step made
    /// from its frame is given that half and its final inverse reads that half. Without
    /// spectrum pictures the step holds the rows' pass alone (FFTSTEP::bGrayColumnsPending)
    /// until CompleteGrayColumns finishes the columns or the final inverse takes them with its
    /// own. Nothing else may read such planes.
    bool m_bHalfGraySpectrum = false;

private:
    QString m_strUnreadableReason; ///< see UnreadableReason

    /// Room for one more step in the history; false when memory runs out.
    bool ReserveHistoryStep();
    /// CreateFinalImage, with the gains of CreateFinalImageWithHalfGain when pHalfGain is given.
    bool MakeFinalImage(const double* pHalfGain);
    /// Drops the redo steps, appends pStep as the new current step and refreshes the views.
    /// Cannot fail after ReserveHistoryStep.
    void AppendStep(std::unique_ptr<FFTSTEP> pStep);
    /// EstimateStepMemory of the history steps up to the current one and of the working step:
    /// what stays beside a new step, which replaces the steps after the current one.
    std::uint64_t HeldStepMemory() const;
    /// A history step that stops being current lets go of every picture it can draw again:
    /// its spectrum pictures and, for a gray frame, the frame's rendering and (after the first
    /// step, whose result is the opened image's) the result made from it. Nothing in the batch
    /// form, which has no pictures.
    void DropStepPictures(std::size_t n);
    /// Draws again the pictures DropStepPictures let go, as they were first made but through
    /// the opened frame's window (TakeOpenedWindow); false when memory runs out (the step then
    /// holds none of them).
    bool DrawStepPictures(std::size_t n);
    /// Gives pFrame, a step's frame made from the opened frame (m_pImage), the window the
    /// opened frame has now: the window the user set belongs to the frame, whichever step shows
    /// it. Only the window changes, never a sample. True when pFrame had another window (its
    /// pictures are then to be drawn again).
    bool TakeOpenedWindow(MCImage* pFrame) const;
    /// The batch form's FFT bitmap of a gray frame: pSource shared when it has the size,
    /// otherwise a new black 8-bit gray bitmap; null when memory runs out.
    static FFTPicture SizeStandIn(const QImage* pSource, std::size_t width, std::size_t height);
    bool MasksFit(std::size_t width, std::size_t height) const;
    /// A plane (AllocPlane's or the transform's) as a step holds it; null, with the plane freed,
    /// when memory runs out.
    static FFTPlane AdoptPlane(double* pPlane);
    /// A frame as steps share it; null when memory runs out (the frame is deleted).
    static FFTFrame ShareFrame(std::unique_ptr<MCImage> pFrame);
    /// The spectra of a new step from its own image: its FFT image, else its FFT bitmap as a
    /// gray or colour step. A failed transform leaves its planes null.
    static void TransformStep(FFTSTEP* pStep);
    /// TransformStep of a gray frame's step into planes from the spare planes (the batch form,
    /// whose planes go back there after each file).
    void TransformFrameIntoSpares(FFTSTEP* pStep);
    /// The pictures of a new step that it lacks, drawn from its planes (none with pictures
    /// off); false when a plane is missing or a picture cannot be made.
    bool CompleteStep(FFTSTEP* pStep) const;
    /// The pixel padding of the opened frame when it is a 16-bit gray DICOM frame; empty for
    /// any other image. Padding never reaches the spectrum: the frame a step is computed from has
    /// it filled (LimitGraySamples), and every frame of the opened frame's size made from a step
    /// gets the opened frame's padding samples back (PutBackGrayPadding).
    SamplePadding FramePadding() const;
    /// The opened frame (m_pImage, of m_pDicomFile or a picture) gets its bitmap; false when it
    /// cannot be had.
    bool OpenFrameBitmap();
    /// The first step of an opened image (m_pImage or m_pBitmap), as LoadFile ends.
    FFTLoad FinishLoad();
    bool FilterWorkStep(const bool wanted[4]);
    bool EraseDisc(FFTChannel channel, std::size_t x, std::size_t y, std::size_t r);
    bool ClearRegion(FFTChannel channel, const MCRegion* pRegion);
    /// The filter ApplyFilter just made, as an edit of another frame: the masks kept as they are.
    FFTFrameEdit FilterEdit(bool bRed, bool bGreen, bool bBlue) const;
    /// After a brush or region edit of a multi-frame image's working step (bDone), that edit is
    /// kept for the other frames; bDone is returned.
    bool NoteDiscEdit(FFTChannel channel, std::size_t x, std::size_t y, std::size_t r, bool bDone);
    bool NoteRegionEdit(FFTChannel channel, const MCRegion* pRegion, bool bDone);
    /// A multi-frame image keeps edit for its other frames; nothing for any other image.
    void NoteFrameEdit(FFTFrameEdit edit);
    /// The program's judges on pFile and its first frame (decoded into pImage): Loaded when both
    /// pass, else Refused or Unreadable (with m_strUnreadableReason).
    FFTLoad JudgeFirstFrame(CDicomFile& file, const FFTLoadRules& rules, MCImage*& pImage);
    /// The opened multi-frame file's first frame, as LoadFile ends for it.
    FFTLoad OpenFrames(std::unique_ptr<CDicomFile> pFile, const FFTLoadRules& rules);
    /// The frame of the current whole image a lane or the view takes as its opened frame, with
    /// its own window, or the one the user set on it.
    MCImage* PrepareFrame(std::uint32_t n) const;
    /// PrepareFrame of whole image nStep rather than the current one.
    MCImage* PrepareStepFrame(std::size_t nStep, std::uint32_t n) const;
    /// Draws m_pOpenedFrameBitmap again for the shown frame and the current whole image (none
    /// while whole image 0 is current); null when memory runs out.
    void DrawOpenedFrame();
    /// Whether a new whole image fits the memory budget beside the history it keeps.
    bool MayTakeWholeImage();
    /// Drops the redo steps and the working step and makes vOutputs (made from the current whole
    /// image, bYBR saying what its frames hold) the current whole image. False, with nothing
    /// changed, when memory runs out.
    bool CommitWholeImage(std::vector<std::shared_ptr<MCImage>> vOutputs, const QString& strWords, bool bYBR);

    CPlanePool m_sparePlanes; ///< the last inverse transform's planes, for the next filter's planes
    std::uint64_t m_nStepsCommitted = 0;
};
