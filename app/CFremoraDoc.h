#pragma once
// The single document of Fremora: the opened image with its filtering state and history, its
// path and title, the views that show it and the document's commands. The application makes it
// once at start-up and hands it to the frame and the views it makes; it is reused for every
// file.
#include "app/CCmdTarget.h"
#include "app/CSingleDocument.h"
#include "app/CView.h"
#include "engine/CFFTProc.h"
#include "platform/FilePath.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CFremoraView;
class CDicomHeader;
class MCImage;
class QWidget;

class CFremoraDoc : public QObject, public CCmdTarget, public CSingleDocument, public CFFTProc
{
    Q_OBJECT
public:
    CFremoraDoc();
    ~CFremoraDoc() override;

    /// Start-up: an empty document.
    bool OnNewDocument();
    /// Loads the file into a fresh state and takes it over only when it loaded: on failure the
    /// message is shown, false returned, and the previous image, history and path stay.
    bool OnOpenDocument(const QString& strPath);
    /// OnOpenDocument for a file that replaces the open one: the file is loaded and checked
    /// first, and only then, when the document has unsaved steps, "Save changes to NAME?" is
    /// asked (SaveModified). A file that does not open gets its message and no question; Cancel
    /// changes nothing. True when the file was taken over.
    bool OpenReplacing(const QString& strPath);
    /// Writes the current image to strPath through a temporary file; the old file stays
    /// untouched on failure, which the message names with the file and the
    /// reason (false). A name ending in .png, .jpg, .jpeg, .bmp,
    /// .tif or .tiff gets that picture format of CurrentImageShown, or of CurrentGray16Picture
    /// for PNG and TIFF; any other name DICOM for a DICOM source, and for a picture source a
    /// message that names the extensions pictures are written with. Step 0 is the opened file's
    /// own content: over that file in its own format, while the file is as it was opened, it
    /// writes nothing; elsewhere a DICOM source's own pixel data and elements, and a picture's
    /// own file in its own format. With nothing to save it touches nothing and returns false.
    /// Saving over the document's own path writes through a link the file was opened by (the
    /// user chose that file); a link at any other path is replaced.
    bool OnSaveDocument(const QString& strPath);
    /// Reloads the file at the document's path under the rules of opening, once SaveModified
    /// lets it.
    void OnFileRevert();
    /// Whether dropping the history would lose work: the current step is not the one last
    /// saved (or opened), or a step was made since the file was opened, reverted or last saved,
    /// even one undone since, which Redo would bring back. A working step that was never made
    /// a final image does not count; neither does a new window centre and width.
    bool IsModified() const;
    /// Before the history is dropped: when IsModified, asks "Save changes to NAME?". Save saves
    /// as File > Save does. True when the caller may go on (nothing unsaved, Discard, or a save
    /// that succeeded); false on Cancel or when the save failed or was cancelled, with the
    /// document as it was.
    bool SaveModified();
    /// Repaints the image and power spectrum views (not the tab view).
    void RefreshViews(bool bErase) override;
    /// New window centre and width of a DICOM frame deeper than 8 bits; the caller repaints.
    void SetWindowLevel(int nCenter, int nWidth);
    /// The masks of filter type nType at the working size, from the filter settings.
    void BuildFilterMasks(int nType);

    /// A view joins the list that RefreshViews, opening and FindView go through, at the end;
    /// CView does this for every view while it exists.
    void AddView(CView* pView);
    /// The view leaves the list; nothing when it is not in it.
    void RemoveView(CView* pView);
    /// The views in the order they joined: the tab view, then its pages, then any made later.
    const std::vector<CView*>& Views() const { return m_vViews; }
    CFremoraView* GetTabView() const;
    /// The first view of that kind in the view list; null when there is none.
    CView* FindView(CView::Kind kind) const;
    /// The current step's image at its own size, as the image view shows it; null when empty.
    const QImage* CurrentPicture() const;
    /// The power-spectrum picture of the working or current step (red for colour); null if none.
    const QImage* CurrentSpectrumPicture() const;
    /// The current step's image at its own size in R, G, B (a YBR step converted back); null
    /// image when there is none.
    QImage CurrentImageRGB() const;
    /// The current step's image as the image view shows it: the windowed 8-bit gray picture
    /// (Format_Grayscale8) of a gray DICOM frame, CurrentImageRGB for everything else. This is
    /// what a picture file (PNG, JPEG, BMP, TIFF) holds.
    QImage CurrentImageShown() const;
    /// The current step of a 16-bit gray picture as its samples at its own size
    /// (Format_Grayscale16); a null image for every other image.
    QImage CurrentGray16Picture() const;

    /// Bytes the history and working steps may hold together: half the physical memory. A step
    /// that would go over it is refused with a message that the image is too large.
    std::uint64_t m_nMemoryBudget;
    /// What a multi-frame file takes once open, from its header: its data set, every frame's
    /// decoded samples and those of one filtered whole image (the first step of its history),
    /// and the steps of the frame shown. A file over the budget is refused before it is read.
    static std::uint64_t FramesMemory(const CDicomHeader& header);

    /// Writes the current step to strPath as Save would write a DICOM source (a new instance of
    /// a derived series once filtered), for sending it. False with the reason, in words, when
    /// it cannot.
    bool SaveForSending(const QString& strPath, QString* pstrReason);

    // Multi-frame images.

