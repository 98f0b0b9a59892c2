#include "dicom/TransferSyntax.h"

#include "dicom/DicomCharset.h"

namespace {

using F = CodecFamily;

// clang-format off
constexpr TransferSyntaxRow kRows[] = {
    // UID                        compression          family        lossy  writable
    {"1.2.840.10008.1.2",        "NONE",              F::None,      false, true},
    {"1.2.840.10008.1.2.1",      "NONE",              F::None,      false, true},
    {"1.2.840.10008.1.2.1.99",   "NONE",              F::None,      false, false}, // deflated
    {"1.2.840.10008.1.2.2",      "NONE",              F::None,      false, true},
    {"1.2.840.10008.1.20",       "NONE",              F::None,      false, true},
    {"1.2.840.10008.1.2.4.50",   "JPEG",              F::Jpeg,      true,  true},
    {"1.2.840.10008.1.2.4.51",   "JPEG",              F::Jpeg,      true,  true},
    {"1.2.840.10008.1.2.4.52",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.53",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.54",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.55",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.56",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.60",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.61",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.62",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.63",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.64",   "JPEG",              F::Jpeg,      true,  false},
    {"1.2.840.10008.1.2.4.57",   "JPEG Lossless",     F::Jpeg,      false, true},
    {"1.2.840.10008.1.2.4.58",   "JPEG Lossless",     F::Jpeg,      false, false},
    {"1.2.840.10008.1.2.4.59",   "JPEG Lossless",     F::Jpeg,      false, false},
    {"1.2.840.10008.1.2.4.65",   "JPEG Lossless",     F::Jpeg,      false, false},
    {"1.2.840.10008.1.2.4.66",   "JPEG Lossless",     F::Jpeg,      false, false},
    {"1.2.840.10008.1.2.4.70",   "JPEG Lossless",     F::Jpeg,      false, true},
    {"1.2.840.10008.1.2.4.80",   "JPEG-LS Lossless",  F::JpegLs,    false, true},
    {"1.2.840.10008.1.2.4.81",   "JPEG-LS Lossy",     F::JpegLs,    true,  true},
    {"1.2.840.10008.1.2.4.90",   "JPEG2000 Lossless", F::Jpeg2000,  false, true},
    {"1.2.840.10008.1.2.4.91",   "JPEG2000 Lossy",    F::Jpeg2000,  true,  true},
    {"1.2.840.10008.1.2.5",      "RLE",               F::Rle,       false, true},
    {"1.2.840.10008.1.2.4.100",  "MPEG",              F::None,      true,  false},
    {"1.2.840.10008.1.2.4.101",  "MPEG",              F::None,      true,  false},
    {"1.2.840.10008.1.2.4.102",  "MPEG",              F::None,      true,  false},
};
// clang-format on

} // namespace

std::span<const TransferSyntaxRow> TransferSyntaxRows()
{
    return kRows;
}

const TransferSyntaxRow* FindTransferSyntax(const QString& strUID)
{
    for (const TransferSyntaxRow& row : kRows)
        if (SameName(strUID, row.pszUID))
            return &row;
    return nullptr;
}

CodecFamily CodecFamilyOfCompression(const char* pszName)
{
    for (const TransferSyntaxRow& row : kRows)
        if (SameName(pszName, row.pszCompression))
            return row.family;
    return CodecFamily::None;
}
