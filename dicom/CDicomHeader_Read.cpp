// Reading DICOM Part 10 files and bare data sets: preamble, file meta group, encoding
// detection, the retry in the other VR encoding, and the pixel module of what was read.
#include "dicom/CDicomHeader.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomAlloc.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomStream.h"
#include "dicom/DicomTags.h"
#include "platform/FilePath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

using namespace dicomtag;

namespace {

/// A header-only read takes larger file meta values only when it uses them (as in the data set).
constexpr DWORD kProbeMetaValueCap = 65536;
/// The first read: the whole of most data sets before their pixel data.
constexpr std::int64_t kFirstRead = std::int64_t{1} << 16;

const char* const kImplicitLittleEndian = TransferSyntaxUID("ImplicitVRLittleEndian");
const char* const kExplicitLittleEndian = TransferSyntaxUID("ExplicitVRLittleEndian");

bool LooksLikeFirstTag(WORD group, WORD element)
{
    return (group <= 0x0028 && element <= 0x0028) || group == 0x0004;
}

} // namespace

bool IsValidVRText(const QString& strText)
{
    static const char* const codes[] = {
        "AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC", "UI", "UN", "UR", "UT",
        "AT", "OF", "FL", "FD", "SL", "SS", "UL", "US", "OB", "OW", "SQ",
        // The standard's later binary VRs, whose explicit encoding has the 32-bit length.
        "OD", "OL", "OV", "SV", "UV"};
    if (strText.size() != 2)
        return false;
    for (const char* code : codes)
        if (SameName(strText, code))
            return true;
    return false;
}

bool CDicomHeader::ReadFile(const QString& strPath)
{
    // Only regular files are read: opening a FIFO or a device would wait for a writer.
    std::FILE* file = OpenRegularFileStream(strPath);
    if (!file) {
        Reset();
        return false;
    }
    const bool ok = ReadOpenedFile(file, strPath);
    std::fclose(file);
    return ok;
}

bool CDicomHeader::ReadOpenedFile(std::FILE* pStream, const QString& strPath)
{
    const bool ok = ReadStream(pStream);
    SetFilePath(strPath);
    return ok;
}

bool CDicomHeader::ReadStream(std::FILE* pStream)
{
    m_nUncountedFrames = 0;
    m_nCountedFrames = 0;
    m_nAgreedFrames = 0;
    if (!ReadStreamPass(pStream))
        return false;
    // Pixel data that hold more whole frames than were counted before them: dropping the
    // frames beyond the count would lose samples. A Number of Frames after them that says
    // exactly how many they hold is taken (the file is read again with that count); any
    // other file is read as counted and says so, for the programs to refuse it.
    const std::uint32_t counted = m_nDeclaredFrames;
    const std::uint32_t whole = WholeFramesBeyondCount(counted);
    if (whole == 0)
        return true;
    const CDicomTag* pLate = FindTag(kNumberOfFrames);
    if (pLate && pLate->GetInt() > 0 && static_cast<std::uint32_t>(pLate->GetInt()) == whole) {
        m_nAgreedFrames = whole;
        const bool ok = ReadStreamPass(pStream);
        m_nAgreedFrames = 0;
        if (ok && m_nFrames == whole)
            return true;
        if (!ReadStreamPass(pStream))
            return false;
    }
    m_nUncountedFrames = whole;
    m_nCountedFrames = counted;
    return true;
}

std::uint32_t CDicomHeader::WholeFramesBeyondCount(std::uint32_t nCounted) const
{
    const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(FindTag(kPixelData));
    if (!pixels || IsEncapsulatedSyntax() || !pixels->m_arrChildren.empty()
        || pixels->m_Data.LengthInUse() == kUndefinedLength || nCounted == 0)
        return 0;
    std::uint64_t frameSize = GetNativeFrameSize();
    if (IsYBRFull422())
        frameSize = frameSize * 2 / 3;
    if (frameSize == 0 || frameSize == UINT64_MAX)
        return 0;
    const std::uint64_t length = pixels->m_Data.LengthInUse();
    // An odd length of samples takes one pad byte to make the element's length even: that byte
    // is no start of a further frame.
    if (const std::uint64_t exact = std::uint64_t{nCounted} * frameSize; exact % 2 != 0 && length == exact + 1)
        return 0;
    const std::uint64_t whole = length / frameSize;
    return whole > nCounted && whole <= UINT32_MAX ? static_cast<std::uint32_t>(whole) : 0;
}

