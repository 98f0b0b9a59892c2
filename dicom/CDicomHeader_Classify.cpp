// What kind of object a data set is: image, waveform or directory.
#include "dicom/CDicomHeader.h"

#include "dicom/CDicomTag.h"

void CDicomHeader::ClassifyObject()
{
    if (m_strFileName.compare(QLatin1String("DICOMDIR"), Qt::CaseInsensitive) == 0
        || m_strFileName.compare(QLatin1String("DICOMDIR.OLD"), Qt::CaseInsensitive) == 0) {
        m_nObjectKind = DICOM_KIND_DIRECTORY;
        return;
    }
    // An undefined length counts as present.
    const auto present = [this](WORD group, WORD element) {
        const CDicomTag* tag = FindTag(group, element);
        return tag && tag->m_Data.LengthInUse() != 0;
    };
    if (present(0x0028, 0x0004))
        m_nObjectKind = DICOM_KIND_IMAGE;
    else if (present(0x5400, 0x0100))
        m_nObjectKind = DICOM_KIND_WAVEFORM;
    else if (present(0x0004, 0x1220))
        m_nObjectKind = DICOM_KIND_DIRECTORY;
    else
        m_nObjectKind = DICOM_KIND_IMAGE;
}
