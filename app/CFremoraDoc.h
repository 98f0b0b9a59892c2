#pragma once
// The single document of Fremora: the opened image, its path and title, the views that show it
// and the document's commands. It is made once at start-up and reused for every file.
#include "app/CCmdTarget.h"
#include "app/CSingleDocument.h"
#include "app/CView.h"

#include <QImage>
#include <QObject>

#include <memory>
#include <vector>

class CDicomFile;
class CFremoraView;
class MCImage;

class CFremoraDoc : public QObject, public CCmdTarget, public CSingleDocument
{
    Q_OBJECT
public:
    CFremoraDoc();
    ~CFremoraDoc() override;

    /// Start-up: an empty document.
    bool OnNewDocument();
    /// Loads the file. On failure the message is shown, false returned and the previous image,
    /// history and path stay as they were.
    bool OnOpenDocument(const QString& strPath);
    /// Writes the current image to strPath; the old file stays untouched on failure (message
    /// shown, false). With nothing to save it touches nothing and returns false.
    bool OnSaveDocument(const QString& strPath);
    /// Reloads the file at the document's path under the rules of opening.
    void OnFileRevert();
    /// Repaints the image and power spectrum views (not the tab view).
    void RefreshViews(bool bErase);

    CFremoraView* GetTabView() const;
    /// The first view of that kind in the view list; null when there is none.
    CView* FindView(CView::Kind kind) const;
    /// The picture the image view shows: the current image at its own size; null when empty.
    const QImage* CurrentPicture() const;
    /// The picture the power spectrum view shows; null when there is none.
    const QImage* CurrentSpectrumPicture() const;

    std::vector<CView*> m_vViews; ///< tab view and its pages; entries are never removed

    // The opened file
    CDicomFile* m_pDicomFile = nullptr; ///< owned; null for other image files
    QImage* m_pBitmap = nullptr;        ///< the image as opened, at its own size; owned
    MCImage* m_pImage = nullptr;        ///< the DICOM frame; belongs to m_pDicomFile

signals:
    void TitleChanged();
    /// Save As wrote the image under a new path.
    void SavedAs(const QString& strPath);

protected:
    void OnTitleChanged() override { emit TitleChanged(); }

private:
    struct Loaded;
    enum class LoadFailure { None, MultiFrame, Unreadable };
    static LoadFailure LoadFile(const QString& strPath, Loaded& loaded);
    void TakeLoaded(Loaded& loaded);
    void FreeAll();
    void ResetViews();
    void OnFileSave();
    void OnFileSaveAs();
    void RegisterCommands();
};

/// The one document; set when it is made and never cleared.
extern CFremoraDoc* g_pDoc;
/// The first image view in g_pDoc's view list; null when there is none.
CView* FindImageView();
