// Saving a data set as a file, and new Secondary Capture data sets built around images.
#include "pixel/file/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/image/MCImage.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace dicomtag;

namespace {

constexpr DicomTagKey kPaletteTags[] = {
    kRedPaletteColorLookupTableDescriptor,  kGreenPaletteColorLookupTableDescriptor,
    kBluePaletteColorLookupTableDescriptor, kPaletteColorLookupTableUID,
    kRedPaletteColorLookupTableData,        kGreenPaletteColorLookupTableData,
    kBluePaletteColorLookupTableData,
};

constexpr DicomTagKey kNewDatasetTags[] = {
    kSpecificCharacterSet,
    kSOPClassUID,
    kSOPInstanceUID,
    kStudyDate,
    kStudyTime,
    kAccessionNumber,
    kModality,
    kConversionType,
    kManufacturer,
    kReferringPhysicianName,
    kPatientName,
    kPatientID,
    kPatientBirthDate,
    kPatientSex,
    kStudyInstanceUID,
    kSeriesInstanceUID,
    kStudyID,
    kSeriesNumber,
    kPatientOrientation,
    kSamplesPerPixel,
    kPhotometricInterpretation,
    kRows,
    kColumns,
    kBitsAllocated,
    kBitsStored,
    kHighBit,
    kPixelRepresentation,
};

/// The element with the text as its value, padded to even length; null when memory runs out.
std::unique_ptr<CDicomTag> TextTag(DicomTagKey key, const std::string& text)
{
    std::unique_ptr<CDicomTag> tag(new (std::nothrow) CDicomTag(key));
    if (!tag || (!text.empty() && !tag->SetValue(text.data(), static_cast<DWORD>(text.size()))))
        return nullptr;
    tag->PadToEven();
    if (!text.empty() && !tag->m_Data.m_pData)
        return nullptr; // the padding could not grow the value
    return tag;
}

/// The element with a US value; null when memory runs out.
std::unique_ptr<CDicomTag> USTag(DicomTagKey key, int value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>((value >> 8) & 0xFF)};
    std::unique_ptr<CDicomTag> tag(new (std::nothrow) CDicomTag(key, 2, bytes));
    if (!tag || !tag->m_Data.m_pData)
        return nullptr;
    return tag;
}

// "%.2f" whatever the process locale says.
std::string FormatFrameTime(double dValue)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, dValue, std::chars_format::fixed, 2);
    return result.ec == std::errc{} ? std::string(buffer, result.ptr) : std::string();
}

std::string TwoDigits(int a, int b, int c)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d", a % 100, b % 100, c % 100);
    return buffer;
}

// Makes image i alike to the first one: its depth, then its size, scaled with its aspect kept
// and centred on a canvas of the first image's size.
void FitToFirst(const MCIMAGEHEADER& first, MCImage& image)
{
    switch (first.Bits()) {
    case 8: image.ConvertToGray(); break;
    case 16: image.ConvertTo16Bit(); break;
    case 24: image.ConvertTo24Bit(); break;
    case 32: image.ConvertTo32Bit(); break;
    default: break;
    }
    if (!image.m_pData)
        return;
    const UINT w0 = first.Width();
    const UINT h0 = first.Height();
    const UINT w = image.Header()->Width();
    const UINT h = image.Header()->Height();
    if ((w == w0 && h == h0) || w == 0 || h == 0)
        return;
    const auto scaledHeight = static_cast<UINT>(static_cast<double>(h) * w0 / w + 0.5);
    if (scaledHeight <= h0)
        image.Resize(w0, scaledHeight, 0);
    else
        image.Resize(static_cast<UINT>(static_cast<double>(w) * h0 / h + 0.5), h0, 0);
    if (image.Header()->Width() < w0 || image.Header()->Height() < h0)
        image.ResizeCanvas(static_cast<int>(w0), static_cast<int>(h0), 4);
}

} // namespace

bool CDicomFile::SaveAs(const QString& strPath, LinkAtPath link, WriteError* pError)
{
    WriteTarget target;
    target.strPath = strPath;
    target.link = link;
    return SaveAs(target, pError);
}

