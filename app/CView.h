#pragma once
// Base of the windows that show the document: the tab view and the pages it holds. Each view
// appends itself to the document's view list when it is made; the document finds them there by
// kind.
#include "app/CCmdTarget.h"

#include <QWidget>

class CView : public QWidget, public CCmdTarget
{
    Q_OBJECT
public:
    enum class Kind { TabView, ImageView, PowerSpectrumView };

    using QWidget::QWidget;
    virtual Kind ViewKind() const = 0;
    /// A new image (or none) was opened or reverted: drop what the view kept of the old one.
    virtual void ResetForImage() {}
    /// Repaints the whole view; bErase clears the background first.
    virtual void Invalidate(bool bErase);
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

/// A page of the tab view until the image and power spectrum views take its place: it shows the
/// current picture, if any, and holds the channel flags (all on).
class CPlaceholderView : public CView, public CSpectrumChannels
{
    Q_OBJECT
public:
    CPlaceholderView(Kind kind, QWidget* pParent);
    Kind ViewKind() const override { return m_kind; }
    bool ChannelRed() const override { return m_bChannelRed; }
    bool ChannelGreen() const override { return m_bChannelGreen; }
    bool ChannelBlue() const override { return m_bChannelBlue; }
    void ResetForImage() override;

    bool m_bChannelRed = true;
    bool m_bChannelGreen = true;
    bool m_bChannelBlue = true;
    int m_nResets = 0; ///< ResetForImage calls, for the document's tests

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    Kind m_kind;
};