bool CDicomHeader::ReadStreamPass(std::FILE* pStream)
{
    Reset();
    m_bHeaderOnly = false;
    const std::int64_t size = RewoundStreamSize(pStream);
    if (size < 0 || size > kMaxDicomFileSize)
        return false;
    m_nFileSize = size;
    // The parse reads on into the buffer as it needs; native pixel data that ends the file
    // goes from the file straight into its frames, never through this buffer.
    const std::int64_t first = std::min(size, kFirstRead);
    m_pBuffer = static_cast<BYTE*>(DicomMalloc(static_cast<std::size_t>(first > 0 ? first : 1)));
    if (!m_pBuffer) {
        Reset();
        return false;
    }
    m_nBuffered = static_cast<std::int64_t>(std::fread(m_pBuffer, 1, static_cast<std::size_t>(first), pStream));
    if (m_nBuffered < first || !Parse(pStream) || this->size() < 6) {
        const TransferSyntaxRow* pRefused = m_pRefusedSyntax;
        Reset();
        m_pRefusedSyntax = pRefused;
        return false;
    }
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nBuffered = 0;

    const std::uint32_t declared = m_nDeclaredFrames;
    RefreshFromTags(*this);
    // Elements met after the pixel data were sorted in, but the frames were split before them.
    auto* pPixelData = FindTag(kPixelData);
    m_nDeclaredFrames = pPixelData ? declared : m_nFrames;
    // Native frames were cut to what the Pixel Data element holds; the count follows them.
    // Every encapsulated frame takes at least one fragment item, so no more frames are counted
    // (or sized) than there are fragments; a video's frames share their fragments.
    if (auto* pixels = dynamic_cast<CDicomTag7FE0*>(FindTag(kPixelData)); pixels) {
        if (!IsEncapsulatedSyntax() && pixels->m_Data.LengthInUse() != kUndefinedLength
            && pixels->m_arrChildren.empty())
            m_nFrames = std::min<std::uint32_t>(m_nFrames, static_cast<std::uint32_t>(pixels->m_arrFrames.size()));
        else if (!pixels->m_arrChildren.empty() && !IsMPEG())
            m_nFrames = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(m_nFrames, pixels->m_arrChildren.size() - 1));
    }
    if (IsPaletteColor() && !ReadPalette(*this)) {
        Reset();
        return false;
    }
    return true;
}

bool CDicomHeader::IsPapyrus(std::FILE* pStream)
{
    const std::int64_t position = m_nPosition;
    m_nPosition = 0;
    const bool buffered = EnsureBuffered(pStream, 7);
    const BYTE* p = BufferAt();
    m_nPosition = position;
    return buffered
           && QLatin1String(reinterpret_cast<const char*>(p), 7).compare(QLatin1String("PAPYRUS"), Qt::CaseInsensitive)
                  == 0;
}

bool CDicomHeader::LooksLittleEndian(std::FILE* pStream)
{
    if (!EnsureBuffered(pStream, 4))
        return false;
    const BYTE* p = BufferAt();
    return LooksLikeFirstTag(static_cast<WORD>(p[0] | (p[1] << 8)), static_cast<WORD>(p[2] | (p[3] << 8)));
}

bool CDicomHeader::LooksBigEndian(std::FILE* pStream)
{
    if (!EnsureBuffered(pStream, 4))
        return false;
    const BYTE* p = BufferAt();
    return LooksLikeFirstTag(static_cast<WORD>((p[0] << 8) | p[1]), static_cast<WORD>((p[2] << 8) | p[3]));
}

bool CDicomHeader::ReadFileMetaGroup(std::FILE* pStream)
{
    HoldLateTags();
    const bool ok = ReadFileMetaElements(pStream);
    return MergeLateTags() && ok;
}