    /// Shows frame n (from 0) of the current image with its own window and spectrum; a working
    /// step follows it. False, with a message, when the frame cannot be shown.
    bool GoToFrame(std::uint32_t n);
    /// Shows the frame nDelta frames on, stopping at the first and the last.
    bool StepFrame(std::int64_t nDelta);
    /// Create Final Image of every frame: with m_pProgressParent, on worker threads under a
    /// progress dialog with Cancel; without, on this thread with m_frameProgress asked after
    /// each frame. Cancel or a failure leaves the history and the working step as they were; a
    /// failure says so, naming the file and the frame that does not decode or that memory ran out.
    bool CreateFinalFramesShown();
    /// Why frame n of the current whole image could not be shown or made: the frame that does
    /// not decode (with the decoder's reason where it gave one), else that memory ran out.
    QString FrameFailureReason(std::uint32_t n) const;
    /// The window the progress of a long operation is shown over; none in tests.
    QPointer<QWidget> m_pProgressParent;
    /// Without a window: called after each frame made, false stops the operation.
    std::function<bool(std::uint32_t nDone)> m_frameProgress;
    /// The step of the history the image shows and Undo and Redo move: a whole image for a
    /// multi-frame image, else a step of the single frame's history.
    std::size_t HistoryStep() const;
    std::size_t HistorySize() const;

signals:
    void TitleChanged();
    /// Save As wrote the image under a new path.
    void SavedAs(const QString& strPath);
    /// Another frame is shown, or the frames changed.
    void FrameChanged();

protected:
    void OnTitleChanged() override { emit TitleChanged(); }
    bool MayTakeMemory(std::uint64_t nBytes, std::uint64_t nHeld) override;

private:
    /// Why a file did not open. FileOverReaderSize and FileOverMemory refuse a DICOM file from
    /// its header, before it is read: larger than the reader takes, or a data set that would
    /// pass the memory budget once read; FileOverMemory also a picture whose pixels would, or
    /// an opened image that could not be kept. TooLargeToFilter: sides over the working size,
    /// a DICOM image's judged from its header too, before its pixel data are read.
    enum class LoadFailure {
        None,
        MultiFrame,
        UncountedFrames,
        Unreadable,
        TooLargeToFilter,
        TooLargeForMemory,
        FileOverReaderSize,
        FileOverMemory,
        NotSupported
    };
    class CLoadState;
    /// NotSupported: a DICOM image in a transfer syntax the system knows but does not decode,
    /// whose name goes to pstrSyntax. pstrReason, when given, takes why the file did not load
    /// as far as the reading knows it (the reader's, the frame's, the judge's reason).
    static LoadFailure LoadFile(const QString& strPath, CLoadState& state, QString* pstrSyntax,
                                QString* pstrReason = nullptr);
    static LoadFailure SizeFailure(std::uint64_t nWidth, std::uint64_t nHeight);
    /// Loads strPath into a fresh state, shows why when it does not load, and takes it over;
    /// with bAskFirst SaveModified is asked once it has loaded, and Cancel drops it again.
    bool LoadAndReport(const QString& strPath, bool bAskFirst = false);
    void ResetViews();
    /// What the file now holds is the current step, with every step made so far.
    void MarkSaved();
    bool OnFileSave();
    bool OnFileSaveAs();
    bool SaveDicom(const WriteTarget& target, WriteError* pError);
    /// Every frame of the current whole image into copy, then saved.
    bool SaveFrames(CDicomFile& copy, const WriteTarget& target, WriteError* pError);
    /// The current step's filter in words, which names the derived series a save makes.
    QString SeriesFilterWords() const;
    bool SaveImageFile(const WriteTarget& target, WriteError* pError);
    void OnDesignFilter(int nCommand);
    void OnEditCopy();
    bool TabShown(int nTab) const;
    void RegisterCommands();

    std::vector<CView*> m_vViews;         ///< the views that show the document (not owned)
    std::size_t m_nSavedStep = 0;         ///< the step the file holds: saved, or opened (step 0)
    std::uint64_t m_nCommittedAtSave = 0; ///< StepsCommitted when the file was last saved or opened

    /// What tells whether a file was written since: which file it is, its size and its times
    /// of last change.
    struct FileStamp
    {
        std::int64_t nDevice, nInode, nSize, nModified, nChanged;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> StampOf(const QString& strPath);

    /// What the masks were last built for, with the masks themselves: masks that are still
    /// those, of the same design at the same size, are not built again.
    struct MaskDesign
    {
        int nType;
        bool b1D;
        int nDegree, nCut1, nCut2;
        std::size_t nWidth, nHeight;
        const double *pMask2D, *pRowMask, *pColumnMask;
        bool operator==(const MaskDesign&) const = default;
    };
    std::optional<MaskDesign> m_builtMasks;

    QString m_strSourcePath;                ///< the file the image was loaded from (absolute)
    std::optional<FileStamp> m_sourceStamp; ///< that file as it was loaded; unknown when it was
                                            ///< swapped for another while it was read
    /// The file the document's path led to when it was opened or last saved: Save follows a
    /// link at the path only to this file.
    std::optional<FileId> m_documentFile;
};

/// The first image view in doc's view list; null when there is none.
CView* FindImageView(const CFremoraDoc& doc);
/// A new image of doc's current step for printing (R, G, B for colour frames; the frame's own
/// depth at its own size for gray ones); null without a current result or for an image that
/// did not come from DICOM. The caller owns it.
MCImage* CreateCurrentImage(const CFremoraDoc& doc);
