#pragma once
// Base of the windows that show the document: the tab view and the pages it holds. A view is
// given its document when it is made and joins the document's view list for its lifetime; the
// document repaints and resets its views through that list and finds them there by kind.
#include "app/CCmdTarget.h"

#include <QWidget>

class CFremoraDoc;

class CView : public QWidget, public CCmdTarget
{
    Q_OBJECT
public:
    enum class Kind { TabView, ImageView, PowerSpectrumView };

    /// A view of doc, which must outlive it: it is in doc's view list from here until its
    /// destructor.
    CView(CFremoraDoc& doc, QWidget* pParent);
    ~CView() override;

    /// The document this view shows.
    CFremoraDoc& GetDocument() const { return m_doc; }
    virtual Kind ViewKind() const = 0;
    /// A new image (or none) was opened or reverted: drop what the view kept of the old one.
    virtual void ResetForImage() {}
    /// Repaints the whole view; bErase clears the background first.
    virtual void Invalidate(bool bErase);
    /// Puts what the status bar shows of this view (the zoom, the value under a resting mouse)
    /// there again, when it is the main window's active view.
    virtual void PublishStatusAgain() const {}

private:
    CFremoraDoc& m_doc;
};

/// The colour channels the power spectrum view has chosen for its brush, the region clear and
/// the document's filters.
class CSpectrumChannels
{
public:
    virtual ~CSpectrumChannels() = default;
    virtual bool ChannelRed() const = 0;
    virtual bool ChannelGreen() const = 0;
    virtual bool ChannelBlue() const = 0;
};
