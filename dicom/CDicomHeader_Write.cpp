// Writing a data set as a Part 10 file or a bare data set, the file meta group of new data
// sets, and moving value lengths between the 16-bit and the 32-bit field when a data set is
// written in another VR encoding than it was read in.
#include "dicom/CDicomHeader.h"

#include "dicom/ByteSwap.h"
#include "dicom/CDicom.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomTags.h"
#include "dicom/ElementKinds.h"
#include "platform/MallocPtr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

using namespace dicomtag;
using namespace dicomwalk;

namespace {

constexpr WORD kMetaGroup = 0x0002;

using MallocBytes = CMallocPtr<BYTE>;

/// The VR an element is written with: its own or guessed one, else a new guess.
QString WrittenVR(CDicomTag* tag)
{
    const QString& vr = tag->m_VR.Effective();
    return vr.isEmpty() ? tag->GetVR() : vr;
}

bool PutBytes(std::FILE* stream, const void* data, std::size_t length)
{
    return length == 0 || std::fwrite(data, 1, length, stream) == length;
}

bool PutWord(std::FILE* stream, WORD value, bool littleEndian)
{
    const BYTE bytes[2] = {static_cast<BYTE>(littleEndian ? value : value >> 8),
                           static_cast<BYTE>(littleEndian ? value >> 8 : value)};
    return PutBytes(stream, bytes, 2);
}

bool PutDword(std::FILE* stream, DWORD value, bool littleEndian)
{
    BYTE bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[littleEndian ? i : 3 - i] = static_cast<BYTE>(value >> (8 * i));
    return PutBytes(stream, bytes, 4);
}

/// The two characters of a VR code; a shorter text is filled with zero bytes.
bool PutVRCode(std::FILE* stream, const QString& vr)
{
    const char code[2] = {vr.size() > 0 ? vr[0].toLatin1() : '\0', vr.size() > 1 ? vr[1].toLatin1() : '\0'};
    return PutBytes(stream, code, 2);
}

bool PutTagNumber(std::FILE* stream, WORD group, WORD element, bool littleEndian)
{
    return PutWord(stream, group, littleEndian) && PutWord(stream, element, littleEndian);
}

bool PutTagNumber(std::FILE* stream, DicomTagKey key, bool littleEndian)
{
    return PutTagNumber(stream, key.group, key.element, littleEndian);
}

} // namespace

bool CDicomHeader::WriteStream(std::FILE* pStream)
{
    if (!pStream)
        return false;
    UpdateTransferSyntaxFlags();
    if (m_bParsedImplicit && m_bExplicitVR)
        ConvertLengthsToExplicit(*this);
    else if (!m_bParsedImplicit && !m_bExplicitVR)
        ConvertLengthsToImplicit(*this);
    // Values stored at even length after odd lengths in the file leave the defined lengths
    // around them short; they must count what is written, or no reader can follow the file.
    std::vector<WORD> groupsWithLength;
    for (CDicomTag* tag : *this) {
        if (tag && !tag->m_arrChildren.empty() && !IsPixelData(tag))
            GetNestedEncodedLength(tag);
        if (tag && tag->m_wElement == 0x0000)
            groupsWithLength.push_back(tag->m_wGroup);
    }
    for (WORD group : groupsWithLength)
        UpdateGroupLength(group);

    if (m_bHasPreamble && !(PutBytes(pStream, m_abPreamble, sizeof m_abPreamble) && PutBytes(pStream, "DICM", 4)))
        return false;

    // Command and reserved groups come before the file meta group, in the data set's encoding.
    std::size_t index = 0;
    for (; index < size(); ++index) {
        CDicomTag* tag = (*this)[index];
        if (!tag)
            continue;
        if (tag->m_wGroup > 0x0001)
            break;
        if (tag->m_wElement == 0x0000 && !m_bGroupLengths)
            continue;
        if (!WriteElement(pStream, tag))
            return false;
    }
    if (!WriteFileMetaGroup(pStream))
        return false;
    for (; index < size(); ++index) {
        CDicomTag* tag = (*this)[index];
        if (!tag || tag->m_wGroup <= kMetaGroup)
            continue;
        if (tag->m_wElement == 0x0000 && !m_bGroupLengths)
            continue;
        if (!WriteElement(pStream, tag))
            return false;
    }
    // Bytes still in the stream's buffer have not reached the file yet.
    return std::fflush(pStream) == 0 && !std::ferror(pStream);
}

