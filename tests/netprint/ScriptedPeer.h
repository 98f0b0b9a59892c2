#pragma once
// A scripted DICOM peer for the network tests: it listens on 127.0.0.1 with a port the
// system chooses, accepts one connection and plays a list of steps against it, recording
// every PDU the client sends. Every wait it makes is bounded, so a test never hangs on it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class ScriptedPeer
{
public:
    ScriptedPeer();
    ~ScriptedPeer(); ///< stops the script and closes every socket
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The script, played in order once the client has connected.
    /// Reads one whole PDU by its header and records it; the script fails when the client
    /// closes or nothing whole comes within the read limit.
    ScriptedPeer& ReadPdu();
    ScriptedPeer& Send(const Bytes& bytes);
    /// Sends the bytes in two parts, the second after a pause.
    ScriptedPeer& SendSplit(const Bytes& bytes, std::size_t nFirst, std::chrono::milliseconds pause);
    /// Sends the bytes one at a time with a pause between them.
    ScriptedPeer& Trickle(const Bytes& bytes, std::chrono::milliseconds pause);
    ScriptedPeer& Pause(std::chrono::milliseconds pause);
    /// Reads at most nChunk bytes, unrecorded, after every pause, until the client closes or
    /// bound has passed: a slow reader that never stalls.
    ScriptedPeer& ReadSlowly(std::size_t nChunk, std::chrono::milliseconds pause, std::chrono::milliseconds bound);
    /// Closes the connection; the script ends.
    ScriptedPeer& Close();
    /// Sends an A-ABORT and closes the connection; the script ends.
    ScriptedPeer& Abort();
    // When the steps run out without a close, the peer goes silent: it keeps reading and
    // recording PDUs until the client closes (or the peer is destroyed).

    /// Starts listening and playing; returns the port.
    int Start();
    int Port() const { return m_nPort; }
    /// Waits at most bound for the client to close (or the script to close); true when it did.
    bool WaitDone(std::chrono::milliseconds bound = std::chrono::seconds(10));
    /// True when every step ran as written.
    bool ScriptOk() const { return m_bScriptOk; }
    /// The PDUs received, whole, in order.
    std::vector<Bytes> Received() const;
    /// The types of the PDUs received, in order.
    std::vector<int> ReceivedTypes() const;

    /// How long a ReadPdu step waits for the client.
    std::chrono::milliseconds m_readLimit{5000};

private:
    struct Step
    {
        enum Kind { ReadPdu, Send, Trickle, Pause, Close, Abort, ReadSlowly } kind;
        Bytes bytes;
        std::size_t split = 0; ///< Send: bytes in the first part (0 = all at once); ReadSlowly: the chunk
        std::chrono::milliseconds pause{0};
        std::chrono::milliseconds bound{0}; ///< ReadSlowly
    };
    void Run();
    bool ReadOnePdu(int nSocket, std::chrono::milliseconds limit, bool* pbClosed);
    bool SendAll(int nSocket, const std::uint8_t* p, std::size_t n);
    bool Sleep(std::chrono::milliseconds pause);

    std::vector<Step> m_steps;
    int m_nListen = -1;
    int m_nPort = 0;
    int m_nWake[2] = {-1, -1}; ///< a pipe that ends every wait of the thread
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bScriptOk{false};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_received;
    Bytes m_pending;
};

/// A listening socket on 127.0.0.1 whose accept queue is full, so that a further connect
/// gets no answer: its port is the target of connect time-out tests.
class FullListener
{
public:
    FullListener();
    ~FullListener();
    int Port() const { return m_nPort; }

private:
    int m_nListen = -1;
    int m_nFiller = -1;
    int m_nPort = 0;
};

/// A port on 127.0.0.1 that is bound but not listening: connects to it are refused.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    int Port() const { return m_nPort; }

private:
    int m_nSocket = -1;
    int m_nPort = 0;
};

/// A free TCP port on 127.0.0.1 at the time of the call.
int FindFreePort();

// PDU builders for scripts.
struct AcContext
{
    std::uint8_t id = 1;
    std::uint8_t result = 0;
    std::string transferSyntax = "1.2.840.10008.1.2"; ///< empty: no sub-item
};
/// An A-ASSOCIATE-AC with the given contexts; nMaxPDU 0 leaves out the maximum length
/// sub-item.
Bytes AssociateAC(const std::vector<AcContext>& contexts = {AcContext{}}, std::uint32_t nMaxPDU = 16384);
Bytes AssociateRJ(std::uint8_t nResult, std::uint8_t nSource, std::uint8_t nReason);
Bytes ReleaseRP();
Bytes AbortPdu();
/// A P-DATA-TF PDU with one command item: the C-ECHO-RSP to nMessageID with nStatus.
Bytes EchoResponse(std::uint16_t nMessageID, std::uint16_t nStatus);
/// The message ID of a C-ECHO-RQ PDU (0 when it holds none).
std::uint16_t MessageIdOf(const Bytes& request);
/// A P-DATA-TF PDU with one command item on context nContext: the C-STORE-RSP (of a CT Image
/// Storage instance) to nMessageID with nStatus.
Bytes StoreResponse(std::uint16_t nMessageID, std::uint16_t nStatus, std::uint8_t nContext = 1);
