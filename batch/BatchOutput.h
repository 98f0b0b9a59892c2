#pragma once
// Where a batch writes its outputs: beside their sources, or under a folder of their own that
// repeats the sources' folders below the scanned one.
#include "platform/FilePath.h"

#include <QString>

#include <cstdint>

/// The output folder of a batch. Empty roots: every output beside its source.
struct OutputPlace
{
    QString strSourceRoot; ///< the scanned folder, absolute
    QString strOutputRoot; ///< the folder that takes the outputs, absolute; empty = beside the sources
    bool IsBeside() const { return strOutputRoot.isEmpty(); }
    /// The folder strOutputRoot led to as the run started (KeepOutputRootIdentity); both 0:
    /// not known, the root taken as its path leads.
    std::uint64_t nOutputRootDevice = 0;
    std::uint64_t nOutputRootInode = 0;
};

/// Notes in place the folder its output root leads to now, so that outputs are made only in
/// that folder for the rest of the run. False with errno when the root cannot be opened.
bool KeepOutputRootIdentity(OutputPlace& place);

/// The output path of a source: MakeFilteredFileName of the source path, or, with an output
/// root, the same name in the folder under strOutputRoot that has the source's folder's place
/// under strSourceRoot (a/b/x.dcm -> OUT/a/b/x_flt.dcm). Empty when the source does not lie
/// below strSourceRoot.
QString FilteredOutputPath(const QString& strSourcePath, const OutputPlace& place);

/// Makes the folders between place's output root (which must exist) and strOutputPath's folder,
/// one at a time below the root, and opens that folder. Folders that exist are used only when
/// they are folders and no symbolic links, so an output made in the folder by its descriptor
/// never lands outside the output root. A descriptor the caller closes, or -1 with errno (also
/// for outputs beside their sources, which have no output root): ESTALE when the root's path
/// no longer leads to the folder KeepOutputRootIdentity noted (moved, replaced, or a link put
/// in its place), which is never written into through that path.
int MakeOutputFolders(const QString& strOutputPath, const OutputPlace& place);
/// The same without making a folder: the folder of strOutputPath as MakeOutputFolders reaches
/// it (a path longer than the system takes whole is reached too), or -1 with errno (ENOENT when
/// a folder is not there).
int OpenOutputFolders(const QString& strOutputPath, const OutputPlace& place);