bool CDicomHeader::WriteFileMetaGroup(std::FILE* pStream)
{
    const bool explicitVR = m_bExplicitVR;
    const bool littleEndian = m_bLittleEndian;
    m_bExplicitVR = true;
    m_bLittleEndian = true;
    bool written = true;
    for (CDicomTag* tag : *this) {
        if (!tag || tag->m_wGroup < kMetaGroup)
            continue;
        if (tag->m_wGroup > kMetaGroup)
            break;
        if (!WriteElement(pStream, tag)) {
            written = false;
            break;
        }
    }
    m_bExplicitVR = explicitVR;
    m_bLittleEndian = littleEndian;
    return written;
}

bool CDicomHeader::IsSequenceLike(CDicomTag* pTag)
{
    const bool undefined = IsUndefined(pTag);
    if (undefined && pTag->m_VR.Effective().isEmpty())
        pTag->SetVR(QStringLiteral("SQ"));
    const QString vr = WrittenVR(pTag);
    return vr == QLatin1String("SQ")
           || (undefined && (!m_bExplicitVR || vr == QLatin1String("UN") || vr == QLatin1String("OB")));
}

bool CDicomHeader::WriteElement(std::FILE* pStream, CDicomTag* pTag)
{
    if (!pTag)
        return true;
    if (IsPixelData(pTag) && !pTag->m_arrChildren.empty())
        return WriteEncapsulatedPixelData(pStream, pTag);
    if (IsSequenceLike(pTag))
        return WriteSequence(pStream, pTag);
    if (!WriteTagNumber(pStream, pTag))
        return false;
    // Native pixel data made or read into frames holds no value of its own. Frames under a
    // syntax that encapsulates its pixel data are not written as samples: the element then has
    // no value to write, and the write fails rather than mislabel them.
    auto* pixels = dynamic_cast<CDicomTag7FE0*>(pTag);
    if (pixels && IsPixelData(pTag) && !pTag->m_pParent && !pTag->m_Data.m_pData && !IsEncapsulatedSyntax())
        return WriteNativePixelData(pStream, pixels);
    return WriteVRAndLength(pStream, pTag, pTag->m_Data.LengthInUse()) && WriteValue(pStream, pTag);
}

bool CDicomHeader::WriteNativePixelData(std::FILE* pStream, CDicomTag7FE0* pPixels)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pPixels->m_arrFrames.size(); ++i)
        if (i < pPixels->m_arrFrameSizes.size() && pPixels->m_arrFrameSizes[i] > 0)
            total += static_cast<std::uint64_t>(pPixels->m_arrFrameSizes[i]);
    total += total % 2;
    if (total >= kUndefinedLength)
        return false; // no length field can hold it
    if (!WriteVRAndLength(pStream, pPixels, static_cast<DWORD>(total)))
        return false;
    if (total == 0)
        return true;
    // Frames that need no byte swap go out from where they lie, each in turn, with the pad
    // byte after them: no copy of the whole pixel data is made to write it.
    const bool bSwap = !m_bLittleEndian && WrittenVR(pPixels) == QLatin1String("OW");
    bool bAllFrames = true;
    for (std::size_t i = 0; i < pPixels->m_arrFrames.size() && i < pPixels->m_arrFrameSizes.size(); ++i)
        bAllFrames = bAllFrames && (pPixels->m_arrFrameSizes[i] <= 0 || pPixels->m_arrFrames[i]);
    if (!bSwap && bAllFrames) {
        std::uint64_t written = 0;
        for (std::size_t i = 0; i < pPixels->m_arrFrames.size() && i < pPixels->m_arrFrameSizes.size(); ++i) {
            const int frameSize = pPixels->m_arrFrameSizes[i];
            if (frameSize <= 0)
                continue;
            if (!PutBytes(pStream, pPixels->m_arrFrames[i], static_cast<std::size_t>(frameSize)))
                return false;
            written += static_cast<std::uint64_t>(frameSize);
        }
        const BYTE pad = 0;
        return written == total || PutBytes(pStream, &pad, 1);
    }
    MallocBytes buffer(static_cast<BYTE*>(DicomMalloc(static_cast<std::size_t>(total))));
    if (!buffer)
        return false;
    std::memset(buffer.get(), 0, static_cast<std::size_t>(total));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pPixels->m_arrFrames.size() && i < pPixels->m_arrFrameSizes.size(); ++i) {
        const int frameSize = pPixels->m_arrFrameSizes[i];
        if (frameSize <= 0)
            continue;
        if (pPixels->m_arrFrames[i])
            std::memcpy(buffer.get() + offset, pPixels->m_arrFrames[i], static_cast<std::size_t>(frameSize));
        offset += static_cast<std::size_t>(frameSize);
    }
    if (!m_bLittleEndian && WrittenVR(pPixels) == QLatin1String("OW"))
        SwapUnits(buffer.get(), total, PixelSwapUnit(m_nBitsAllocated));
    return PutBytes(pStream, buffer.get(), static_cast<std::size_t>(total));
}

