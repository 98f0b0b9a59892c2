#pragma once
// The transfer syntaxes this system knows, one row each. The pixel module's compression name,
// the transfer-syntax predicates, the codec chosen to decode and to encode, and the writer's
// check of what it can label all read these rows; a new syntax is a new row.
#include <QString>

#include <span>

/// The families of encapsulated pixel data that have a codec; None for native data and for
/// codings no codec here reads.
enum class CodecFamily { None, Jpeg, JpegLs, Jpeg2000, Rle };

struct TransferSyntaxRow
{
    const char* pszUID;
    const char* pszCompression; ///< the pixel module's compression name ("NONE", "JPEG", ...)
    CodecFamily family;
    bool bLossy;
    bool bWritable; ///< the writer and the encoders produce what the syntax names
};

/// Every row, the native syntaxes first.
std::span<const TransferSyntaxRow> TransferSyntaxRows();
/// The row of a UID compared whole, ignoring case; null for an unknown or empty one. The UID
/// is taken as given: callers trim it.
const TransferSyntaxRow* FindTransferSyntax(const QString& strUID);
/// The codec family of a compression name (ignoring case); None for native, unknown and
/// codec-less names.
CodecFamily CodecFamilyOfCompression(const char* pszName);
