#pragma once
// Views of their own size beside the program's, on the program's document, and what they draw.
#include "AppTestUtil.h"
#include "app/CFremoraDoc.h"
#include "app/CPaneView.h"

#include <QPainter>

#include <memory>

/// A view of doc of the given kind whose panes are nColumns x (paneWidth x paneHeight) pixels.
template <class View> std::unique_ptr<View> MakeView(CFremoraDoc& doc, int nColumns, int paneWidth, int paneHeight)
{
    auto pView = std::make_unique<View>(doc, nullptr);
    // Each pane lies 4 pixels inside its cell; the last one 4 pixels before the area's edge.
    const int cell = paneWidth + 4;
    pView->resize(nColumns * cell + 4, pView->CaptionHeight() + 6 + paneHeight + 8);
    return pView;
}

/// The view drawn as it would be on the screen.
inline QImage Grab(QWidget& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline QRgb Rgb(unsigned colorRef)
{
    return ColorRef(colorRef).rgb();
}

/// A width x height picture whose left half is red and right half blue.
inline QString WriteHalvesImage(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    QPainter(&image).fillRect(0, 0, width / 2, height, qRgb(255, 0, 0));
    image.save(path);
    return path;
}