bool CDicomHeader::WriteTagNumber(std::FILE* pStream, const CDicomTag* pTag)
{
    return PutTagNumber(pStream, pTag->m_wGroup, pTag->m_wElement, m_bLittleEndian);
}

bool CDicomHeader::WriteVR(std::FILE* pStream, CDicomTag* pTag)
{
    if (!m_bExplicitVR)
        return true;
    return PutVRCode(pStream, WrittenVR(pTag));
}

bool CDicomHeader::WriteVRAndLength(std::FILE* pStream, CDicomTag* pTag, DWORD nLength)
{
    if (!m_bExplicitVR)
        return PutDword(pStream, nLength, m_bLittleEndian);
    QString vr = WrittenVR(pTag);
    if (!IsLongLengthVR(vr) && nLength > 0xFFFF) {
        // A 16-bit length field cannot hold the value: cutting it would lose the rest and
        // make the file unreadable, so the element goes out with a VR of 32-bit length.
        vr = (vr == QLatin1String("US") || vr == QLatin1String("SS")) ? QStringLiteral("OW") : QStringLiteral("UN");
    }
    if (!PutVRCode(pStream, vr))
        return false;
    if (IsLongLengthVR(vr))
        return PutWord(pStream, 0, m_bLittleEndian) && PutDword(pStream, nLength, m_bLittleEndian);
    return PutWord(pStream, static_cast<WORD>(nLength), m_bLittleEndian);
}

bool CDicomHeader::WriteValue(std::FILE* pStream, CDicomTag* pTag)
{
    const DWORD length = pTag->m_Data.LengthInUse();
    if (length == 0)
        return true;
    // A length without bytes behind it, or the undefined length on a plain value, would
    // write a file that no reader can follow.
    if (length == kUndefinedLength || !pTag->m_Data.m_pData)
        return false;
    const std::size_t unit = m_bLittleEndian ? 1 : SwapUnitOfVR(WrittenVR(pTag));
    if (unit < 2)
        return PutBytes(pStream, pTag->m_Data.m_pData, length);
    // The element keeps its little-endian value; the swap happens in a copy.
    MallocBytes copy(static_cast<BYTE*>(DicomMalloc(length)));
    if (!copy)
        return false;
    std::memcpy(copy.get(), pTag->m_Data.m_pData, length);
    SwapUnits(copy.get(), length, unit);
    return PutBytes(pStream, copy.get(), length);
}

