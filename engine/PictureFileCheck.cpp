// A picture file's structure judged before it is decoded: bounded reads of its own size fields
// and block lengths, never trusting one of them further than the file goes.
#include "engine/PictureFileCheck.h"

#include <QFileInfo>
#include <QIODevice>
#include <QImageReader>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const QString kEndsEarly = QStringLiteral("its picture data end early");

/// Up to n bytes of the device from pos; fewer where the file ends.
QByteArray ReadAt(QIODevice& device, qint64 pos, qint64 n)
{
    if (pos < 0 || !device.seek(pos))
        return {};
    return device.read(n);
}

std::uint64_t Le(const QByteArray& b, qsizetype at, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

std::uint64_t Be(const QByteArray& b, qsizetype at, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

/// A BMP whose rows (or, run-length coded, whose coded bytes) reach past the end of the file.
bool BmpEndsEarly(QIODevice& device)
{
    const QByteArray h = ReadAt(device, 0, 54);
    if (h.size() < 26 || !h.startsWith("BM"))
        return false; // no BMP header the check knows: the reader judges
    const std::uint64_t offBits = Le(h, 10, 4);
    const std::uint64_t headerSize = Le(h, 14, 4);
    std::int64_t width = 0, height = 0;
    std::uint64_t bits = 0, compression = 0, imageSize = 0;
    if (headerSize == 12) {
        width = std::int64_t(Le(h, 18, 2));
        height = std::int64_t(Le(h, 20, 2));
        bits = Le(h, 24, 2);
    } else if (headerSize >= 40 && h.size() >= 38) {
        width = std::int32_t(std::uint32_t(Le(h, 18, 4)));
        height = std::int32_t(std::uint32_t(Le(h, 22, 4)));
        bits = Le(h, 28, 2);
        compression = Le(h, 30, 4);
        imageSize = Le(h, 34, 4);
    } else {
        return false;
    }
    if (height < 0)
        height = -height; // rows stored top-down
    if (width <= 0 || height <= 0 || bits == 0 || bits > 64)
        return false;
    std::uint64_t need = 0;
    if (compression == 0 || compression == 3 || compression == 6) {
        // Uncompressed rows, each padded to whole 32-bit words; a last row without its padding
        // still holds every pixel (some writers leave it off, and the reader takes it whole).
        const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
        const std::uint64_t lastRow = (std::uint64_t(width) * bits + 7) / 8;
        need = offBits + stride * (std::uint64_t(height) - 1) + lastRow;
    } else if ((compression == 1 || compression == 2) && imageSize != 0) {
        need = offBits + imageSize;
    } else {
        return false;
    }
    return std::uint64_t(device.size()) < need;
}

/// A GIF whose first image's data blocks run past the end of the file.
bool GifEndsEarly(const QByteArray& d)
{
    const qsizetype n = d.size();
    if (n < 13 || !d.startsWith("GIF8"))
        return false;
    qsizetype pos = 13;
    const auto flags = static_cast<unsigned char>(d[10]);
    if (flags & 0x80)
        pos += 3 * (qsizetype{2} << (flags & 7));
    // Sub-blocks up to their empty terminator; false when the file ends first.
    const auto skipBlocks = [&]() {
        for (;;) {
            if (pos >= n)
                return false;
            const auto length = static_cast<unsigned char>(d[pos++]);
            if (length == 0)
                return true;
            pos += length;
        }
    };
    for (;;) {
        if (pos >= n)
            return true;
        const auto block = static_cast<unsigned char>(d[pos++]);
        if (block == 0x21) { // an extension: its label, then its sub-blocks
            ++pos;
            if (!skipBlocks())
                return true;
        } else if (block == 0x2C) { // the first image: the one the reader decodes
            if (pos + 9 > n)
                return true;
            const auto imageFlags = static_cast<unsigned char>(d[pos + 8]);
            pos += 9;
            if (imageFlags & 0x80)
                pos += 3 * (qsizetype{2} << (imageFlags & 7));
            ++pos; // the LZW minimum code size
            return !skipBlocks();
        } else {
            return false; // the trailer or a block the check does not know: the reader judges
        }
    }
}

/// A JPEG that ends before its End Of Image marker: the markers are walked by their lengths
/// (an embedded thumbnail inside an APPn segment is passed over whole) and the coded data of
/// each scan up to the marker after them.
bool JpegEndsEarly(const QByteArray& d)
{
    const qsizetype n = d.size();
    if (n < 4 || static_cast<unsigned char>(d[0]) != 0xFF || static_cast<unsigned char>(d[1]) != 0xD8)
        return false;
    const auto at = [&d](qsizetype i) { return static_cast<unsigned char>(d[i]); };
    qsizetype pos = 2;
    for (;;) {
        // Bytes between segments are passed over as the decoder passes them.
        while (pos < n && at(pos) != 0xFF)
            ++pos;
        while (pos < n && at(pos) == 0xFF)
            ++pos;
        if (pos >= n)
            return true;
        const unsigned char marker = at(pos++);
        if (marker == 0xD9)
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (pos + 2 > n)
            return true;
        const qsizetype length = qsizetype(Be(d, pos, 2));
        if (length < 2)
            return false;
        if (pos + length > n)
            return true;
        pos += length;
        if (marker != 0xDA)
            continue;
        // Coded data: 0xFF is followed by 0x00 (a stuffed byte), a restart marker, or the
        // marker that ends the scan.
        // A file that ends inside coded data may lack no more than its End Of Image marker
        // (some writers leave it off, and the decoder takes such a file whole): the decoder's
        // own warning of coded data cut short decides then.
        for (;;) {
            const void* pNext = std::memchr(d.constData() + pos, 0xFF, std::size_t(n - pos));
            if (!pNext)
                return false;
            pos = static_cast<const char*>(pNext) - d.constData();
            if (pos + 1 >= n)
                return false;
            const unsigned char next = at(pos + 1);
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                pos += 2;
            else if (next == 0xFF)
                ++pos;
            else
                break;
        }
    }
}

/// What a TIFF's first directory says of its samples: their format (1 unsigned, 2 signed, 3
/// floating point) and how many a pixel has; the TIFF defaults (1, 1) for what it does not say
/// or when the directory cannot be read.
struct TiffSamples
{
    std::uint64_t nFormat = 1;
    std::uint64_t nPerPixel = 1;
};

TiffSamples ReadTiffSamples(QIODevice& device)
{
    TiffSamples samples;
    const QByteArray h = ReadAt(device, 0, 16);
    if (h.size() < 8)
        return samples;
    const bool bLittle = h.startsWith("II");
    if (!bLittle && !h.startsWith("MM"))
        return samples;
    const auto get = [bLittle](const QByteArray& b, qsizetype at, int n) {
        return bLittle ? Le(b, at, n) : Be(b, at, n);
    };
    const std::uint64_t magic = get(h, 2, 2);
    const bool bBig = magic == 43;
    if (magic != 42 && !(bBig && h.size() >= 16))
        return samples;
    const std::uint64_t ifd = bBig ? get(h, 8, 8) : get(h, 4, 4);
    if (ifd > std::uint64_t(device.size()))
        return samples;
    const int countSize = bBig ? 8 : 2;
    const int entrySize = bBig ? 20 : 12;
    const int valueSize = bBig ? 8 : 4;
    const QByteArray c = ReadAt(device, qint64(ifd), countSize);
    if (c.size() < countSize)
        return samples;
    // A directory lists a few dozen tags; a count beyond this is no directory to trust.
    const std::uint64_t count = get(c, 0, countSize);
    if (count == 0 || count > 4096)
        return samples;
    const QByteArray entries = ReadAt(device, qint64(ifd) + countSize, qint64(count) * entrySize);
    for (qsizetype e = 0; e + entrySize <= entries.size(); e += entrySize) {
        const std::uint64_t tag = get(entries, e, 2);
        if ((tag != 277 && tag != 339) || get(entries, e + 2, 2) != 3)
            continue;
        const std::uint64_t values = get(entries, e + 4, bBig ? 8 : 4);
        if (values == 0)
            continue;
        const qsizetype valueAt = e + 4 + (bBig ? 8 : 4);
        // The values are in the entry when they fit, else where it points; every sample of a
        // picture the reader takes has the same format, so the first one tells.
        std::uint64_t value = 0;
        if (values * 2 <= std::uint64_t(valueSize)) {
            value = get(entries, valueAt, 2);
        } else {
            const QByteArray first = ReadAt(device, qint64(get(entries, valueAt, valueSize)), 2);
            if (first.size() < 2)
                continue;
            value = get(first, 0, 2);
        }
        (tag == 277 ? samples.nPerPixel : samples.nFormat) = value;
    }
    return samples;
}

// The decoders speak through Qt's messages only: one handler, put in front of whatever handled
// them before, notes theirs on the thread that reads.
thread_local bool t_bWatching = false;
thread_local bool t_bEndedEarly = false;
// Read by any thread's messages, set once the handler is in: atomic.
std::atomic<QtMessageHandler> g_previousHandler{nullptr};

void WatchDecoderMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (t_bWatching && type == QtWarningMsg && text.contains(QLatin1String("premature end"), Qt::CaseInsensitive)) {
        t_bEndedEarly = true;
        return; // the refusal says it
    }
    if (const QtMessageHandler previous = g_previousHandler.load()) {
        previous(type, context, text);
    } else {
        const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
        std::fprintf(stderr, "%s\n", line.constData());
    }
}

} // namespace

