#pragma once
// An image file's data set made again in an uncompressed transfer syntax, for a peer that
// takes it in no other: its pixel data decoded, never compressed anew.
#include "platform/WinTypes.h"

#include <QString>

#include <vector>

/// Reads strPath, decodes every frame and writes the data set in strSyntax (explicit or
/// implicit VR little endian) into dataSet, without the file meta group. Nested pixel data
/// still in fragments (a compressed Icon Image Sequence) are not decoded: the sequence holding
/// them is left out, so that every element matches the new syntax. False, with the
/// reason in *pstrReason, when the file cannot be read or decoded, the syntax is not an
/// uncompressed one, or memory runs out.
bool TranscodeDataSet(const QString& strPath, const QString& strSyntax, std::vector<BYTE>& dataSet,
                      QString* pstrReason);
