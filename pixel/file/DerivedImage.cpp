#include "pixel/file/DerivedImage.h"

#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/ImageBlock.h"
#include "pixel/image/MCImage.h"

#include <QByteArray>

#include <memory>
#include <new>
#include <vector>

using namespace dicomtag;

namespace {

/// Replaces or adds an element holding the given value bytes; false when it cannot be stored.
bool SetValue(CDicomFile& file, DicomTagKey key, const QByteArray& value, const char* pszVR)
{
    CDicomTag tag(key);
    if (!tag.SetValue(value.constData(), static_cast<DWORD>(value.size())))
        return false;
    if (pszVR)
        tag.SetVR(QString::fromLatin1(pszVR));
    tag.PadToEven();
    return file.SetTag(&tag);
}

bool SetUS(CDicomFile& file, DicomTagKey key, WORD wValue)
{
    const char bytes[2] = {static_cast<char>(wValue & 0xFF), static_cast<char>(wValue >> 8)};
    return SetValue(file, key, QByteArray(bytes, 2), "US");
}

void Remove(CDicomFile& file, DicomTagKey key)
{
    const std::ptrdiff_t index = file.FindTagIndex(key);
    if (index >= 0)
        file.DeleteTagAt(static_cast<std::size_t>(index));
}

/// The pixel module of a palette colour data set turned into that of 8-bit RGB.
bool MakeRGB(CDicomFile& file)
{
    static constexpr DicomTagKey kPaletteElements[] = {
        kRedPaletteColorLookupTableDescriptor,
        kGreenPaletteColorLookupTableDescriptor,
        kBluePaletteColorLookupTableDescriptor,
        kAlphaPaletteColorLookupTableDescriptor,
        kPaletteColorLookupTableUID,
        kRedPaletteColorLookupTableData,
        kGreenPaletteColorLookupTableData,
        kBluePaletteColorLookupTableData,
        kAlphaPaletteColorLookupTableData,
        kLargeRedPaletteColorLookupTableData,
        kLargeGreenPaletteColorLookupTableData,
        kLargeBluePaletteColorLookupTableData,
        kLargePaletteColorLookupTableUID,
        kLargeRedPaletteColorLookupTableDescriptor,
        kLargeGreenPaletteColorLookupTableDescriptor,
        kLargeBluePaletteColorLookupTableDescriptor,
        kSegmentedRedPaletteColorLookupTableData,
        kSegmentedGreenPaletteColorLookupTableData,
        kSegmentedBluePaletteColorLookupTableData,
        // Index values, not colours.
        kSmallestImagePixelValue,
        kLargestImagePixelValue,
        kSmallestPixelValueInSeries,
        kLargestPixelValueInSeries,
    };
    for (DicomTagKey key : kPaletteElements)
        Remove(file, key);
    return SetValue(file, kPhotometricInterpretation, QByteArray("RGB "), "CS") && SetUS(file, kSamplesPerPixel, 3)
           && file.SetPlanarConfiguration(0) && SetUS(file, kBitsAllocated, 8) && SetUS(file, kBitsStored, 8)
           && SetUS(file, kHighBit, 7) && SetUS(file, kPixelRepresentation, 0);
}

bool IsColourPicture(const MCImage* pFrame)
{
    const MCIMAGEHEADER* pHeader = pFrame->Header();
    return pHeader->Bits() == 24 || (pHeader->Bits() == 32 && !IsGray32Image(*pHeader));
}

/// DERIVED as the first value of one Frame Type element, its later values kept.
bool MakeFrameTypeDerived(CDicomTag& tag)
{
    const std::string_view bytes = tag.m_Data.Bytes();
    QByteArray value(bytes.data(), static_cast<qsizetype>(bytes.size()));
    while (value.endsWith(' ') || value.endsWith('\0'))
        value.chop(1);
    const qsizetype end = value.indexOf('\\');
    const QByteArray derived = QByteArray("DERIVED") + (end >= 0 ? value.mid(end) : QByteArray("\\SECONDARY"));
    if (!tag.SetValue(derived.constData(), static_cast<DWORD>(derived.size())))
        return false;
    tag.PadToEven();
    return true;
}

/// Every Frame Type in the tree below pTag (the functional groups of an enhanced image hold
/// one per frame, or one shared by all) takes DERIVED as its first value.
bool MarkFrameTypesBelow(CDicomTag* pTag)
{
    if (!pTag)
        return true;
    if (pTag->Key() == kFrameType && pTag->m_arrChildren.empty() && !MakeFrameTypeDerived(*pTag))
        return false;
    for (CDicomTag* pChild : pTag->m_arrChildren)
        if (!MarkFrameTypesBelow(pChild))
            return false;
    return true;
}

bool MarkFrameTypesDerived(CDicomFile& file)
{
    for (CDicomTag* pTag : file)
        if (pTag && pTag->m_wGroup != 0x7FE0 && !MarkFrameTypesBelow(pTag))
            return false;
    return true;
}

/// Whether the file has a file meta group: a Part 10 file (preamble), or a data set that holds
/// elements of that group. Asked before the pixel data are encoded, which labels the transfer
/// syntax in that group.
bool HasMetaGroup(const CDicomFile& file)
{
    if (file.m_bHasPreamble)
        return true;
    for (const CDicomTag* pTag : file)
        if (pTag && pTag->m_wGroup == 0x0002)
            return true;
    return false;
}

/// A new SOP Instance UID in the data set and, with bMetaGroup, in the file meta group too;
/// DERIVED as the first value of Image Type.
bool MakeNewInstance(CDicomFile& file, bool bMetaGroup)
{
    char uid[kUIDBufferSize] = {};
    CreateDicomUID(uid, QString());
    if (uid[0] == '\0' || !SetValue(file, kSOPInstanceUID, QByteArray(uid), "UI"))
        return false;
    if (bMetaGroup && !SetValue(file, kMediaStorageSOPInstanceUID, QByteArray(uid), "UI"))
        return false;
    QByteArray imageType("DERIVED\\SECONDARY");
    if (const CDicomTag* pImageType = file.FindTag(kImageType)) {
        const std::string_view bytes = pImageType->m_Data.Bytes();
        QByteArray value(bytes.data(), static_cast<qsizetype>(bytes.size()));
        while (value.endsWith(' ') || value.endsWith('\0'))
            value.chop(1);
        if (!value.isEmpty()) {
            // The later values (PRIMARY or SECONDARY, and what follows) stay as the source has them.
            const qsizetype end = value.indexOf('\\');
            imageType = QByteArray("DERIVED") + (end >= 0 ? value.mid(end) : QByteArray());
        }
    }
    return SetValue(file, kImageType, imageType, "CS") && MarkFrameTypesDerived(file);
}

} // namespace

