/*
 * Finds a tag's name and VR for the field layer. The DICOM library's data dictionary is asked
 * first, with the group folded. Only a tag it does not hold is then sought in a fixed table of
 * group 0000 command elements, retired ones among them. Every table row is group 0000 and no
 * element appears twice, so a lookup compares elements alone.
 */
#include "netprint/NetDictionary.h"

#include "dicom/CDicomDictionary.h"

#include <array>

namespace {

// The command elements, retired ones included.
constexpr std::array<NetDictEntry, 46> kCommandDictionary = {{
    {0x0000, 0x0000, "Group Length", "UL"},
    {0x0000, 0x0002, "Affected SOP Class UID", "UI"},
    {0x0000, 0x0003, "Requested SOP Class UID", "UI"},
    {0x0000, 0x0100, "Command Field", "US"},
    {0x0000, 0x0110, "Message ID", "US"},
    {0x0000, 0x0120, "Message ID Being Responded To", "US"},
    {0x0000, 0x0600, "Move Destination", "AE"},
    {0x0000, 0x0700, "Priority", "US"},
    {0x0000, 0x0800, "Data Set Type", "US"},
    {0x0000, 0x0900, "Status", "US"},
    {0x0000, 0x0901, "Offending Element", "AT"},
    {0x0000, 0x0902, "Error Comment", "LO"},
    {0x0000, 0x0903, "Error ID", "US"},
    {0x0000, 0x1000, "Affected SOP Instance UID", "UI"},
    {0x0000, 0x1001, "Requested SOP Instance UID", "UI"},
    {0x0000, 0x1002, "Event Type ID", "US"},
    {0x0000, 0x1005, "Attribute Identifier List", "AT"},
    {0x0000, 0x1008, "Action Type ID", "US"},
    {0x0000, 0x1020, "Number of Remaining Sub-operations", "US"},
    {0x0000, 0x1021, "Number of Completed Sub-operations", "US"},
    {0x0000, 0x1022, "Number of Failed Sub-operations", "US"},
    {0x0000, 0x1023, "Number of Warning Sub-operations", "US"},
    {0x0000, 0x1030, "Move Originator Application Entity Title", "AE"},
    {0x0000, 0x1031, "Move Originator Message ID", "US"},
    {0x0000, 0x0001, "Command Length to End", "UL"},
    {0x0000, 0x0010, "Command Recognition Code", "CS"},
    {0x0000, 0x0200, "Initiator", "AE"},
    {0x0000, 0x0300, "Receiver", "AE"},
    {0x0000, 0x0400, "Find Location", "AE"},
    {0x0000, 0x0850, "Number of Matches", "US"},
    {0x0000, 0x0860, "Response Sequence Number", "US"},
    {0x0000, 0x4000, "Dialog Receiver", "AT"},
    {0x0000, 0x4010, "Terminal Type", "AT"},
    {0x0000, 0x5010, "Message Set ID", "SH"},
    {0x0000, 0x5020, "End Message ID", "SH"},
    {0x0000, 0x5110, "Display Format", "AT"},
    {0x0000, 0x5120, "Page Position ID", "AT"},
    {0x0000, 0x5130, "Text Format ID", "CS"},
    {0x0000, 0x5140, "Normal Reverse", "CS"},
    {0x0000, 0x5150, "Add Gray Scale", "CS"},
    {0x0000, 0x5160, "Borders", "CS"},
    {0x0000, 0x5170, "Copies", "IS"},
    {0x0000, 0x5180, "Command Magnification Type", "CS"},
    {0x0000, 0x5190, "Erase", "CS"},
    {0x0000, 0x51A0, "Print", "CS"},
    {0x0000, 0x51B0, "Overlays", "US"},
}};

} // namespace

const NetDictEntry* FindNetCommandEntry(WORD nGroup, WORD nElement)
{
    // Every row is group 0000, so any other group is answered null before the scan.
    if (nGroup != 0x0000)
        return nullptr;
    // The 46 rows are not sorted, so the search is linear. The first row with the element is
    // returned.
    for (const NetDictEntry& row : kCommandDictionary)
        if (row.element == nElement)
            return &row;
    return nullptr;
}

bool LookupNetDictionary(WORD nGroup, WORD nElement, const char** ppszName, const char** ppszVR)
{
    // Both results are held in locals so that the caller's outputs are written only after a hit.
    // On false, they keep whatever they held.
    const char* pszName = nullptr;
    const char* pszVR = nullptr;
    // The data dictionary wins over the command table, so a group 0000 tag it holds gets its name
    // and VR from there. The group is folded before the data dictionary is asked.
    if (const DICOMDICT_ENTRY* row = DicomDictionaryInstance().Find(
            DicomDictKey(FoldDictionaryGroup(nGroup), nElement))) {
        pszName = row->name;
        // Only the row's first VR is given; a tag with several possible VRs reports the first.
        pszVR = row->vr[0];
    } else if (const NetDictEntry* cmd = FindNetCommandEntry(nGroup, nElement)) {
        pszName = cmd->name;
        pszVR = cmd->vr;
    } else {
        return false;
    }
    // Either output may be null, so a caller can ask just whether the tag is known, or for only
    // one of the two texts.
    if (ppszName)
        *ppszName = pszName;
    if (ppszVR)
        *ppszVR = pszVR;
    return true;
}
