/*
 * Wraps a batch file processor so that each output written or found existing is sent on the
 * worker's own storage client, and the send's outcome is kept under its source path until the
 * report takes it once. One client is made per worker, and all clients share one net control.
 * CloseAll closes the open associations in parallel threads.
 */
#include "batch/BatchSend.h"

#include "pixel/file/StorageTranscode.h"
#include "platform/FilePath.h"

#include <system_error>
#include <thread>

#include <unistd.h>

CBatchSender::CBatchSender(ArchiveAddress address, std::size_t nWorkers, bool bRemoveSent)
    : m_address(std::move(address)), m_bRemoveSent(bRemoveSent)
{
    // At least one client is made even when nWorkers is 0, so the modulo in Wrap never divides by
    // zero.
    for (std::size_t i = 0; i < std::max<std::size_t>(nWorkers, 1); ++i)
        m_clients.push_back(std::make_unique<MCStorageClient>(m_address, &TranscodeDataSet, &m_control));
}

CBatchSender::~CBatchSender() = default;

void CBatchSender::CloseAll()
{
    std::vector<std::thread> closers;
    for (auto& client : m_clients)
        if (client->IsOpen()) {
            try {
                // Each open client is closed on its own thread so the releases overlap; all are
                // joined below.
                closers.emplace_back([pClient = client.get()] { pClient->Close(); });
            } catch (const std::system_error&) {
                // When no thread can be started, the calling thread closes this client before
                // going on.
                client->Close(); // no thread to spare: this one closes it
            }
        }
    for (std::thread& closer : closers)
        closer.join();
}

CBatchRunner::FileProcessor CBatchSender::Wrap(CBatchRunner::FileProcessor inner,
                                               std::function<QString(const QString&)> outputOf)
{
    return [this, inner = std::move(inner), outputOf = std::move(outputOf)](
               std::size_t nWorker, const QString& strPath, const BatchSettings& settings, CMemoryBudget& budget) {
        FileResult result = inner(nWorker, strPath, settings, budget);
        if (result.outcome != FileOutcome::Written && result.outcome != FileOutcome::Existing)
            return result;
        const QString output = outputOf(strPath);
        // For example, with 4 clients worker 5 uses client 1.
        MCStorageClient& client = *m_clients[nWorker % m_clients.size()];
        const StoreOutcome outcome = client.Send(output, kSendAttempts);
        SendResult sent;
        sent.bSent = outcome.Sent();
        sent.strStatus = outcome.strText;
        if (sent.bSent && m_bRemoveSent)
            sent.bRemoved = ::unlink(EncodeFilePath(output).constData()) == 0;
        // Workers finish concurrently, so the map is written under the mutex; a later send for the
        // same source replaces the earlier result.
        std::lock_guard lock(m_mutex);
        m_results[strPath] = sent;
        return result;
    };
}

std::optional<SendResult> CBatchSender::TakeResult(const QString& strSource)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_results.find(strSource);
    if (found == m_results.end())
        return std::nullopt;
    // The result is copied, then erased, so a second call for the same source gets nothing.
    SendResult result = found->second;
    m_results.erase(found);
    return result;
}