bool EncodeDerivedImage(CDicomFile& file, MCImage* pFrame)
{
    std::vector<MCImage*> frames{pFrame};
    return EncodeDerivedFrames(file, frames);
}

bool EncodeDerivedFrames(CDicomFile& file, std::vector<MCImage*>& arrFrames)
{
    if (arrFrames.empty() || arrFrames.size() > 0x7FFFFFFF)
        return false;
    for (const MCImage* pFrame : arrFrames)
        if (!pFrame || !pFrame->m_pData || !pFrame->Header())
            return false;
    if (file.IsPaletteColor() && IsColourPicture(arrFrames.front()) && !MakeRGB(file))
        return false;
    const bool bMetaGroup = HasMetaGroup(file);
    // The new instance holds exactly these frames: a Number of Frames whose own value says
    // otherwise (one met after the source's pixel data, which the source's frames were never
    // split by, or one that is no count at all, such as 0 or text) says so no more; a data set of
    // several frames always says how many.
    const auto count = static_cast<UINT>(arrFrames.size());
    const CDicomTag* pCount = file.FindTag(kNumberOfFrames);
    if ((pCount && (file.m_nFrames != count || pCount->GetInt() != static_cast<int>(count))) || count > 1)
        file.SetNumberOfFrames(count);
    return file.EncodePixelData(arrFrames) && MakeNewInstance(file, bMetaGroup);
}

bool CopySourcePixelData(CDicomFile& file, const CDicomFile& source)
{
    const CDicomTag* pSource = source.FindTag(kPixelData);
    if (!pSource)
        return false;
    std::unique_ptr<CDicomTag7FE0> pixels(new (std::nothrow) CDicomTag7FE0);
    if (!pixels || !pixels->CopyFrom(pSource) || !file.PutTag(pixels.get()))
        return false;
    pixels.release(); // the data set's now
    return true;
}
