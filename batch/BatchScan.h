#pragma once
// The folder scan that collects the DICOM image files of a folder tree.
#include <QString>

#include <functional>
#include <vector>

/// Folders nested deeper than this below the chosen folder are not entered.
constexpr int kMaxScanDepth = 128;

/// An entry the scan had to leave out although it may hold images: its path and why.
struct SCANSKIP
{
    QString strPath;
    QString strReason; ///< the system's reason (lower case), or "nested too deep"
};

/// Appends to vFiles the absolute path of every DICOM image file (object kind image by the
/// header probe) in strFolder and, depth first, in its subfolders. Each folder's entries are
/// taken in order of their names (byte order); a subfolder's files stand at the subfolder's
/// place. Links to folders are not followed, so link cycles cannot loop; only regular files
/// (also through a link) are probed, so FIFOs and devices are never opened. Folders that
/// cannot be read contribute nothing, and temporary files of unfinished saves
/// (IsTemporaryFileName) are left out. The working directory is never changed. pfnIdle, when
/// set, is called before each file is probed (the dialog keeps its window responsive there).
/// pSkipped, when set, gets in scan order every file or folder that could not be read, whose
/// path is longer than the system allows, and every folder nested deeper than kMaxScanDepth;
/// files that are read and turn out not to be DICOM images are no skips, nor are dangling links.
/// pOthers, when set, gets in scan order those files: regular files the probe read that are not
/// DICOM images (a report can then name every file the scan met).
void ScanFolder(const QString& strFolder, std::vector<QString>& vFiles, const std::function<void()>& pfnIdle = {},
                std::vector<SCANSKIP>* pSkipped = nullptr, std::vector<QString>* pOthers = nullptr);
