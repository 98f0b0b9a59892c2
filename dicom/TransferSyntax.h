#pragma once
// The transfer syntaxes this system knows, one row each. The encoding flags of a data set, the
// pixel module's compression name, the transfer-syntax predicates, the codec chosen to decode
// and to encode, the writer's check of what it can label and the syntax a network peer
// accepted all read these rows; a new syntax is a new row.
#include <QString>

#include <span>
#include <string_view>

/// The families of encapsulated pixel data that have a codec; None for native data and for
/// codings no codec here reads (the video and high-throughput JPEG 2000 syntaxes, and frames
/// kept uncompressed in fragments): the table knows those by name so that they are refused as
/// what they are, never read as native samples.
enum class CodecFamily { None, Jpeg, JpegLs, Jpeg2000, Rle };

/// How a syntax encodes the data set after the file meta group, and its pixel data.
struct TransferSyntaxEncoding
{
    bool bExplicitVR;
    bool bLittleEndian;
    bool bDeflated;     ///< the data set is one deflated stream
    bool bEncapsulated; ///< pixel data are fragments in items, of undefined length
};

struct TransferSyntaxRow
{
    const char* pszUID;
    TransferSyntaxEncoding encoding;
    const char* pszCompression; ///< the pixel module's compression name ("NONE", "JPEG", ...)
    CodecFamily family;
    bool bLossy;
    bool bWritable;         ///< the writer and the encoders produce what the syntax names
    const char* pszKeyword; ///< the standard's keyword of the syntax ("ExplicitVRLittleEndian", ...)
};

