#pragma once
// What the network client takes from its surroundings, gathered in one place so that tests
// can replace it: the local clock, host name resolution, the time limits of the services and
// the product texts of the log header.
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

/// The time limits of the services. An answer is awaited for at most the overall limit,
/// counted from the start of the wait; the receive limit bounds each silence within it and
/// also the connect.
struct MCNetTimeLimits
{
    std::chrono::milliseconds echoReceive{3000};
    std::chrono::milliseconds echoOverall{10000};
    std::chrono::milliseconds printReceive{60000};
    std::chrono::milliseconds printOverall{60000};
    /// Every request must be sent whole within requestFloor plus requestPerMegabyte for each
    /// megabyte (2^20 bytes) of it, however steadily a slow peer takes it.
    std::chrono::milliseconds requestFloor{60000};
    std::chrono::milliseconds requestPerMegabyte{10000};
    /// How long the print action's answer is awaited, silence and all: a printer may answer
    /// only once the film is out, so no shorter than any other answer.
    std::chrono::milliseconds printAction{60000};
};

struct MCNetEnvironment
{
    /// The local date and time; services take their start time, log folder and label from it.
    std::function<QDateTime()> now;
    /// Resolves a dotted IPv4 address or a host name to an IPv4 address in host byte order.
    /// A host name is resolved on a thread of its own, which a cancelled service leaves to
    /// finish alone: the function and what it captures must outlive such a call.
    std::function<bool(const QString& strHost, std::uint32_t* pnAddress)> resolveHost;
    MCNetTimeLimits limits;
    QString strProductName = QStringLiteral("Fremora");
    QString strProductNote; ///< shown in parentheses after the product name; empty
};

/// The process-wide environment of the network client. Change it only while no service runs.
MCNetEnvironment& NetEnvironment();
/// Puts back the system clock, the system resolver and the standard limits.
void ResetNetEnvironment();

/// The system resolver: a dotted IPv4 address as it stands, otherwise the first IPv4 address
/// the name resolves to.
bool ResolveIPv4Host(const QString& strHost, std::uint32_t* pnAddress);
