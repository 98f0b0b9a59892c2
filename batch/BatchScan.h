#pragma once
// The folder scan that collects the DICOM image files of a folder tree.
#include <QString>

#include <functional>
#include <vector>

/// Appends to vFiles the absolute path of every DICOM image file (object kind image by the
/// header probe) in strFolder and, depth first, in its subfolders. Each folder's entries are
/// taken in order of their names (byte order); a subfolder's files stand at the subfolder's
/// place. Links to folders are not followed, so link cycles cannot loop; only regular files
/// (also through a link) are probed, so FIFOs and devices are never opened. Folders that
/// cannot be read contribute nothing, and temporary files of unfinished saves
/// (IsTemporaryFileName) are left out. The working directory is never changed. pfnIdle, when
/// set, is called before each file is probed (the dialog keeps its window responsive there).
void ScanFolder(const QString& strFolder, std::vector<QString>& vFiles, const std::function<void()>& pfnIdle = {});
