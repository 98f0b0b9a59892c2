#include "batch/BatchScan.h"

#include "dicom/CDicomHeader.h"
#include "dicom/TransferSyntax.h"
#include "platform/FilePath.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// The system's reason as the log shows it: "permission denied", "file name too long".
QString ReasonOf(const std::error_code& error)
{
    QString text = QString::fromLocal8Bit(error.message());
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

void Skip(std::vector<ScanSkip>* pSkipped, const fs::path& path, const QString& strReason)
{
    if (pSkipped)
        pSkipped->push_back({DecodeFilePath(path.native()), strReason});
}

/// Why a regular file cannot be opened for reading; empty when it can (now).
QString OpenFailure(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return {};
    }
    return ReasonOf(std::error_code(errno, std::generic_category()));
}

/// What one scan is asked for; the chosen folder's path is nRootLength bytes long, so an
/// entry's path below it starts after that many bytes.
struct ScanRun
{
    std::vector<QString>& vFiles;
    const std::function<void()>& pfnIdle;
    std::vector<ScanSkip>* pSkipped;
    std::vector<QString>* pOthers;
    const ScanKeep& pfnKeep;
    std::size_t nRootLength;

    bool Keeps(const fs::path& entry) const
    {
        if (!pfnKeep)
            return true;
        const std::string& path = entry.native();
        const std::size_t start = std::min(nRootLength, path.size());
        return pfnKeep(QByteArray(path.data() + start, static_cast<qsizetype>(path.size() - start)));
    }
    void Skip(const fs::path& entry, const QString& strReason) const
    {
        if (pSkipped && Keeps(entry))
            ::Skip(pSkipped, entry, strReason);
    }
};

/// folder lies nDepth levels below the chosen folder.
void ScanDirectory(const fs::path& folder, int nDepth, const ScanRun& run)
{
    std::vector<QString>& vFiles = run.vFiles;
    const std::function<void()>& pfnIdle = run.pfnIdle;
    std::vector<QString>* pOthers = run.pOthers;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        run.Skip(folder, ReasonOf(error));
        return;
    }
    // Each entry with the type its listing gave (no call per entry where the file system names
    // the type in the listing; none otherwise).
    std::vector<std::pair<fs::path, fs::file_type>> entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::error_code typeError;
        const bool link = it->is_symlink(typeError);
        fs::file_type type = fs::file_type::none;
        if (!typeError)
            type = link                             ? fs::file_type::symlink
                   : it->is_directory(typeError)    ? fs::file_type::directory
                   : it->is_regular_file(typeError) ? fs::file_type::regular
                                                    : fs::file_type::unknown;
        entries.emplace_back(it->path(), typeError ? fs::file_type::none : type);
    }
    // A folder whose listing broke off is scanned as far as it was listed, and named.
    if (error)
        run.Skip(folder, ReasonOf(error));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first.filename().native() < b.first.filename().native(); });

    for (const auto& [entry, listedType] : entries) {
        // A temporary file of a save that never finished is never an input.
        if (IsTemporaryFileName(DecodeFilePath(entry.filename().native())))
            continue;
        error.clear();
        const fs::file_status own = listedType != fs::file_type::none ? fs::file_status(listedType)
                                                                      : fs::symlink_status(entry, error);
        if (error) {
            run.Skip(entry, ReasonOf(error));
            continue;
        }
        if (fs::is_directory(own)) {
            if (nDepth >= kMaxScanDepth)
                run.Skip(entry, QStringLiteral("nested too deep"));
            else
                ScanDirectory(entry, nDepth + 1, run);
            continue;
        }
        // Another shard's file is left before anything of it is looked at further.
        if (!run.Keeps(entry))
            continue;
        // A link counts as what it leads to: a file is probed, a folder is not entered, and a
        // dangling link is passed over.
        const fs::file_status target = fs::is_symlink(own) ? fs::status(entry, error) : own;
        if (error) {
            if (error != std::errc::no_such_file_or_directory)
                run.Skip(entry, ReasonOf(error));
            continue;
        }
        if (!fs::is_regular_file(target))
            continue;
        if (pfnIdle)
            pfnIdle();
        const QString path = DecodeFilePath(entry.native());
        CDicomHeader header;
        if (header.ProbeFile(path)) {
            if (header.m_nObjectKind == DICOM_KIND_IMAGE)
                vFiles.push_back(path);
            else if (pOthers)
                pOthers->push_back(path);
        } else if (header.m_pRefusedSyntax) {
            // A DICOM file in a coding the reader does not read is named as such.
            run.Skip(entry, SyntaxNotSupported(*header.m_pRefusedSyntax));
        } else if (header.m_strPath.isEmpty()) {
            // The probe records the path of every file it could open.
            if (const QString reason = OpenFailure(entry); !reason.isEmpty())
                run.Skip(entry, reason);
            else if (pOthers)
                pOthers->push_back(path);
        } else if (pOthers) {
            pOthers->push_back(path);
        }
    }
}

} // namespace