QString PictureEndsEarlyReason()
{
    return kEndsEarly;
}

CPictureReadWatch::CPictureReadWatch()
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousHandler.store(qInstallMessageHandler(WatchDecoderMessages)); });
    t_bWatching = true;
    t_bEndedEarly = false;
}

CPictureReadWatch::~CPictureReadWatch()
{
    t_bWatching = false;
}

bool CPictureReadWatch::EndedEarly() const
{
    return t_bEndedEarly;
}

QString PictureFileRefusal(QIODevice& device, const QByteArray& bytes, const QByteArray& format)
{
    // A file whose header gives no size was not read whole by the caller; the coded blocks of a
    // small one are still walked.
    constexpr qint64 kWalkedFileSize = qint64{64} << 20;
    const QByteArray whole = bytes.isEmpty() && (format == "gif" || format == "jpeg")
                                     && device.size() <= kWalkedFileSize
                                 ? ReadAt(device, 0, device.size())
                                 : bytes;
    if (format == "bmp" && BmpEndsEarly(device))
        return kEndsEarly;
    if (format == "gif" && GifEndsEarly(whole))
        return kEndsEarly;
    if (format == "jpeg" && JpegEndsEarly(whole))
        return kEndsEarly;
    if (format == "tiff") {
        // The reader takes signed samples as unsigned ones (-1 as 65535). Floating-point colour
        // it reads as such; floating-point gray it cannot read at all.
        const TiffSamples samples = ReadTiffSamples(device);
        if (samples.nFormat == 2)
            return QStringLiteral("its samples are signed, which the program does not read");
        if (samples.nFormat == 3 && samples.nPerPixel < 3)
            return QStringLiteral("its gray samples are floating point, which the program does not read");
    }
    return {};
}

QByteArray ReadableFormatOfName(const QString& strPath)
{
    QByteArray suffix = QFileInfo(strPath).suffix().toLower().toLatin1();
    if (suffix == "jpg")
        suffix = "jpeg";
    else if (suffix == "tif")
        suffix = "tiff";
    return !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}
