#include "pixel/file/StorageTranscode.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "dicom/ElementKinds.h"
#include "dicom/TransferSyntax.h"
#include "pixel/file/CDicomFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace dicomtag;

namespace {

bool SetSyntax(CDicomFile& file, const QString& strSyntax)
{
    const QByteArray value = strSyntax.toLatin1();
    CDicomTag tag(kTransferSyntaxUID);
    if (!tag.SetValue(value.constData(), static_cast<DWORD>(value.size())))
        return false;
    tag.SetVR(QStringLiteral("UI"));
    tag.PadToEven();
    if (!file.SetTag(&tag))
        return false;
    file.UpdateTransferSyntaxFlags();
    return true;
}

/// Whether an item's elements hold Pixel Data in fragments (a compressed icon's, say).
bool HoldsFragments(const CDicomTag* pItem)
{
    for (const CDicomTag* pElement : pItem->m_arrChildren)
        if (pElement && dicomwalk::IsPixelData(pElement)
            && (!pElement->m_arrChildren.empty() || dicomwalk::IsUndefined(pElement)))
            return true;
    return false;
}

bool HasItemWithFragments(const CDicomTag* pSequence)
{
    for (const CDicomTag* pItem : pSequence->m_arrChildren)
        if (pItem && dicomwalk::IsItem(pItem) && HoldsFragments(pItem))
            return true;
    return false;
}

/// Leaves out of the elements of pItem every sequence (at any depth) with an item whose Pixel
/// Data are still in fragments. Nothing here decodes them, and under a native syntax they
/// could only be written encapsulated, which no reader follows.
void LeaveOutNestedFragments(CDicomFile& file, CDicomTag* pItem)
{
    auto& elements = pItem->m_arrChildren;
    bool bChanged = false;
    for (std::size_t i = 0; i < elements.size();) {
        CDicomTag* pElement = elements[i];
        if (pElement && !dicomwalk::IsPixelData(pElement) && HasItemWithFragments(pElement)) {
            delete pElement;
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i));
            bChanged = true;
            continue;
        }
        if (pElement && !dicomwalk::IsPixelData(pElement))
            for (CDicomTag* pChild : pElement->m_arrChildren)
                if (pChild && dicomwalk::IsItem(pChild))
                    LeaveOutNestedFragments(file, pChild);
        ++i;
    }
    if (bChanged)
        file.UpdateContainerLength(pItem);
}

/// The same for the data set's top-level sequences: the Icon Image Sequence of a compressed
/// image (a Type 3 thumbnail, above all) goes, the image itself is sent whole.
void LeaveOutNestedFragments(CDicomFile& file)
{
    for (std::size_t i = 0; i < file.size();) {
        CDicomTag* pElement = file[i];
        if (pElement && !dicomwalk::IsPixelData(pElement) && HasItemWithFragments(pElement)) {
            file.DeleteTagAt(i);
            continue;
        }
        if (pElement && !dicomwalk::IsPixelData(pElement))
            for (CDicomTag* pChild : pElement->m_arrChildren)
                if (pChild && dicomwalk::IsItem(pChild))
                    LeaveOutNestedFragments(file, pChild);
        ++i;
    }
}

/// The bytes after the file meta group of a Part 10 file just written by this system.
bool DataSetOf(const QByteArray& bytes, std::vector<BYTE>& dataSet)
{
    const auto* p = reinterpret_cast<const BYTE*>(bytes.constData());
    const std::size_t size = static_cast<std::size_t>(bytes.size());
    if (size < 144 || bytes.mid(128, 4) != "DICM")
        return false;
    // The group length (0002,0000) leads the group: UL, 4 bytes.
    if (p[132] != 0x02 || p[133] != 0 || p[134] != 0 || p[135] != 0)
        return false;
    const std::size_t groupLength = std::size_t{p[140]} | (std::size_t{p[141]} << 8) | (std::size_t{p[142]} << 16)
                                    | (std::size_t{p[143]} << 24);
    const std::size_t start = 144 + groupLength;
    if (start > size)
        return false;
    dataSet.assign(p + start, p + size);
    return true;
}

} // namespace

bool TranscodeDataSet(const QString& strPath, const QString& strSyntax, std::vector<BYTE>& dataSet, QString* pstrReason)
{
    const auto fail = [pstrReason](const QString& strReason) {
        if (pstrReason)
            *pstrReason = strReason;
        return false;
    };
    const TransferSyntaxRow* pRow = FindTransferSyntax(strSyntax);
    if (!pRow || !pRow->encoding.bLittleEndian
        || (strSyntax != QLatin1String("1.2.840.10008.1.2") && strSyntax != QLatin1String("1.2.840.10008.1.2.1")))
        return fail(QStringLiteral("%1 is not an uncompressed syntax this system writes").arg(strSyntax));
    auto source = std::make_unique<CDicomFile>();
    if (!source->Open(strPath, true))
        return fail(QStringLiteral("the image cannot be read again"));
    std::vector<MCImage*> frames;
    for (UINT i = 0; i < source->m_nFrames; ++i) {
        MCImage* pFrame = source->GetFrame(i);
        if (!pFrame)
            return fail(QStringLiteral("frame %1 cannot be decoded").arg(i + 1));
        frames.push_back(pFrame);
    }
    if (frames.empty())
        return fail(QStringLiteral("the image has no frame"));
    CDicomFile copy(source.get());
    if (!copy.IsComplete() || !SetSyntax(copy, strSyntax))
        return fail(QStringLiteral("not enough memory"));
    if (!copy.EncodePixelData(frames))
        return fail(QStringLiteral("the decoded pixels cannot be written uncompressed"));
    // Only the image's own pixel data are decoded: nested ones still coded would not match
    // the syntax the data set now names.
    LeaveOutNestedFragments(copy);
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail(QStringLiteral("no temporary folder"));
    const QString path = folder.filePath(QStringLiteral("transcoded.dcm"));
    WriteError error;
    if (!copy.SaveAs(path, LinkAtPath::Replace, &error))
        return fail(QStringLiteral("the decoded image could not be written"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !DataSetOf(file.readAll(), dataSet))
        return fail(QStringLiteral("the decoded image could not be read back"));
    return true;
}
