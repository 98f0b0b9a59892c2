#include "batch/BatchScan.h"

#include "dicom/CDicomHeader.h"
#include "platform/FilePath.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void ScanDirectory(const fs::path& folder, std::vector<QString>& vFiles, const std::function<void()>& pfnIdle)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    std::vector<fs::path> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    for (const fs::path& entry : entries) {
        // A temporary file of a save that never finished is never an input.
        if (IsTemporaryFileName(DecodeFilePath(entry.filename().native())))
            continue;
        const fs::file_status own = fs::symlink_status(entry, error);
        if (error)
            continue;
        if (fs::is_directory(own)) {
            ScanDirectory(entry, vFiles, pfnIdle);
            continue;
        }
        // A link counts as what it leads to: a file is probed, a folder is not entered, and a
        // dangling link is passed over.
        const fs::file_status target = fs::is_symlink(own) ? fs::status(entry, error) : own;
        if (error || !fs::is_regular_file(target))
            continue;
        if (pfnIdle)
            pfnIdle();
        const QString path = DecodeFilePath(entry.native());
        CDicomHeader header;
        if (header.ProbeFile(path) && header.m_nObjectKind == DICOM_KIND_IMAGE)
            vFiles.push_back(path);
    }
}

} // namespace

void ScanFolder(const QString& strFolder, std::vector<QString>& vFiles, const std::function<void()>& pfnIdle)
{
    if (strFolder.isEmpty())
        return;
    std::error_code error;
    const fs::path folder = fs::absolute(fs::path(EncodeFilePath(strFolder).toStdString()), error);
    if (error)
        return;
    // The chosen folder itself may be a link; only links met inside the tree are not followed.
    if (!fs::is_directory(fs::status(folder, error)) || error)
        return;
    ScanDirectory(folder.lexically_normal(), vFiles, pfnIdle);
}