bool CDicomFile::SaveAs(const WriteTarget& target, WriteError* pError)
{
    return SaveThrough(
        target, [this](std::FILE* pStream) { return WriteStream(pStream); }, pError);
}

bool CDicomFile::SaveThrough(const WriteTarget& target, const std::function<bool(std::FILE*)>& pfnWrite,
                             WriteError* pError)
{
    if (pError)
        *pError = {};
    if (target.strPath.isEmpty())
        return false;
    if (!m_bComplete) {
        if (pError)
            pError->nErrno = ENOMEM; // memory ran out while the data set was made
        return false;
    }
    // The writer never deflates, and native frames under a compressed label no encoder here
    // writes would be taken for that coding; encapsulated frames as read keep their own label.
    const auto refuse = [pError](const char* pszReason) {
        if (pError)
            pError->strReason = QString::fromLatin1(pszReason);
        return false;
    };
    if (const TransferSyntaxRow* pRow = FindTransferSyntaxRow(); pRow && pRow->encoding.bDeflated)
        return refuse("Deflated data sets are not written");
    if (NativeFramesTaken())
        return refuse("Frames taken over by their images are written only by encoding the images");
    if (!CanWriteTransferSyntax()) {
        const CDicomTag7FE0* pPixelData = FindPixelData();
        if (pPixelData && pPixelData->m_arrChildren.empty())
            return refuse("No encoder writes the file's transfer syntax");
    }
    // A file whose image is no longer paletted is written without the palette; the object
    // keeps it.
    std::vector<std::unique_ptr<CDicomTag>> kept;
    const bool bPalette = IsPaletteColor();
    if (!bPalette) {
        for (DicomTagKey key : kPaletteTags) {
            const CDicomTag* pTag = FindTag(key);
            kept.push_back(pTag ? std::make_unique<CDicomTag>(pTag) : nullptr);
        }
        for (DicomTagKey key : kPaletteTags) {
            const std::ptrdiff_t index = FindTagIndex(key);
            if (index >= 0)
                DeleteTagAt(static_cast<std::size_t>(index));
        }
    }

    // The file says which program wrote it, not which one wrote its source.
    std::vector<std::unique_ptr<CDicomTag>> identity;
    if (m_bHasPreamble) {
        for (DicomTagKey key : {kImplementationClassUID, kImplementationVersionName}) {
            const CDicomTag* pTag = FindTag(key);
            identity.push_back(pTag ? std::make_unique<CDicomTag>(pTag) : nullptr);
        }
    }
    const bool ok = (!m_bHasPreamble || SetImplementationIdentity()) && WriteFileReplacing(target, pfnWrite, pError);
    if (!ok && m_bHasPreamble) {
        for (std::size_t i = 0; i < identity.size(); ++i) {
            const DicomTagKey key = i == 0 ? kImplementationClassUID : kImplementationVersionName;
            if (identity[i]) {
                SetTag(identity[i].get());
            } else if (const std::ptrdiff_t index = FindTagIndex(key); index >= 0) {
                DeleteTagAt(static_cast<std::size_t>(index));
            }
        }
        UpdateGroupLength(0x0002);
    }

    if (ok && m_bDropPixelData) {
        const std::ptrdiff_t index = FindTagIndex(kPixelData);
        if (index >= 0)
            DeleteTagAt(static_cast<std::size_t>(index));
    }
    if (!bPalette)
        for (const auto& pTag : kept)
            if (pTag)
                SetTag(pTag.get());
    return ok;
}

bool CDicomFile::InsertNewDatasetElements()
{
    for (const auto& tag : kNewDatasetTags) {
        const CDicomTag empty(tag);
        if (!SetTag(&empty))
            return false;
    }
    return true;
}

