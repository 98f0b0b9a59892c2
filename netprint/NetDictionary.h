#pragma once
// The dictionaries of the field layer: the command elements of group 0000, then the data
// dictionary of the DICOM library (repeating groups 54xx and 6xxx folded).
#include "platform/WinTypes.h"

/// One row: tag, name and first VR.
struct NetDictEntry
{
    WORD group;
    WORD element;
    const char* name;
    const char* vr;
};

/// The row of the command element (group 0000); null when unknown.
const NetDictEntry* FindNetCommandEntry(WORD nGroup, WORD nElement);
/// The name and first VR of the tag from the data dictionary first, then the command
/// dictionary; false when neither holds it. Either pointer may be null.
bool LookupNetDictionary(WORD nGroup, WORD nElement, const char** ppszName, const char** ppszVR);