namespace transfer_syntax {

using F = CodecFamily;
inline constexpr TransferSyntaxEncoding kImplicitLittle{false, true, false, false};
inline constexpr TransferSyntaxEncoding kExplicitLittle{true, true, false, false};
inline constexpr TransferSyntaxEncoding kExplicitBig{true, false, false, false};
inline constexpr TransferSyntaxEncoding kDeflated{true, true, true, false};
inline constexpr TransferSyntaxEncoding kEncapsulated{true, true, false, true};

// clang-format off
inline constexpr TransferSyntaxRow kRows[] = {
    // UID                       encoding          compression          family       lossy  writable  keyword
    {"1.2.840.10008.1.2",       kImplicitLittle, "NONE",              F::None,     false, true,  "ImplicitVRLittleEndian"},
    {"1.2.840.10008.1.2.1",     kExplicitLittle, "NONE",              F::None,     false, true,  "ExplicitVRLittleEndian"},
    {"1.2.840.10008.1.2.1.99",  kDeflated,       "NONE",              F::None,     false, false, "DeflatedExplicitVRLittleEndian"},
    {"1.2.840.10008.1.2.2",     kExplicitBig,    "NONE",              F::None,     false, true,  "ExplicitVRBigEndian"},
    {"1.2.840.10008.1.20",      kImplicitLittle, "NONE",              F::None,     false, true,  "Papyrus3ImplicitVRLittleEndian"},
    {"1.2.840.10008.1.2.4.50",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  true,  "JPEGBaseline8Bit"},
    {"1.2.840.10008.1.2.4.51",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  true,  "JPEGExtended12Bit"},
    {"1.2.840.10008.1.2.4.52",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGExtended35"},
    {"1.2.840.10008.1.2.4.53",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGSpectralSelectionNonHierarchical68"},
    {"1.2.840.10008.1.2.4.54",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGSpectralSelectionNonHierarchical79"},
    {"1.2.840.10008.1.2.4.55",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGFullProgressionNonHierarchical1012"},
    {"1.2.840.10008.1.2.4.56",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGFullProgressionNonHierarchical1113"},
    {"1.2.840.10008.1.2.4.60",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGExtendedHierarchical1719"},
    {"1.2.840.10008.1.2.4.61",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGSpectralSelectionHierarchical2022"},
    {"1.2.840.10008.1.2.4.62",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGSpectralSelectionHierarchical2123"},
    {"1.2.840.10008.1.2.4.63",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGFullProgressionHierarchical2426"},
    {"1.2.840.10008.1.2.4.64",  kEncapsulated,   "JPEG",              F::Jpeg,     true,  false, "JPEGFullProgressionHierarchical2527"},
    {"1.2.840.10008.1.2.4.57",  kEncapsulated,   "JPEG Lossless",     F::Jpeg,     false, true,  "JPEGLossless"},
    {"1.2.840.10008.1.2.4.58",  kEncapsulated,   "JPEG Lossless",     F::Jpeg,     false, false, "JPEGLosslessNonHierarchical15"},
    {"1.2.840.10008.1.2.4.59",  kEncapsulated,   "JPEG Lossless",     F::Jpeg,     false, false, "JPEGExtendedHierarchical1618"},
    {"1.2.840.10008.1.2.4.65",  kEncapsulated,   "JPEG Lossless",     F::Jpeg,     false, false, "JPEGLosslessHierarchical28"},
    {"1.2.840.10008.1.2.4.66",  kEncapsulated,   "JPEG Lossless",     F::Jpeg,     false, false, "JPEGLosslessHierarchical29"},
    {"1.2.840.10008.1.2.4.70",  kEncapsulated,   "JPEG Lossless",     F::Jpeg,     false, true,  "JPEGLosslessSV1"},
    {"1.2.840.10008.1.2.4.80",  kEncapsulated,   "JPEG-LS Lossless",  F::JpegLs,   false, true,  "JPEGLSLossless"},
    {"1.2.840.10008.1.2.4.81",  kEncapsulated,   "JPEG-LS Lossy",     F::JpegLs,   true,  true,  "JPEGLSNearLossless"},
    {"1.2.840.10008.1.2.4.90",  kEncapsulated,   "JPEG2000 Lossless", F::Jpeg2000, false, true,  "JPEG2000Lossless"},
    {"1.2.840.10008.1.2.4.91",  kEncapsulated,   "JPEG2000 Lossy",    F::Jpeg2000, true,  true,  "JPEG2000"},
    {"1.2.840.10008.1.2.4.201", kEncapsulated,   "HTJ2K Lossless",    F::None,     false, false, "HTJ2KLossless"},
    {"1.2.840.10008.1.2.4.202", kEncapsulated,   "HTJ2K Lossless",    F::None,     false, false, "HTJ2KLosslessRPCL"},
    {"1.2.840.10008.1.2.4.203", kEncapsulated,   "HTJ2K",             F::None,     true,  false, "HTJ2K"},
    {"1.2.840.10008.1.2.5",     kEncapsulated,   "RLE",               F::Rle,      false, true,  "RLELossless"},
    {"1.2.840.10008.1.2.4.100", kEncapsulated,   "MPEG",              F::None,     true,  false, "MPEG2MPML"},
    {"1.2.840.10008.1.2.4.101", kEncapsulated,   "MPEG",              F::None,     true,  false, "MPEG2MPHL"},
    {"1.2.840.10008.1.2.4.102", kEncapsulated,   "MPEG",              F::None,     true,  false, "MPEG4HP41"},
    {"1.2.840.10008.1.2.1.98",  kEncapsulated,   "Encapsulated Uncompressed", F::None, false, false, "EncapsulatedUncompressedExplicitVRLittleEndian"},
};
// clang-format on

} // namespace transfer_syntax

/// Every row, the native syntaxes first.
std::span<const TransferSyntaxRow> TransferSyntaxRows();
/// The row of a UID compared whole, ignoring case; null for an unknown or empty one. The UID
/// is taken as given: callers trim it.
const TransferSyntaxRow* FindTransferSyntax(const QString& strUID);
/// The codec family of a compression name (ignoring case); None for native, unknown and
/// codec-less names.
CodecFamily CodecFamilyOfCompression(const char* pszName);

/// What the programs call a syntax's coding when they refuse it: its compression name, or
/// "Deflated" for a data set deflated whole (whose pixel data are native).
inline const char* RefusedCodingName(const TransferSyntaxRow& row)
{
    return row.encoding.bDeflated ? "Deflated" : row.pszCompression;
}

/// The UID of the syntax with this keyword, looked up while compiling: a keyword no row has
/// does not compile. For the syntaxes the system writes or proposes by name.
consteval const char* TransferSyntaxUID(std::string_view keyword)
{
    for (const TransferSyntaxRow& row : transfer_syntax::kRows)
        if (keyword == row.pszKeyword)
            return row.pszUID;
    throw "no transfer syntax has this keyword";
}