bool CDicomHeader::WriteSequence(std::FILE* pStream, CDicomTag* pTag)
{
    const DWORD length = pTag->m_Data.LengthInUse();
    if (!WriteTagNumber(pStream, pTag))
        return false;
    if (m_bExplicitVR && !(WriteVR(pStream, pTag) && PutWord(pStream, 0, m_bLittleEndian)))
        return false;
    if (!PutDword(pStream, length, m_bLittleEndian))
        return false;
    // A value of VR UN and undefined length holds implicit VR data, in the data set's byte order.
    const bool explicitVR = m_bExplicitVR;
    if (WrittenVR(pTag) == QLatin1String("UN"))
        m_bExplicitVR = false;
    bool written = true;
    for (CDicomTag* child : pTag->m_arrChildren) {
        if (!written)
            break;
        if (!child)
            continue;
        if (IsItem(child) || child->m_Data.m_dwLength == kUndefinedLength) {
            written = WriteTagNumber(pStream, child) && PutDword(pStream, child->m_Data.m_dwLength, m_bLittleEndian);
            if (written && child->m_VR.Effective() == QLatin1String("OB")) {
                written = WriteValue(pStream, child);
            } else {
                for (CDicomTag* element : child->m_arrChildren)
                    if (written)
                        written = WriteElement(pStream, element);
            }
            if (written && child->m_Data.m_dwLength == kUndefinedLength)
                written = PutTagNumber(pStream, kItemDelimitationItem, m_bLittleEndian)
                          && PutDword(pStream, 0, m_bLittleEndian);
        } else {
            written = WriteElement(pStream, child);
        }
    }
    m_bExplicitVR = explicitVR;
    if (!written)
        return false;
    return length != kUndefinedLength || WriteSequenceDelimiter(pStream);
}

bool CDicomHeader::WriteEncapsulatedPixelData(std::FILE* pStream, CDicomTag* pTag)
{
    // Encapsulated pixel data is always OB of undefined length, ended by a sequence
    // delimitation; a defined length here would not match the delimiter that follows.
    if (!WriteTagNumber(pStream, pTag))
        return false;
    if (m_bExplicitVR && !(PutVRCode(pStream, QStringLiteral("OB")) && PutWord(pStream, 0, m_bLittleEndian)))
        return false;
    if (!PutDword(pStream, kUndefinedLength, m_bLittleEndian))
        return false;
    for (const CDicomTag* child : pTag->m_arrChildren) {
        if (!child)
            continue;
        const DWORD length = child->m_Data.LengthInUse();
        if (length == kUndefinedLength || (length != 0 && !child->m_Data.m_pData))
            return false;
        if (!(WriteTagNumber(pStream, child) && PutDword(pStream, length, m_bLittleEndian)
              && PutBytes(pStream, child->m_Data.m_pData, length)))
            return false;
    }
    return WriteSequenceDelimiter(pStream);
}

bool CDicomHeader::WriteSequenceDelimiter(std::FILE* pStream)
{
    return PutTagNumber(pStream, kSequenceDelimitationItem, m_bLittleEndian) && PutDword(pStream, 0, m_bLittleEndian);
}

// ---------------------------------------------------------------------------------------
// Length placement

void CDicomHeader::ConvertLengthsToExplicit(std::vector<CDicomTag*>& list)
{
    ConvertLengthPlacement(list, true);
    UpdateGroupLengthsOf(list);
}

void CDicomHeader::ConvertLengthsToImplicit(std::vector<CDicomTag*>& list)
{
    ConvertLengthPlacement(list, false);
    UpdateGroupLengthsOf(list);
}

void CDicomHeader::ConvertLengthPlacement(std::vector<CDicomTag*>& list, bool bToExplicit)
{
    for (CDicomTag* tag : list) {
        if (!tag)
            continue;
        const QString vr = tag->m_VR.Effective();
        CTagData& data = tag->m_Data;
        // A length above 0xFFFF stays in the 32-bit field: moving it would cut it.
        const bool fitsShortField = data.m_dwLength != 0 && data.m_dwLength <= 0xFFFF;
        if (!IsLongLengthVR(vr)) {
            if (bToExplicit || (tag->m_wGroup == kMetaGroup && m_bHasPreamble)) {
                if (tag->m_wGroup != kItem.group && tag->m_wElement != kItem.element && data.m_wLength == 0
                    && fitsShortField) {
                    data.m_wLength = static_cast<WORD>(data.m_dwLength);
                    data.m_dwLength = 0;
                }
            } else if (data.m_dwLength == 0) {
                data.m_dwLength = data.m_wLength;
                data.m_wLength = 0;
            }
        }
        if (!tag->m_arrChildren.empty())
            ConvertLengthPlacement(tag->m_arrChildren, bToExplicit);
        if (vr == QLatin1String("SQ") && data.m_dwLength != kUndefinedLength) {
            DWORD sum = 0;
            for (CDicomTag* item : tag->m_arrChildren)
                sum += GetItemLength(item);
            data.m_dwLength = sum;
            data.m_wLength = 0; // an empty sequence must not fall back on a stale short length
        }
    }
}

