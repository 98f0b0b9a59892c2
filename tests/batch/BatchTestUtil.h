#pragma once
// Small DICOM files built byte by byte (DataSetBytes), and a temporary folder tree, for the
// batch tests.
#include "DataSetBytes.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

/// A folder under the system's temporary folder, removed with everything in it.
class TempTree
{
public:
    TempTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "batchtest.XXXXXX").string();
        m_root = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~TempTree()
    {
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }
    const std::filesystem::path& Root() const { return m_root; }
    QString Path(const std::string& relative = std::string()) const
    {
        return QString::fromStdString((relative.empty() ? m_root : m_root / relative).string());
    }
    /// Writes bytes to root/relative, making the folders on the way.
    void Write(const std::string& relative, const std::string& bytes) const
    {
        const std::filesystem::path path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void Folder(const std::string& relative) const { std::filesystem::create_directories(m_root / relative); }

private:
    std::filesystem::path m_root;
};
