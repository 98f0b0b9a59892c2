#pragma once
// The folder scan that collects the DICOM image files of a folder tree.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TransferSyntaxRow;

/// Folders nested deeper than this below the chosen folder are not entered.
constexpr int kMaxScanDepth = 128;

/// An entry the scan had to leave out although it may hold images: its path and why.
struct ScanSkip
{
    QString strPath;
    QString strReason; ///< the system's reason (lower case), or "nested too deep"
};

/// The folder a scan was made of, held open from the scan to the end of its batch: the batch's
/// outputs are made in the folders of this tree found again from its descriptor, following no
/// link, so no change of the tree's names during a run can move a write out of it.
class CScanTree
{
public:
    /// Opens strFolder (a link there is followed, as the user chose it); null when it cannot be
    /// opened as a folder.
    static std::shared_ptr<const CScanTree> Open(const QString& strFolder);
    ~CScanTree();
    CScanTree(const CScanTree&) = delete;
    CScanTree& operator=(const CScanTree&) = delete;

    /// The folder's absolute path without a trailing '/': the start of every path the scan lists.
    const QString& Path() const { return m_strPath; }
    /// Opens the folder the file strFile lies in beneath the tree, without following a link on
    /// the way: a descriptor the caller closes, or -1 with errno (ELOOP where a folder became a
    /// link, ENOENT where it is gone, EXDEV when strFile does not lie in the tree).
    int OpenFolderOf(const QString& strFile) const;

private:
    CScanTree(QString strPath, int fd) : m_strPath(std::move(strPath)), m_fd(fd) {}
    QString m_strPath;
    int m_fd;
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
/// path is longer than the system allows, every DICOM file whose data set the reader does not
/// read (a deflated one, SyntaxNotSupported), and every folder nested deeper than kMaxScanDepth;
/// files that are read and turn out not to be DICOM images are no skips, nor are dangling links.
/// pOthers, when set, gets in scan order those files: regular files the probe read that are not
/// DICOM images (a report can then name every file the scan met).
/// pTree, when set, gets the tree the listed paths lie in, opened before the scan starts (null
/// when the folder cannot be opened).
/// pfnKeep, when set, is asked for every file and every skipped entry with its path below
/// strFolder (bytes, parts joined by '/') before anything of it is opened or probed: what it
/// turns down is passed over without a trace, so a shard's scan reads only the shard's headers.
using ScanKeep = std::function<bool(const QByteArray& relativePath)>;
void ScanFolder(const QString& strFolder, std::vector<QString>& vFiles, const std::function<void()>& pfnIdle = {},
                std::vector<ScanSkip>* pSkipped = nullptr, std::vector<QString>* pOthers = nullptr,
                std::shared_ptr<const CScanTree>* pTree = nullptr, const ScanKeep& pfnKeep = {});

/// Tavisco's reason for a file in a transfer syntax it knows but does not read ("MPEG not
/// supported", "Deflated not supported").
QString SyntaxNotSupported(const TransferSyntaxRow& row);

/// The shard of N a file belongs to, by a stable hash of its path below the scanned folder
/// (bytes, parts joined by '/'): the same on every machine and every run, whatever other
/// files there are. The hash is 64-bit FNV-1a over the bytes followed by one xor-shift,
/// multiply, xor-shift round (shift 33, factor 0xff51afd7ed558ccd), taken modulo N.
std::uint32_t ShardOfPath(const QByteArray& relativePath, std::uint32_t nShards);

/// A ScanKeep that keeps shard nShard of nShards (everything for one shard).
ScanKeep ShardKeep(std::uint32_t nShard, std::uint32_t nShards);
