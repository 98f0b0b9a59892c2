#pragma once
// The archives images are sent to, as both programs keep them in their settings: a list of
// name, AE title, host, port and this computer's AE title for each.
#include "netprint/MCStoreSCU.h"

#include <QString>

#include <vector>

class QSettings;

/// The list under the settings' array "Archives"; entries without an AE title or host are left
/// out.
std::vector<ArchiveAddress> ReadArchives(QSettings& settings);
/// Replaces the list in settings.
void WriteArchives(QSettings& settings, const std::vector<ArchiveAddress>& arrArchives);

/// The archive strSpec names: a name of the list (exact, then without regard to case), or
/// AE@HOST:PORT, which calls as strDefaultCalling. False with strError saying what is wrong.
bool ResolveArchive(const QString& strSpec, const std::vector<ArchiveAddress>& arrArchives,
                    const QString& strDefaultCalling, ArchiveAddress& out, QString& strError);

/// "NAME (AE@HOST:PORT)", or "AE@HOST:PORT" without a name: how messages name an archive.
QString ArchiveDisplayName(const ArchiveAddress& address);