bool CDicomHeader::ReadFileMetaElements(std::FILE* pStream)
{
    WORD group = 0;
    WORD element = 0;
    if (!ReadTagNumber(pStream, &group, &element))
        return false;
    while (group == 0x0002) {
        CDicomTag* tag = nullptr;
        try {
            tag = new CDicomTag(group, element);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const DWORD length = ReadElement(pStream, tag) ? tag->m_Data.LengthInUse() : kUndefinedLength;
        const bool large = m_bHeaderOnly && length != kUndefinedLength && length > kProbeMetaValueCap;
        if (length == kUndefinedLength
            || (large ? !ReadLargeValueHeaderOnly(pStream, tag)
                      : !PrepareValue(pStream, tag, length) || (length != 0 && !ReadElementValue(pStream, tag)))
            || !AppendTag(&tag)) {
            delete tag;
            return false;
        }
        m_nPosition += length;
        if (!ReadTagNumber(pStream, &group, &element))
            return false;
    }
    m_nPosition -= 4;
    m_bExplicitVR = false; // implicit VR little endian unless a transfer syntax says otherwise
    return true;
}

bool CDicomHeader::ParseAttempt(std::FILE* pStream, std::int64_t nPosition, std::size_t nElements)
{
    while (size() > nElements) {
        delete back();
        pop_back();
    }
    m_nPosition = nPosition;
    m_nNodeCount = nElements;
    return ReadDataSet(pStream);
}

bool CDicomHeader::Parse(std::FILE* pStream)
{
    if (!m_pBuffer)
        return false;
    m_nPosition = 0;
    if (m_nFileSize < 132) {
        m_bHasPreamble = false;
        m_bExplicitVR = false;
    } else {
        if (!EnsureBuffered(pStream, 132))
            return false;
        std::memcpy(m_abPreamble, m_pBuffer, 128);
        std::memcpy(m_szMagic, m_pBuffer + 128, 4);
        m_szMagic[4] = '\0';
        if (IsPapyrus(pStream))
            return false;
        if (std::memcmp(m_szMagic, "DICM", 4) == 0) {
            m_bHasPreamble = true;
            m_nPosition = 132;
            if (!LooksLittleEndian(pStream) && !LooksBigEndian(pStream))
                return false;
            if (!ReadFileMetaGroup(pStream))
                return false;
            UpdateTransferSyntaxFlags();
        } else {
            m_bHasPreamble = false;
            m_bExplicitVR = IsValidVRText(QString::fromLatin1(reinterpret_cast<const char*>(m_pBuffer) + 4, 2));
        }
    }
    if (!m_bHasPreamble) {
        m_bLittleEndian = LooksLittleEndian(pStream);
        if (!m_bLittleEndian && !LooksBigEndian(pStream))
            return false;
    }
    // A deflated data set would be parsed as garbage; it is refused instead, by its syntax.
    if (const TransferSyntaxRow* pRow = FindTransferSyntaxRow(); pRow && pRow->encoding.bDeflated) {
        m_pRefusedSyntax = pRow;
        return false;
    }

    const std::int64_t position = m_nPosition;
    const std::size_t elements = size();
    const bool littleEndian = m_bLittleEndian;
    const bool firstExplicit = m_bExplicitVR;
    if (ParseAttempt(pStream, position, elements)) {
        m_bParsedImplicit = !m_bExplicitVR;
        return true;
    }
    for (const bool explicitVR : {!firstExplicit, firstExplicit}) {
        // A failed attempt may have switched the byte order through a (0002,0010) of its own.
        m_bLittleEndian = littleEndian;
        m_bExplicitVR = explicitVR;
        if (!ParseAttempt(pStream, position, elements))
            continue;
        m_bParsedImplicit = !explicitVR;
        if (explicitVR == firstExplicit)
            return true;
        // A syntax that encapsulates its pixel data stays, decoded here or not: only the VR
        // encoding of its data set differed.
        if (IsEncapsulatedSyntax())
            return true;
        const char* uid = explicitVR ? kExplicitLittleEndian : kImplicitLittleEndian;
        CDicomTag syntax(kTransferSyntaxUID);
        if (!syntax.SetValue(uid, static_cast<DWORD>(std::strlen(uid))))
            return false;
        syntax.PadToEven();
        if (!SetTag(&syntax))
            return false;
        ApplyTag(FindTag(kTransferSyntaxUID));
        return true;
    }
    return false;
}