CDicomFile::CDicomFile(const QString& strPath, const char* pszTransferSyntax, const char* pszSOPInstanceUID,
                       const char* pszStudyInstanceUID, const char* pszSeriesInstanceUID, int nColumns, int nRows,
                       int nImageType, double dFrameTime, std::vector<MCImage*>& arrFrames)
{
    const std::size_t count = arrFrames.size();
    // The multi-frame true colour class holds three samples a pixel: four-sample images are
    // written as RGB there.
    if (nImageType == 4 && count > 1) {
        nImageType = 3;
        for (MCImage* pImage : arrFrames)
            if (pImage && pImage->m_pData)
                pImage->ConvertTo24Bit();
    }
    if (count > 1 && arrFrames[0] && arrFrames[0]->m_pData) {
        const MCIMAGEHEADER first = *arrFrames[0]->Header();
        for (std::size_t i = 1; i < count; ++i)
            if (arrFrames[i] && arrFrames[i]->m_pData)
                FitToFirst(first, *arrFrames[i]);
    }

    const qsizetype slash = strPath.lastIndexOf(QLatin1Char('/'));
    m_strPath = strPath;
    m_strFolder = slash >= 0 ? strPath.left(slash + 1) : QString();
    m_strFileName = slash >= 0 ? strPath.mid(slash + 1) : strPath;
    m_nObjectKind = 0;
    m_nFrames = 0;
    m_bOwnsFrames = true;
    m_bDropPixelData = true;
    m_bHasPreamble = true;

    // A data set that lacks an element must not go out as if it were whole.
    if (!InsertNewDatasetElements())
        m_bComplete = false;

    const int samples = nImageType == 3 ? 3 : nImageType == 4 ? 4 : 1;
    const int bits = nImageType == 2 ? 16 : 8;
    const char* pszSOPClass = "1.2.840.10008.5.1.4.1.1.7";
    if (count > 1)
        pszSOPClass = samples != 1 ? "1.2.840.10008.5.1.4.1.1.7.4"
                      : bits == 16 ? "1.2.840.10008.5.1.4.1.1.7.3"
                                   : "1.2.840.10008.5.1.4.1.1.7.2";

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", (local.tm_year + 1900) % 10000, (local.tm_mon + 1) % 100,
                  local.tm_mday % 100);
    const std::string time = TwoDigits(local.tm_hour, local.tm_min, local.tm_sec);
    const auto text = [](const char* psz) { return std::string(psz ? psz : ""); };

    // Gray frames say what they are: signed samples and inverted gray are written as such,
    // or every reader shows negative values as large ones and MONOCHROME1 frames inverted.
    const MCImage* pFirst = count > 0 && arrFrames[0] && arrFrames[0]->m_pData ? arrFrames[0] : nullptr;
    const bool bSigned = samples == 1 && bits == 16 && pFirst && pFirst->Header()->Bits() == 16
                         && pFirst->Header()->Signed() != 0;
    const bool bMonochrome1 = samples == 1 && pFirst && pFirst->Header()->Monochrome1() != 0;

    const auto store = [this](const std::unique_ptr<CDicomTag>& tag) {
        if (!tag || !SetTag(tag.get()))
            m_bComplete = false;
    };
    store(USTag(kSamplesPerPixel, samples));
    store(TextTag(kPhotometricInterpretation, samples == 1   ? (bMonochrome1 ? "MONOCHROME1" : "MONOCHROME2")
                                              : samples == 3 ? "RGB"
                                                             : "ARGB"));
    if (samples > 2 && !SetPlanarConfiguration(0))
        m_bComplete = false;
    store(TextTag(kNumberOfFrames, std::to_string(count)));
    store(USTag(kRows, nRows));
    store(USTag(kColumns, nColumns));
    store(USTag(kBitsAllocated, bits));
    store(USTag(kBitsStored, bits));
    store(USTag(kHighBit, bits - 1));
    store(USTag(kPixelRepresentation, bSigned ? 1 : 0));
    // Conversion Type must have a value: the images come from a workstation. Instance Number
    // must be present, and may be empty.
    store(TextTag(kConversionType, "WSD"));
    store(TextTag(kInstanceNumber, ""));
    store(TextTag(kSpecificCharacterSet, "ISO_IR 100"));
    store(TextTag(kModality, "OT"));
    store(TextTag(kManufacturer, "QUORVALEN "));
    store(TextTag(kSOPClassUID, pszSOPClass));
    store(TextTag(kSOPInstanceUID, text(pszSOPInstanceUID)));
    for (DicomTagKey key : {kStudyDate, kSeriesDate, kAcquisitionDate, kContentDate})
        store(TextTag(key, date));
    for (DicomTagKey key : {kStudyTime, kSeriesTime, kAcquisitionTime, kContentTime})
        store(TextTag(key, time));
    store(TextTag(kPatientName, "NO^NAME"));
    store(TextTag(kPatientID, "00000001"));
    if (dFrameTime > 0.0)
        store(TextTag(kFrameTime, FormatFrameTime(dFrameTime)));
    store(TextTag(kStudyInstanceUID, text(pszStudyInstanceUID)));
    store(TextTag(kSeriesInstanceUID, text(pszSeriesInstanceUID)));

    if (!BuildFileMetaGroup(pszTransferSyntax, pszSOPClass, pszSOPInstanceUID))
        m_bComplete = false;

    RefreshFromTags(*this);
    m_nFrames = static_cast<std::uint32_t>(count);
    m_arrFrames = arrFrames;
}

