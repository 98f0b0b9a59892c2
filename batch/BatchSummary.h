#pragma once
// What the reports of a sharded job say together: which shards are done, which are missing or
// were cut short, the totals, and the files that were not written.
#include <QString>
#include <QStringList>

#include <cstdio>

/// Reads the reports vReports (each a --report of one run of one shard; reruns of a shard may
/// be among them) and writes what they say to pOut, messages about reports that cannot be read
/// to pErr. A shard counts as done by its last run whose report ends in a complete summary;
/// a shard with reports but none complete is incomplete (still running, or stopped or killed),
/// and a shard of N with no report is missing. Returns 0 when every shard is done and none
/// failed, 1 otherwise, 2 when a report cannot be read or the reports are of different splits.
int SummarizeReports(const QStringList& vReports, std::FILE* pOut, std::FILE* pErr);