void CDicomHeader::UpdateGroupLengthsOf(const std::vector<CDicomTag*>& list)
{
    std::vector<WORD> groups;
    for (const CDicomTag* tag : list)
        if (tag && std::find(groups.begin(), groups.end(), tag->m_wGroup) == groups.end())
            groups.push_back(tag->m_wGroup);
    for (WORD group : groups)
        UpdateGroupLength(group);
}

// ---------------------------------------------------------------------------------------
// File meta group of a new data set

namespace {

std::string ImplementationUID()
{
    return kSystemImplementationClassUID;
}
constexpr const char* kImplementationVersion = "Quorvalen V3.0";

} // namespace

bool CDicomHeader::SetImplementationIdentity()
{
    try {
        const std::string uid = ImplementationUID();
        CDicomTag classUID(kImplementationClassUID);
        CDicomTag version(kImplementationVersionName);
        if (!classUID.SetValue(uid.data(), static_cast<DWORD>(uid.size()))
            || !version.SetValue(kImplementationVersion, static_cast<DWORD>(std::strlen(kImplementationVersion))))
            return false;
        classUID.SetVR(QStringLiteral("UI"));
        version.SetVR(QStringLiteral("SH"));
        classUID.PadToEven();
        version.PadToEven();
        if (!SetTag(&classUID) || !SetTag(&version))
            return false;
        UpdateGroupLength(kMetaGroup);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool CDicomHeader::BuildFileMetaGroup(const char* pszTransferSyntax, const char* pszSOPClassUID,
                                      const char* pszSOPInstanceUID)
{
    try {
        const std::string implementationUID = ImplementationUID();
        static const char kVersion[] = {0x00, 0x01};
        struct MetaValue
        {
            DicomTagKey key;
            std::string_view value;
        };
        const auto text = [](const char* psz) { return psz ? std::string_view(psz) : std::string_view(); };
        const MetaValue values[] = {
            {kFileMetaInformationVersion, std::string_view(kVersion, sizeof kVersion)},
            {kMediaStorageSOPClassUID, text(pszSOPClassUID)},
            {kMediaStorageSOPInstanceUID, text(pszSOPInstanceUID)},
            {kTransferSyntaxUID, text(pszTransferSyntax)},
            {kImplementationClassUID, implementationUID},
            {kImplementationVersionName, kImplementationVersion},
            {kSourceApplicationEntityTitle, "Quorvalen "},
        };
        // Every element is made before the list changes, so running out of memory leaves the
        // data set as it was.
        std::vector<std::unique_ptr<CDicomTag>> made;
        for (const MetaValue& meta : values) {
            auto tag = std::make_unique<CDicomTag>(meta.key);
            if (!meta.value.empty()) {
                if (meta.value.size() >= kUndefinedLength
                    || !tag->SetValue(meta.value.data(), static_cast<DWORD>(meta.value.size())))
                    return false;
                tag->PadToEven();
                if (tag->m_Data.LengthInUse() == 0)
                    return false;
            }
            made.push_back(std::move(tag));
        }
        reserve(size() + made.size() + 1);
        for (std::unique_ptr<CDicomTag>& tag : made) {
            CDicomTag* stored = FindTag(kMetaGroup, tag->m_wElement);
            if (stored) {
                stored->TakeContentFrom(*tag);
            } else {
                stored = tag.release();
                insert(begin() + static_cast<std::ptrdiff_t>(InsertionIndex(kMetaGroup, stored->m_wElement)), stored);
            }
            ApplyTag(stored);
        }
        UpdateGroupLength(kMetaGroup);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
