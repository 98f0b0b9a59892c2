// What kind of object a data set is: image, waveform or directory.
#include "dicom/CDicomHeader.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomCharset.h"
#include "dicom/DicomTags.h"

using namespace dicomtag;

void CDicomHeader::ClassifyObject()
{
    if (SameName(m_strFileName, "DICOMDIR") || SameName(m_strFileName, "DICOMDIR.OLD")) {
        m_nObjectKind = DICOM_KIND_DIRECTORY;
        return;
    }
    // An undefined length counts as present.
    const auto present = [this](DicomTagKey key) {
        const CDicomTag* tag = FindTag(key);
        return tag && tag->m_Data.LengthInUse() != 0;
    };
    if (present(kPhotometricInterpretation))
        m_nObjectKind = DICOM_KIND_IMAGE;
    else if (present(kWaveformSequence))
        m_nObjectKind = DICOM_KIND_WAVEFORM;
    else if (present(kDirectoryRecordSequence))
        m_nObjectKind = DICOM_KIND_DIRECTORY;
    else
        m_nObjectKind = DICOM_KIND_IMAGE;
}
