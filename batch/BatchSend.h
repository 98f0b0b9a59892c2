#pragma once
// Sending a batch's outputs to an archive as each is written: one association per worker,
// reopened after a failure, and what each send came to for the report.
#include "batch/CBatchRunner.h"
#include "netprint/MCNetControl.h"
#include "netprint/MCStoreSCU.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/// How many times an output is offered when the association fails before the archive answers.
constexpr int kSendAttempts = 3;

/// What became of sending one output.
struct SendResult
{
    bool bSent = false;    ///< the archive confirmed it (stored, or stored with changes)
    QString strStatus;     ///< the archive's answer or why it was not sent, in words
    bool bRemoved = false; ///< the output was removed after it was confirmed (--no-files)
};

class CBatchSender
{
public:
    /// bRemoveSent: outputs the archive confirmed are removed (they were written to a
    /// temporary place only to be sent).
    CBatchSender(ArchiveAddress address, std::size_t nWorkers, bool bRemoveSent);
    ~CBatchSender();
    CBatchSender(const CBatchSender&) = delete;
    CBatchSender& operator=(const CBatchSender&) = delete;

    /// A processor that runs inner and, when it wrote its output (at outputOf(source)) or found
    /// it there already (outcome Existing: an earlier run may have written it without sending
    /// it), sends it on the worker's own association, retried up to kSendAttempts times while
    /// the association fails without an answer. The sender must outlive the processor's use.
    CBatchRunner::FileProcessor Wrap(CBatchRunner::FileProcessor inner,
                                     std::function<QString(const QString&)> outputOf);
    /// What sending the output of strSource came to; nothing when it was not sent (no output).
    /// Taken once.
    std::optional<SendResult> TakeResult(const QString& strSource);
    /// Releases every association, all at once, so that an archive slow to answer the
    /// releases keeps the batch no longer than one release takes. After Cancel no release is
    /// asked for: each association is aborted.
    void CloseAll();
    /// Stops every send and release in progress at once, and every later one before it starts;
    /// their results say "not sent: cancelled" and nothing is offered again. Any thread.
    void Cancel() { m_control.Cancel(); }
    bool IsCancelled() const { return m_control.IsCancelled(); }

private:
    ArchiveAddress m_address;
    bool m_bRemoveSent;
    MCNetControl m_control;                                  ///< shared by every client: one Cancel reaches them all
    std::vector<std::unique_ptr<MCStorageClient>> m_clients; ///< one per worker
    std::mutex m_mutex;
    std::map<QString, SendResult> m_results;
};