bool CDicomFile::SaveWithPixelsApart(const WriteTarget& target, std::uint64_t nPixelBytes,
                                     const std::function<bool(int nFile, std::uint64_t nOffset)>& pfnPixels,
                                     WriteError* pError, bool* pbNotStreamed)
{
    *pbNotStreamed = false;
    const std::uint64_t padded = nPixelBytes + nPixelBytes % 2;
    // Pixel Data must be the last element, without frames of its own: what the writer puts
    // after the elements is then its value alone.
    const CDicomTag* pLast = nullptr;
    for (const CDicomTag* pTag : *this)
        if (pTag)
            pLast = pTag;
    const auto* pPixels = dynamic_cast<const CDicomTag7FE0*>(pLast);
    if (!pPixels || pPixels->Key() != kPixelData || pPixels->m_pParent || !pPixels->m_arrChildren.empty()
        || !pPixels->m_arrFrames.empty() || pPixels->m_Data.m_pData || nPixelBytes == 0 || padded >= kUndefinedLength) {
        *pbNotStreamed = true;
        return false;
    }
    const auto write = [&](std::FILE* pStream) {
        const int fd = fileno(pStream);
        struct stat opened
        {};
        if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            // A write in place measures the content on a stream that only counts, then writes
            // it again: the pixel data would be made twice.
            *pbNotStreamed = true;
            errno = 0;
            return false;
        }
        // The elements, Pixel Data's with a length of 0: its length field is the last four bytes.
        if (!WriteStream(pStream))
            return false;
        if (!m_bLittleEndian) {
            *pbNotStreamed = true; // the samples would go out byte-swapped
            errno = 0;
            return false;
        }
        const off_t start = ftello(pStream);
        if (start < 4)
            return false;
        const auto length = static_cast<DWORD>(padded);
        const BYTE field[4] = {static_cast<BYTE>(length), static_cast<BYTE>(length >> 8),
                               static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 24)};
        if (pwrite(fd, field, sizeof field, start - 4) != static_cast<ssize_t>(sizeof field))
            return false;
        errno = 0;
        if (!pfnPixels(fd, static_cast<std::uint64_t>(start)))
            return false;
        const BYTE pad = 0;
        const auto end = static_cast<off_t>(static_cast<std::uint64_t>(start) + nPixelBytes);
        if (padded != nPixelBytes && pwrite(fd, &pad, 1, end) != 1)
            return false;
        // The stream ends where the file does.
        return fseeko(pStream, static_cast<off_t>(static_cast<std::uint64_t>(start) + padded), SEEK_SET) == 0;
    };
    const bool ok = SaveThrough(target, write, pError);
    if (*pbNotStreamed && pError)
        *pError = {};
    return ok;
}
