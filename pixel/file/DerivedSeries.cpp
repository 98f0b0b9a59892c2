/*
 * Builds the series a filtered image is filed under. ReadDerivedSeriesSource takes the source's
 * series and SOP identity before the data set is changed, with the meta group as a fallback for
 * the SOP UIDs. MakeDerivedSeries then writes into the copy a name-based UID, a shifted Series
 * Number, a cut-to-fit description, a Derivation Description and a one-item Source Image Sequence.
 * DerivedSeriesUID keeps a per-thread cache of its last answer, so repeated calls for one source
 * and filter hash only once.
 */
#include "pixel/file/DerivedSeries.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/file/CDicomFile.h"

#include <QUuid>

#include <limits>
#include <memory>
#include <new>

using namespace dicomtag;

namespace {

/// The namespace of the derived series' name-based UUIDs; fixed, so the UIDs never change.
const QUuid kDerivedSeriesNamespace(QStringLiteral("{5b0d61a4-3c52-4e1f-9a57-2f0c8e6d41b7}"));

// Upper bound on the Series Description, counted in UTF-16 units by LeftWhole.
constexpr int kMaxLO = 64;

/// The first nUnits UTF-16 units of strText, one fewer where the cut would split a character
/// outside the BMP: half a surrogate pair is no character, and a writer stores it as '?'.
QString LeftWhole(const QString& strText, qsizetype nUnits)
{
    if (nUnits <= 0)
        return {};
    // With "ab" followed by one non-BMP character (four units) and nUnits 3, unit 2 is a high
    // surrogate, so the cut moves back to 2 and "ab" is returned.
    if (nUnits < strText.size() && strText.at(nUnits - 1).isHighSurrogate())
        --nUnits;
    return strText.left(nUnits);
}

QString TrimmedText(const CTagArray& source, DicomTagKey key)
{
    const CDicomTag* pTag = source.FindTag(key);
    if (!pTag)
        return {};
    // Decoded with the source's own Specific Character Set; the padding of a text value is trimmed
    // away.
    return pTag->GetDisplayText(source.GetSpecificCharacterSet()).trimmed();
}

QString UidText(const CTagArray& source, DicomTagKey key)
{
    const CDicomTag* pTag = source.FindTag(key);
    if (!pTag)
        return {};
    QString text = pTag->GetValueText();
    // UI values end in a zero byte or a space when their length is odd; only trailing ones are
    // stripped.
    while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

bool SetText(CDicomFile& file, DicomTagKey key, const QString& strText, const char* pszVR)
{
    // The text is encoded in the file's declared character set, so the stored bytes match what the
    // file says they are.
    CDicomTag tag(key, strText, file.GetSpecificCharacterSet());
    tag.SetVR(QString::fromLatin1(pszVR));
    tag.PadToEven();
    return file.SetTag(&tag);
}

bool SetAscii(CDicomFile& file, DicomTagKey key, const QByteArray& value, const char* pszVR)
{
    CDicomTag tag(key);
    if (!tag.SetValue(value.constData(), static_cast<DWORD>(value.size())))
        return false;
    tag.SetVR(QString::fromLatin1(pszVR));
    tag.PadToEven();
    return file.SetTag(&tag);
}

/// A UI element for an item, its value padded with a zero byte to even length.
CDicomTag* NewUidElement(DicomTagKey key, const QString& strUID)
{
    const QByteArray bytes = strUID.toLatin1();
    auto* pTag = new (std::nothrow) CDicomTag(key);
    if (!pTag)
        return nullptr;
    pTag->SetVR(QStringLiteral("UI"));
    // An empty UID gives an element without a value rather than a failure.
    if (!bytes.isEmpty() && !pTag->SetValue(bytes.constData(), static_cast<DWORD>(bytes.size()))) {
        delete pTag;
        return nullptr;
    }
    pTag->PadToEven();
    return pTag;
}

/// A Source Image Sequence of one item naming the source image.
bool SetSourceImageSequence(CDicomFile& file, const DerivedSeriesSource& source)
{
    // Both stay owned here until they are handed on; every early return deletes them.
    std::unique_ptr<CDicomTag> sequence(new (std::nothrow) CDicomTag(kSourceImageSequence));
    std::unique_ptr<CDicomTag> item(new (std::nothrow) CDicomTag(kItem));
    if (!sequence || !item)
        return false;
    sequence->SetVR(QStringLiteral("SQ"));
    sequence->m_Data.m_dwLength = kUndefinedLength;
    item->m_Data.m_dwLength = kUndefinedLength;
    CDicomTag* pClass = NewUidElement(kReferencedSOPClassUID, source.strSOPClassUID);
    if (!pClass)
        return false;
    item->AddChild(pClass);
    CDicomTag* pInstance = NewUidElement(kReferencedSOPInstanceUID, source.strSOPInstanceUID);
    if (!pInstance)
        return false;
    item->AddChild(pInstance);
    // The sequence owns the item from here on.
    sequence->AddChild(item.release());
    const std::ptrdiff_t index = file.FindTagIndex(kSourceImageSequence);
    // An existing Source Image Sequence is dropped first, so the file names only this source.
    if (index >= 0)
        file.DeleteTagAt(static_cast<std::size_t>(index));
    if (!file.PutTag(sequence.get()))
        return false;
    sequence.release(); // the data set's now
    return true;
}

} // namespace

DerivedSeriesSource ReadDerivedSeriesSource(const CTagArray& source)
{
    DerivedSeriesSource result;
    result.strSeriesInstanceUID = UidText(source, kSeriesInstanceUID);
    result.strSeriesNumber = TrimmedText(source, kSeriesNumber);
    result.strSeriesDescription = TrimmedText(source, kSeriesDescription);
    result.strSOPClassUID = UidText(source, kSOPClassUID);
    result.strSOPInstanceUID = UidText(source, kSOPInstanceUID);
    // A data set without its own SOP UIDs falls back to the file meta group's.
    if (result.strSOPClassUID.isEmpty())
        result.strSOPClassUID = UidText(source, kMediaStorageSOPClassUID);
    if (result.strSOPInstanceUID.isEmpty())
        result.strSOPInstanceUID = UidText(source, kMediaStorageSOPInstanceUID);
    return result;
}

namespace {

QString ComputeDerivedSeriesUID(const QString& strSourceSeriesUID, const QString& strFilter)
{
    // The two texts joined by a byte neither holds, so no two pairs give the same name.
    const QByteArray name = strSourceSeriesUID.toUtf8() + '\0' + strFilter.toUtf8();
    const QByteArray bytes = QUuid::createUuidV5(kDerivedSeriesNamespace, name).toRfc4122();
    // The 16 UUID bytes are read big-endian into one 128-bit number. Its decimal digits are
    // produced lowest first and prepended, and the do-while loop yields "0" for zero.
    unsigned __int128 value = 0;
    for (char c : bytes)
        value = (value << 8) | static_cast<unsigned char>(c);
    QString digits;
    do {
        digits.prepend(QLatin1Char(static_cast<char>('0' + static_cast<int>(value % 10))));
        value /= 10;
    } while (value != 0);
    return QStringLiteral("2.25.") + digits;
}

} // namespace

QString DerivedSeriesUID(const QString& strSourceSeriesUID, const QString& strFilter)
{
    // A batch asks for one series' UID file after file: each thread keeps its last answer.
    thread_local QString lastSource, lastFilter, lastUID;
    // The cache starts empty, so the first call on a thread always computes.
    if (lastUID.isEmpty() || strSourceSeriesUID != lastSource || strFilter != lastFilter) {
        lastUID = ComputeDerivedSeriesUID(strSourceSeriesUID, strFilter);
        lastSource = strSourceSeriesUID;
        lastFilter = strFilter;
    }
    return lastUID;
}

QString DerivedSeriesNumber(const QString& strSourceNumber)
{
    bool ok = false;
    // "5" gives 1005, "-5" gives 995, and "2147483000" gives 2147482000, because adding 1000 would
    // pass the int32 maximum. Empty text, "abc" or a value outside int32 gives 1000.
    const qlonglong number = strSourceNumber.trimmed().toLongLong(&ok);
    constexpr qlonglong kMax = std::numeric_limits<std::int32_t>::max();
    constexpr qlonglong kMin = std::numeric_limits<std::int32_t>::min();
    if (!ok || number < kMin || number > kMax)
        return QStringLiteral("1000");
    return QString::number(number + 1000 <= kMax ? number + 1000 : number - 1000);
}

QString DerivedSeriesDescription(const QString& strSourceDescription, const QString& strFilter)
{
    const QString tail = QStringLiteral("(filtered: %1)").arg(strFilter);
    if (strSourceDescription.isEmpty())
        return LeftWhole(tail, kMaxLO);
    // Room left for the description after the tail and one space. With the filter "lowpass", the
    // tail is 19 units, so the room is 44 and the result is at most 64 units. A tail of 63 units
    // or more leaves no room, and the tail alone is cut to 64.
    const qsizetype room = kMaxLO - tail.size() - 1;
    if (room <= 0)
        return LeftWhole(tail, kMaxLO);
    return LeftWhole(strSourceDescription, room).trimmed() + QLatin1Char(' ') + tail;
}

bool MakeDerivedSeries(CDicomFile& file, const DerivedSeriesSource& source, const QString& strFilter)
{
    const QString uid = DerivedSeriesUID(source.strSeriesInstanceUID, strFilter);
    // The chain stops at the first element that cannot be stored; the elements set before it stay
    // in the file.
    return SetAscii(file, kSeriesInstanceUID, uid.toLatin1(), "UI")
           && SetAscii(file, kSeriesNumber, DerivedSeriesNumber(source.strSeriesNumber).toLatin1(), "IS")
           && SetText(file, kSeriesDescription, DerivedSeriesDescription(source.strSeriesDescription, strFilter), "LO")
           && SetText(file, kDerivationDescription,
                      LeftWhole(QStringLiteral("Filtered in the frequency domain: %1").arg(strFilter), 1024), "ST")
           && SetSourceImageSequence(file, source);
}
