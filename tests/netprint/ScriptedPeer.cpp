/*
 * Runs a scripted DICOM upper-layer peer on loopback and builds the PDU bytes its scripts send.
 * The builder methods only append steps. Start binds and listens, then a thread in Run accepts one
 * client and plays the steps in order, ending each wait by a deadline or by the wake pipe the
 * destructor writes to. Incoming bytes gather in m_pending until a whole PDU is there, which is
 * then moved into m_received under m_mutex for the test thread to read through Received.
 * FullListener and ClosedPort hold loopback ports in the states connect tests need, and the free
 * functions assemble association, release, abort and P-DATA-TF PDUs byte by byte.
 */
#include "ScriptedPeer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Binding port 0 lets the kernel choose a port, which getsockname reads back into *pnPort; on any
// failure the socket is closed, -1 is returned and *pnPort is left as it was.
static int LoopbackSocket(int* pnPort)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t size = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        ::close(s);
        return -1;
    }
    *pnPort = ntohs(addr.sin_port);
    return s;
}

int FindFreePort()
{
    // The socket is closed at once, so the port is free only at the time of the call and could be
    // taken before the caller binds it; 0 means no socket could be made.
    int port = 0;
    const int s = LoopbackSocket(&port);
    if (s >= 0)
        ::close(s);
    return port;
}

