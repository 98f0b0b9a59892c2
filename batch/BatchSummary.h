#pragma once
// What the reports of a sharded job say together: which shards are done, which are missing or
// were cut short, the totals, and the files that were not written.
#include <QString>
#include <QStringList>

#include <cstdio>

/// Reads the reports vReports (each a --report of one shard; reruns of a shard may be among
/// them, in reports of their own or added to one) and writes what they say to pOut, messages
/// about reports that cannot be read to pErr. A report tells of its last run: one whose last
/// run has no summary (still running, or killed) is incomplete, whatever an earlier run in it
/// came to. A shard counts as done by a report that ends in a complete summary; a shard with
/// reports but none complete is incomplete (still running, or stopped or killed), and a shard
/// of N with no report is missing. Returns 0 when every shard is done and none failed, 1
/// otherwise, 2 when a report cannot be read or the reports are of different splits or folders.
int SummarizeReports(const QStringList& vReports, std::FILE* pOut, std::FILE* pErr);
