#pragma once
// Where a batch writes its outputs: beside their sources, or under a folder of their own that
// repeats the sources' folders below the scanned one.
#include "platform/FilePath.h"

#include <QString>

/// The output folder of a batch. Empty roots: every output beside its source.
struct OutputPlace
{
    QString strSourceRoot; ///< the scanned folder, absolute
    QString strOutputRoot; ///< the folder that takes the outputs, absolute; empty = beside the sources
    bool IsBeside() const { return strOutputRoot.isEmpty(); }
};

/// The output path of a source: MakeFilteredFileName of the source path, or, with an output
/// root, the same name in the folder under strOutputRoot that has the source's folder's place
/// under strSourceRoot (a/b/x.dcm -> OUT/a/b/x_flt.dcm). Empty when the source does not lie
/// below strSourceRoot.
QString FilteredOutputPath(const QString& strSourcePath, const OutputPlace& place);

/// Makes the folders between place's output root (which must exist) and strOutputPath's folder,
/// one at a time below the root, and opens that folder. Folders that exist are used only when
/// they are folders and no symbolic links, so an output made in the folder by its descriptor
/// never lands outside the output root. A descriptor the caller closes, or -1 with errno (also
/// for outputs beside their sources, which have no output root).
int MakeOutputFolders(const QString& strOutputPath, const OutputPlace& place);
