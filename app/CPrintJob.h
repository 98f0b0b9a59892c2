#pragma once
// Printing the current image on a desktop printer: one image on one page, fitted into the
// printable area with its aspect ratio kept and centred. The geometry is computed from a few
// device metrics, so it can be checked without a printer.
#include "platform/WinTypes.h"

#include <QImage>
#include <QString>

#include <functional>

class CFremoraDoc;
class MCBitmap;
class QPainter;
class QPrinter;
class QWidget;

/// What the geometry reads of a printer: its resolution, the size of the area it can paint (the
/// painter's origin is that area's top-left corner) and where that area lies on the paper.
struct PrinterMetrics
{
    int nLogPixelsX = 0;      ///< dots per inch across
    int nLogPixelsY = 0;      ///< dots per inch down
    int nHorzRes = 0;         ///< width of the paintable area, dots
    int nVertRes = 0;         ///< height of the paintable area, dots
    int nPhysicalOffsetX = 0; ///< paper edge to the paintable area, dots across
    int nPhysicalOffsetY = 0; ///< paper edge to the paintable area, dots down
};

/// The metrics of a printer as it paints with its margins (not full page): its resolution, and
/// its page rectangle within its paper rectangle.
PrinterMetrics GetPrinterMetrics(const QPrinter& printer);

/// Page and printable area of a printer in millimetres, each value rounded to the nearest mm.
/// The page is the paintable area's size (0, 0, width, height); the margins are the physical
/// offsets when those reach 6 mm and 5 mm otherwise, the same on both sides. A metrics record
/// without a resolution gives two empty rectangles.
void GetPrintableAreaMM(const PrinterMetrics& metrics, RECT* pPageMM, RECT* pPrintableMM);

/// The rectangle, in dots of a device of nDpiX x nDpiY, into which a bitmap of nWidth x nHeight
/// is drawn: the printable area (mm) turned into dots, the bitmap scaled to fit it with its
/// aspect ratio kept and centred, at least one dot each way however thin it is. Empty for an
/// empty bitmap, a device without a resolution or a page without room inside its margins.
RECT GetBitmapDestination(const RECT& rcPrintableMM, int nDpiX, int nDpiY, int nWidth, int nHeight);

/// The pixels of a packed DIB (8-bit with its colour table, 24- or 32-bit, rows either way up)
/// as an image; a null image when the bitmap holds no DIB of those kinds or is shorter than its
/// header says.
QImage DibToImage(MCBitmap& bitmap);

/// One print of one bitmap.
class CPrintJob
{
public:
    /// Called before each band of rows is drawn with the band's number (from 0); false cancels
    /// the print. May be called on any thread Print runs on.
    using BandProgress = std::function<bool(int nBand)>;
    /// How a drawing ended.
    enum class DrawEnd {
        Drawn,
        NoRoom,    ///< nothing to draw, or no resolution or room on the page: nothing drawn
        Cancelled, ///< the progress said stop: drawn in part
    };

    /// Keeps a copy of the bitmap's pixels.
    explicit CPrintJob(MCBitmap& bitmap);
    /// Prints the picture as it is (shared, not copied).
    explicit CPrintJob(const QImage& image);

    /// False when the bitmap gave nothing to print.
    bool HasImage() const { return !m_image.isNull(); }
    /// The bands of rows the image is drawn in (about four million pixels each); 0 without an
    /// image.
    int BandCount() const;

    /// Draws the bitmap fitted into the printable area of printer (the printer whose margins
    /// count), in dots of the painter's device, without smoothing, band by band with progress
    /// asked before each. However thin the image, it covers at least one dot each way.
    DrawEnd DrawBitmap(QPainter& painter, const PrinterMetrics& printer, const BandProgress& progress = {});
    /// Prints the bitmap on one page of a job named after the program. False, with nothing
    /// claimed printed, when there is nothing to print, the job cannot be started, drawn or
    /// finished, or progress cancelled it (the printer then drops the job). To a PDF file, every
    /// write is checked: a file that cannot be written (a missing folder, a full disk) fails
    /// with its reason, and a file made for the print is removed again. May run on a worker
    /// thread while the printer is not used elsewhere.
    bool Print(QPrinter& printer, const BandProgress& progress = {});
    /// Why the last Print failed, naming the file or the printer; empty after a success or a
    /// cancel.
    const QString& FailureReason() const { return m_strFailure; }
    /// Whether the last Print was cancelled by its progress.
    bool WasCancelled() const { return m_bCancelled; }

    RECT m_rcPageMM;      ///< page of the last drawing, mm
    RECT m_rcPrintableMM; ///< printable area of the last drawing, mm

private:
    QImage m_image;
    QString m_strFailure;
    bool m_bCancelled = false;
};

/// The Print command: the current image of doc's DICOM source as the window shows it, the print
/// dialog for printer (kept by the caller from one print to the next) and one page. Nothing
/// happens without a printable image or when the dialog is cancelled. With pParent the page is
/// made on a worker thread under a progress dialog with Cancel (a cancelled print sends
/// nothing and says nothing); a print that fails says so, with the file or printer and why.
void PrintCurrentImage(const CFremoraDoc& doc, QPrinter& printer, QWidget* pParent);
