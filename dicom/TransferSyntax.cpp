#include "dicom/TransferSyntax.h"

#include "dicom/DicomCharset.h"

namespace {

using transfer_syntax::kRows;

// What the rows promise each other, checked while compiling so that a new row cannot break it:
// a codec reads only encapsulated fragments, and encapsulated pixel data are read and written
// in explicit VR little endian only.
constexpr bool RowsAreConsistent()
{
    for (const TransferSyntaxRow& row : kRows) {
        const TransferSyntaxEncoding& e = row.encoding;
        if (row.family != CodecFamily::None && !e.bEncapsulated)
            return false;
        if (e.bEncapsulated && (!e.bExplicitVR || !e.bLittleEndian || e.bDeflated))
            return false;
        if (row.bWritable && e.bDeflated)
            return false;
    }
    return true;
}
static_assert(RowsAreConsistent());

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