QString SyntaxNotSupported(const TransferSyntaxRow& row)
{
    return QString::fromLatin1(RefusedCodingName(row)) + QLatin1String(" not supported");
}

std::shared_ptr<const CScanTree> CScanTree::Open(const QString& strFolder)
{
    std::error_code error;
    const fs::path folder = fs::absolute(fs::path(EncodeFilePath(strFolder).toStdString()), error);
    if (strFolder.isEmpty() || error)
        return nullptr;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string path = folder.lexically_normal().native();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return std::shared_ptr<const CScanTree>(new CScanTree(DecodeFilePath(path), fd));
}

CScanTree::~CScanTree()
{
    close(m_fd);
}

int CScanTree::OpenFolderOf(const QString& strFile) const
{
    const QByteArray root = EncodeFilePath(m_strPath);
    const QByteArray file = EncodeFilePath(strFile);
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : file.left(slash);
    QByteArray relative;
    if (folder == root) {
        relative = ".";
    } else if (root == "/" ? folder.startsWith('/') : folder.startsWith(root + '/')) {
        relative = folder.mid(root == "/" ? 1 : root.size() + 1);
    } else {
        errno = EXDEV;
        return -1;
    }
    return OpenFolderBeneath(m_fd, relative);
}

void ScanFolder(const QString& strFolder, std::vector<QString>& vFiles, const std::function<void()>& pfnIdle,
                std::vector<ScanSkip>* pSkipped, std::vector<QString>* pOthers, std::shared_ptr<const CScanTree>* pTree,
                const ScanKeep& pfnKeep)
{
    if (pTree)
        pTree->reset();
    if (strFolder.isEmpty())
        return;
    std::error_code error;
    const fs::path folder = fs::absolute(fs::path(EncodeFilePath(strFolder).toStdString()), error);
    if (error)
        return;
    if (pTree)
        *pTree = CScanTree::Open(strFolder);
    // The chosen folder itself may be a link; only links met inside the tree are not followed.
    // A folder that is not there has nothing to do; one that cannot be reached says why.
    const fs::file_status status = fs::status(folder, error);
    if (error && error != std::errc::no_such_file_or_directory)
        Skip(pSkipped, folder, ReasonOf(error));
    if (error || !fs::is_directory(status))
        return;
    const fs::path normal = folder.lexically_normal();
    const std::string& root = normal.native();
    const std::size_t rootLength = !root.empty() && root.back() == '/' ? root.size() : root.size() + 1;
    ScanDirectory(normal, 0, {vFiles, pfnIdle, pSkipped, pOthers, pfnKeep, rootLength});
}

std::uint32_t ShardOfPath(const QByteArray& relativePath, std::uint32_t nShards)
{
    if (nShards <= 1)
        return 0;
    // FNV-1a over the bytes; its low bits depend little on the last bytes, so one xor-shift,
    // multiply, xor-shift round spreads every byte over them before the modulo. The values are
    // fixed: runs of a job, and reruns of its shards, must split a tree the same way.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : relativePath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash % nShards);
}

ScanKeep ShardKeep(std::uint32_t nShard, std::uint32_t nShards)
{
    if (nShards <= 1)
        return {};
    return [nShard, nShards](const QByteArray& relativePath) { return ShardOfPath(relativePath, nShards) == nShard; };
}
