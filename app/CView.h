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