ScriptedPeer::ScriptedPeer()
{
    // When the pipe cannot be made both ends stay -1; poll ignores negative descriptors, so every
    // wait then ends only by its own limit or its socket.
    if (::pipe2(m_nWake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_nWake[0] = m_nWake[1] = -1;
}

ScriptedPeer::~ScriptedPeer()
{
    // The byte is never read, so m_nWake[0] stays readable and every later poll in the thread
    // returns at once; the thread is joined before the sockets it uses are closed.
    if (m_nWake[1] >= 0)
        (void)!::write(m_nWake[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    if (m_nListen >= 0)
        ::close(m_nListen);
    for (int fd : m_nWake)
        if (fd >= 0)
            ::close(fd);
}

// All steps must be added before Start, because the thread reads m_steps without a lock while it
// plays them.
ScriptedPeer& ScriptedPeer::ReadPdu()
{
    m_steps.push_back({Step::ReadPdu, {}, 0, milliseconds(0)});
    return *this;
}

ScriptedPeer& ScriptedPeer::Send(const Bytes& bytes)
{
    m_steps.push_back({Step::Send, bytes, 0, milliseconds(0)});
    return *this;
}

ScriptedPeer& ScriptedPeer::SendSplit(const Bytes& bytes, std::size_t nFirst, milliseconds pause)
{
    // A split of 0, or of at least the byte count, sends everything at once with no pause; for 10
    // bytes with nFirst 4 the peer sends 4, sleeps, then sends 6.
    m_steps.push_back({Step::Send, bytes, nFirst, pause});
    return *this;
}

ScriptedPeer& ScriptedPeer::Trickle(const Bytes& bytes, milliseconds pause)
{
    m_steps.push_back({Step::Trickle, bytes, 0, pause});
    return *this;
}

ScriptedPeer& ScriptedPeer::Pause(milliseconds pause)
{
    m_steps.push_back({Step::Pause, {}, 0, pause});
    return *this;
}

ScriptedPeer& ScriptedPeer::ReadSlowly(std::size_t nChunk, milliseconds pause, milliseconds bound)
{
    // The chunk size travels in split; Run treats a chunk of 0 as 1 byte per pause.
    m_steps.push_back({Step::ReadSlowly, {}, nChunk, pause, bound});
    return *this;
}

ScriptedPeer& ScriptedPeer::Close()
{
    m_steps.push_back({Step::Close, {}, 0, milliseconds(0)});
    return *this;
}

ScriptedPeer& ScriptedPeer::Abort()
{
    // The A-ABORT bytes are built here, when the script is written, and are sent only when the
    // step runs.
    m_steps.push_back({Step::Abort, AbortPdu(), 0, milliseconds(0)});
    return *this;
}

int ScriptedPeer::Start()
{
    // Returns 0 with no thread started when the socket cannot be bound or cannot listen; a backlog
    // of 1 is enough for the single client.
    m_nListen = LoopbackSocket(&m_nPort);
    if (m_nListen < 0 || ::listen(m_nListen, 1) != 0)
        return 0;
    m_thread = std::thread([this] { Run(); });
    return m_nPort;
}

bool ScriptedPeer::WaitDone(milliseconds bound)
{
    const auto deadline = steady_clock::now() + bound;
    // Checks m_bDone every 5 ms; Run sets it on each of its exit paths, including when no client
    // ever connects.
    while (!m_bDone && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(5));
    return m_bDone;
}

std::vector<Bytes> ScriptedPeer::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<int> ScriptedPeer::ReceivedTypes() const
{
    std::vector<int> types;
    for (const Bytes& pdu : Received())
        types.push_back(pdu.empty() ? -1 : pdu[0]);
    return types;
}

/// Waits until fd is readable or the wake pipe fires; false on the wake or the limit.
static bool WaitReadable(int fd, int wake, milliseconds limit)
{
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        // The time left is recomputed on each pass, so a poll cut short by a signal does not
        // stretch the deadline; it is clamped to INT_MAX because poll takes an int of
        // milliseconds.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        // A readable or hung-up fd returns true; the caller's recv then sees the data, the end of
        // stream or the error.
        if (r <= 0 || (p[1].revents & POLLIN))
            return false;
        return true;
    }
}

bool ScriptedPeer::Sleep(milliseconds pause)
{
    pollfd p{m_nWake[0], POLLIN, 0};
    // A negative result from poll also reads as false, the same as a wake.
    return ::poll(&p, 1, static_cast<int>(pause.count())) == 0; // false when woken to stop
}

bool ScriptedPeer::SendAll(int nSocket, const std::uint8_t* p, std::size_t n)
{
    // The accepted socket is non-blocking, so a full send buffer gives EAGAIN; MSG_NOSIGNAL turns
    // a write to a closed client into an error return instead of SIGPIPE.
    while (n > 0) {
        const ssize_t r = ::send(nSocket, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A client that reads nothing more cannot hold the peer beyond its read limit.
            pollfd w[2] = {{nSocket, POLLOUT, 0}, {m_nWake[0], POLLIN, 0}};
            // Each stall gets a fresh m_readLimit, so a client that drains slowly but steadily
            // keeps the send going.
            if (::poll(w, 2, static_cast<int>(m_readLimit.count())) <= 0 || (w[1].revents & POLLIN))
                return false;
            continue;
        }
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// A PDU is framed by a 6-byte header whose bytes 2 to 5 hold the body length big-endian: 04 00 00
// 00 00 0A means 10 body bytes, 16 in all. Buffered bytes are checked before any wait, so a second
// PDU that arrived in the same recv is returned by the next call without touching the socket.
// False with *pbClosed false means the limit passed or the wake fired.
bool ScriptedPeer::ReadOnePdu(int nSocket, milliseconds limit, bool* pbClosed)
{
    *pbClosed = false;
    const auto deadline = steady_clock::now() + limit;
    for (;;) {
        if (m_pending.size() >= 6) {
            const std::size_t length = (std::size_t{m_pending[2]} << 24) | (std::size_t{m_pending[3]} << 16)
                                       | (std::size_t{m_pending[4]} << 8) | m_pending[5];
            if (m_pending.size() >= 6 + length) {
                std::lock_guard lock(m_mutex);
                // The lock is needed because Received may copy m_received from the test thread at
                // the same moment; m_pending is touched only by this thread.
                m_received.emplace_back(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(6 + length));
                m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(6 + length));
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (!WaitReadable(nSocket, m_nWake[0], left))
            return false;
        std::uint8_t block[4096];
        const ssize_t r = ::recv(nSocket, block, sizeof block, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // recv returning 0 is the client's orderly close; any other error is counted as a close
        // too.
        if (r <= 0) {
            *pbClosed = true;
            return false;
        }
        m_pending.insert(m_pending.end(), block, block + r);
    }
}

void ScriptedPeer::Run()
{
    // With no client within 15 seconds, or on a wake, no step runs and m_bScriptOk stays false.
    if (!WaitReadable(m_nListen, m_nWake[0], milliseconds(15000))) {
        m_bDone = true;
        return;
    }
    const int s = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) {
        m_bDone = true;
        return;
    }
    bool ok = true;
    bool closed = false;
    for (const Step& step : m_steps) {
        // The first failed step or a close ends the script and the remaining steps are skipped; a
        // failure leaves ok false for m_bScriptOk.
        if (!ok || closed)
            break;
        switch (step.kind) {
        case Step::ReadPdu: {
            bool peerClosed = false;
            ok = ReadOnePdu(s, m_readLimit, &peerClosed);
            closed = peerClosed;
            break;
        }
        case Step::Send: {
            const std::size_t first = step.split == 0 ? step.bytes.size() : std::min(step.split, step.bytes.size());
            ok = SendAll(s, step.bytes.data(), first);
            if (ok && first < step.bytes.size())
                ok = Sleep(step.pause) && SendAll(s, step.bytes.data() + first, step.bytes.size() - first);
            break;
        }
        case Step::Trickle:
            // No pause follows the last byte, so a 3-byte trickle sleeps twice.
            for (std::size_t i = 0; ok && i < step.bytes.size(); ++i)
                ok = SendAll(s, &step.bytes[i], 1) && (i + 1 == step.bytes.size() || Sleep(step.pause));
            break;
        case Step::Pause: ok = Sleep(step.pause); break;
        // The bytes read are thrown away; EAGAIN between pauses is normal, and reaching the bound
        // leaves ok true so the script goes on.
        case Step::ReadSlowly: {
            const auto end = steady_clock::now() + step.bound;
            std::vector<std::uint8_t> chunk(std::max<std::size_t>(step.split, 1));
            while (ok && !closed && steady_clock::now() < end) {
                ok = Sleep(step.pause);
                const ssize_t r = ok ? ::recv(s, chunk.data(), chunk.size(), 0) : -1;
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    closed = true; // the client gave up
            }
            break;
        }
        case Step::Abort:
            ok = SendAll(s, step.bytes.data(), step.bytes.size());
            // The connection counts as closed even when the A-ABORT could not be sent.
            closed = true;
            break;
        case Step::Close: closed = true; break;
        }
    }
    // Set before the silent phase, so ScriptOk reflects the steps alone and not what the client
    // does afterwards.
    m_bScriptOk = ok;
    if (!closed) {
        // Silent: record what still comes until the client closes or the peer is stopped.
        bool peerClosed = false;
        // Each read waits up to 15 seconds; the loop ends on the client's close, on 15 seconds
        // without a whole PDU, or on the destructor's wake.
        while (!peerClosed && ReadOnePdu(s, milliseconds(15000), &peerClosed)) {
        }
    }
    ::close(s);
    m_bDone = true;
}

FullListener::FullListener()
{
    m_nListen = LoopbackSocket(&m_nPort);
    // If binding or listening fails the constructor stops here, leaving m_nFiller at -1 and, when
    // binding failed, the port at 0.
    if (m_nListen < 0 || ::listen(m_nListen, 0) != 0)
        return;
    // One connection that is never accepted fills the queue; the next SYN goes unanswered.
    m_nFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(m_nPort));
    if (m_nFiller >= 0)
        (void)::connect(m_nFiller, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

FullListener::~FullListener()
{
    if (m_nFiller >= 0)
        ::close(m_nFiller);
    if (m_nListen >= 0)
        ::close(m_nListen);
}

ClosedPort::ClosedPort()
{
    // The bound socket is kept open for the object's lifetime so the port stays held; on failure
    // the port stays 0.
    m_nSocket = LoopbackSocket(&m_nPort);
}

ClosedPort::~ClosedPort()
{
    if (m_nSocket >= 0)
        ::close(m_nSocket);
}

// Big-endian, as the PDU and item headers need; the command elements further down use
// little-endian helpers instead.
static void Put16(Bytes& b, std::uint32_t n)
{
    b.push_back(static_cast<std::uint8_t>(n >> 8));
    b.push_back(static_cast<std::uint8_t>(n));
}

static void Put32(Bytes& b, std::uint32_t n)
{
    Put16(b, n >> 16);
    Put16(b, n & 0xFFFF);
}

// Item header: type, a zero byte, then the body length in 2 big-endian bytes.
static void PutItem(Bytes& b, std::uint8_t type, const Bytes& body)
{
    b.push_back(type);
    b.push_back(0);
    Put16(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
}

static Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// This is the header ReadOnePdu parses: type, a zero byte, then a 4-byte big-endian body length.
static Bytes Pdu(std::uint8_t type, const Bytes& body)
{
    Bytes b{type, 0};
    Put32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes AssociateAC(const std::vector<AcContext>& contexts, std::uint32_t nMaxPDU)
{
    Bytes body;
    // Protocol version 1 and two reserved bytes, then the called and calling titles space-padded
    // to 16 bytes each, then 32 zero bytes before the items.
    Put16(body, 1);
    Put16(body, 0);
    const std::string called = "PRINTER         ", calling = "FFT1            ";
    body.insert(body.end(), called.begin(), called.end());
    body.insert(body.end(), calling.begin(), calling.end());
    body.insert(body.end(), 32, 0);
    PutItem(body, 0x10, Text("1.2.840.10008.3.1.1.1"));
    for (const AcContext& c : contexts) {
        // A context item body is id, zero, result, zero, then the optional 0x40 sub-item; for id
        // 1, result 0 and a 17-character syntax the body is 4 + 4 + 17 = 25 bytes.
        Bytes item{c.id, 0, c.result, 0};
        if (!c.transferSyntax.empty())
            PutItem(item, 0x40, Text(c.transferSyntax));
        PutItem(body, 0x21, item);
    }
    Bytes user;
    // The 0x51 sub-item carries nMaxPDU as 4 big-endian bytes; the 0x52 sub-item is added whatever
    // nMaxPDU is.
    if (nMaxPDU != 0) {
        Bytes max;
        Put32(max, nMaxPDU);
        PutItem(user, 0x51, max);
    }
    PutItem(user, 0x52, Text("1.2.3.4"));
    PutItem(body, 0x50, user);
    return Pdu(0x02, body);
}

Bytes AssociateRJ(std::uint8_t nResult, std::uint8_t nSource, std::uint8_t nReason)
{
    // Body: one zero byte, then result, source and reason as given.
    return Pdu(0x03, {0, nResult, nSource, nReason});
}

Bytes ReleaseRP()
{
    return Pdu(0x06, {0, 0, 0, 0});
}

Bytes AbortPdu()
{
    // Fixed body bytes with no parameters; the Abort step sends exactly these.
    return Pdu(0x07, {0, 0, 2, 0});
}

static void PutElement(Bytes& b, std::uint16_t element, const Bytes& value)
{
    // Group 0000 element in implicit little-endian form; the 4-byte length takes only the low 16
    // bits of the value size, its upper two bytes written as zero.
    const std::uint8_t head[8] = {0,
                                  0,
                                  static_cast<std::uint8_t>(element),
                                  static_cast<std::uint8_t>(element >> 8),
                                  static_cast<std::uint8_t>(value.size()),
                                  static_cast<std::uint8_t>(value.size() >> 8),
                                  0,
                                  0};
    b.insert(b.end(), head, head + 8);
    b.insert(b.end(), value.begin(), value.end());
}

static Bytes US(std::uint16_t n)
{
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
}

Bytes EchoResponse(std::uint16_t nMessageID, std::uint16_t nStatus)
{
    Bytes rest;
    Bytes uid = Text("1.2.840.10008.1.1");
    // The zero byte pads the 17-character UID to an even 18 bytes.
    uid.push_back(0);
    PutElement(rest, 0x0002, uid);
    PutElement(rest, 0x0100, US(0x8030));
    PutElement(rest, 0x0120, US(nMessageID));
    PutElement(rest, 0x0800, US(0x0101));
    PutElement(rest, 0x0900, US(nStatus));
    Bytes command;
    const std::uint32_t n = static_cast<std::uint32_t>(rest.size());
    // The group length element goes first and holds the byte count of every element after it,
    // which is why it is built after them.
    PutElement(command, 0x0000,
               {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                static_cast<std::uint8_t>(n >> 24)});
    command.insert(command.end(), rest.begin(), rest.end());
    Bytes item;
    // The PDV item length also counts the context id and control byte, hence +2; Pdu then adds its
    // 6-byte header, giving the 12 header bytes before the command.
    Put32(item, static_cast<std::uint32_t>(command.size() + 2));
    item.push_back(1);    // presentation context
    item.push_back(0x03); // command, last fragment
    item.insert(item.end(), command.begin(), command.end());
    return Pdu(0x04, item);
}

std::uint16_t MessageIdOf(const Bytes& request)
{
    // Implicit little endian elements follow the 12-byte PDU and item header.
    for (std::size_t pos = 12; pos + 8 <= request.size();) {
        // Each element header is 8 bytes: group, element and 4-byte length, all little-endian, and
        // pos skips each value by its length. Only (0000,0110) with a 2-byte value is taken; a
        // length that points past the end stops the walk and 0 comes back, as when the ID is
        // absent.
        const std::uint16_t group = static_cast<std::uint16_t>(request[pos] | request[pos + 1] << 8);
        const std::uint16_t element = static_cast<std::uint16_t>(request[pos + 2] | request[pos + 3] << 8);
        const std::uint32_t length = request[pos + 4] | request[pos + 5] << 8 | request[pos + 6] << 16
                                     | static_cast<std::uint32_t>(request[pos + 7]) << 24;
        if (group == 0 && element == 0x0110 && length == 2 && pos + 10 <= request.size())
            return static_cast<std::uint16_t>(request[pos + 8] | request[pos + 9] << 8);
        pos += 8 + std::size_t{length};
    }
    return 0;
}

namespace {
// The UID written into every StoreResponse, padded to even length with a zero byte below.
constexpr const char* kStoreClass = "1.2.840.10008.5.1.4.1.1.2";
void StoreLe16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void StoreLe32(Bytes& out, std::uint32_t v)
{
    StoreLe16(out, v & 0xFFFF);
    StoreLe16(out, v >> 16);
}
} // namespace

/// A C-STORE-RSP to nMessageID with nStatus on context nContext.
Bytes StoreResponse(std::uint16_t nMessageID, std::uint16_t nStatus, std::uint8_t nContext)
{
    // Built with its own little-endian helpers rather than PutElement. For a command of N bytes
    // the item length is N + 2, the PDU length N + 6, and the whole PDU N + 12 bytes, the 12 that
    // MessageIdOf skips.
    Bytes rest;
    const auto put = [&rest](unsigned element, const Bytes& value) {
        StoreLe16(rest, 0x0000);
        StoreLe16(rest, element);
        StoreLe32(rest, static_cast<std::uint32_t>(value.size()));
        rest.insert(rest.end(), value.begin(), value.end());
    };
    const auto us = [](unsigned v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; };
    Bytes uid(kStoreClass, kStoreClass + std::strlen(kStoreClass));
    uid.push_back(0);
    put(0x0002, uid);
    put(0x0100, us(0x8001));
    put(0x0120, us(nMessageID));
    put(0x0800, us(0x0101));
    put(0x0900, us(nStatus));
    Bytes command;
    StoreLe16(command, 0);
    StoreLe16(command, 0);
    // Group length written by hand: tag (0000,0000), length 4, then the size of the elements after
    // it.
    StoreLe32(command, 4);
    StoreLe32(command, static_cast<std::uint32_t>(rest.size()));
    command.insert(command.end(), rest.begin(), rest.end());
    Bytes pdu{0x04, 0};
    const std::uint32_t itemLength = static_cast<std::uint32_t>(command.size() + 2);
    const std::uint32_t pduLength = itemLength + 4;
    for (int shift = 24; shift >= 0; shift -= 8)
        pdu.push_back(static_cast<std::uint8_t>(pduLength >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        pdu.push_back(static_cast<std::uint8_t>(itemLength >> shift));
    // The context byte comes from the caller, where EchoResponse fixes it at 1; the control byte
    // after it matches EchoResponse's.
    pdu.push_back(nContext);
    pdu.push_back(0x03);
    pdu.insert(pdu.end(), command.begin(), command.end());
    return pdu;
}
