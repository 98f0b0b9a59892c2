#pragma once
// What each program says of a syntax file (SyntaxFiles.h) it is asked to open: side by side, so
// that Fremora's message and Tavisco's reason name the same refusals.
#include "SyntaxFiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <fstream>
#include <string>

/// A baseline JPEG of the syntax files' gray ramp, as its one fragment; empty when Qt cannot
/// write one.
inline std::string SyntaxFileJpeg()
{
    QImage image(static_cast<int>(kSyntaxFileSide), static_cast<int>(kSyntaxFileSide), QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.scanLine(y)[x] = static_cast<uchar>((y * image.width() + x) % 251);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", 90))
        return {};
    return bytes.toStdString();
}

struct SyntaxVerdict
{
    const char* name;
    const char* syntax;
    /// Other: a fragment no decoder reads; Deflated: native samples in a data set deflated whole
    enum class Pixels { Native, Jpeg, Other, Deflated } pixels;
    bool bBigEndian;
    const char* fremora; ///< Fremora's message on opening it; null when it opens
    const char* tavisco; ///< Tavisco's reason for skipping it; null when it is filtered
    /// Why Tavisco's filtered output was not saved; null when it was.
    const char* taviscoNotSaved = nullptr;
};

using SyntaxPixels = SyntaxVerdict::Pixels;

// clang-format off
inline constexpr SyntaxVerdict kSyntaxVerdicts[] = {
    {"ExplicitLittle",           "1.2.840.10008.1.2.1",     SyntaxPixels::Native, false, nullptr, nullptr},
    {"ExplicitBig",              "1.2.840.10008.1.2.2",     SyntaxPixels::Native, true,  nullptr, nullptr},
    {"JpegBaseline",             "1.2.840.10008.1.2.4.50",  SyntaxPixels::Jpeg,   false, nullptr, nullptr},
    {"Mpeg2",                    "1.2.840.10008.1.2.4.100", SyntaxPixels::Other,  false,
     "MPEG DICOM files are not supported", "MPEG not supported"},
    {"HtJ2kLossless",            "1.2.840.10008.1.2.4.201", SyntaxPixels::Other,  false,
     "HTJ2K Lossless DICOM files are not supported", "HTJ2K Lossless not supported"},
    {"HtJ2kLosslessRpcl",        "1.2.840.10008.1.2.4.202", SyntaxPixels::Other,  false,
     "HTJ2K Lossless DICOM files are not supported", "HTJ2K Lossless not supported"},
    {"HtJ2k",                    "1.2.840.10008.1.2.4.203", SyntaxPixels::Other,  false,
     "HTJ2K DICOM files are not supported", "HTJ2K not supported"},
    {"EncapsulatedUncompressed", "1.2.840.10008.1.2.1.98",  SyntaxPixels::Other,  false,
     "Encapsulated Uncompressed DICOM files are not supported", "Encapsulated Uncompressed not supported"},
    // The reader does not inflate a data set: named by that coding, never taken for no DICOM file.
    {"Deflated",                 "1.2.840.10008.1.2.1.99",  SyntaxPixels::Deflated, false,
     "Deflated DICOM files are not supported", "Deflated not supported"},
    // A UID nobody knows: native samples are read as such (but no output is labelled with it);
    // fragments are nothing readable.
    {"UnknownNative",            "1.2.840.10008.1.2.4.999", SyntaxPixels::Native, false, nullptr, nullptr,
     "The image could not be encoded for the file's transfer syntax"},
    {"UnknownFragments",         "1.2.840.10008.1.2.4.999", SyntaxPixels::Other,  false,
     "The file is not readable", "unreadable"},
};
// clang-format on

/// SyntaxFileBytes of native samples with the data set after the file meta group as one raw
/// deflate stream (qCompress's zlib stream without its length, two-byte header and check).
inline std::string DeflatedSyntaxFileBytes(const char* syntax)
{
    const std::string meta = FileMeta(syntax);
    const std::string plain = SyntaxFileBytes(syntax, std::string());
    const QByteArray zlib = qCompress(QByteArray::fromStdString(plain.substr(meta.size())), 9);
    return zlib.size() > 10 ? meta + zlib.mid(6, zlib.size() - 10).toStdString() : std::string();
}

/// Writes the verdict's file at path; false when it cannot be written.
inline bool WriteVerdictFile(const SyntaxVerdict& v, const std::string& path)
{
    if (v.pixels == SyntaxPixels::Deflated) {
        const std::string bytes = DeflatedSyntaxFileBytes(v.syntax);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        return !bytes.empty() && static_cast<bool>(out);
    }
    std::string fragment;
    if (v.pixels == SyntaxPixels::Jpeg)
        fragment = SyntaxFileJpeg();
    else if (v.pixels == SyntaxPixels::Other)
        fragment = std::string(kSyntaxFileSide * kSyntaxFileSide, '\x40');
    if (v.pixels == SyntaxPixels::Jpeg && fragment.empty())
        return false;
    return WriteSyntaxFile(path, v.syntax, fragment, v.bBigEndian);
}
