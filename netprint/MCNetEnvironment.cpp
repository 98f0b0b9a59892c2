/*
 * Fills the process-wide network environment with the system clock and the system resolver. The
 * same static object can later be overwritten. Hosts are resolved to IPv4 through the sockets API,
 * first as a dotted address and then as a name.
 */
#include "netprint/MCNetEnvironment.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

static MCNetEnvironment MakeDefaultEnvironment()
{
    MCNetEnvironment env;
    env.now = [] { return QDateTime::currentDateTime(); };
    env.resolveHost = ResolveIPv4Host;
    return env;
}

MCNetEnvironment& NetEnvironment()
{
    // This is initialised on the first call under the language's rule for function-local statics,
    // and ResetNetEnvironment assigns into this same object.
    static MCNetEnvironment env = MakeDefaultEnvironment();
    return env;
}

void ResetNetEnvironment()
{
    NetEnvironment() = MakeDefaultEnvironment();
}

bool ResolveIPv4Host(const QString& strHost, std::uint32_t* pnAddress)
{
    const QByteArray host = strHost.toUtf8();
    // The C calls below read only up to the first NUL, so empty text and text with an embedded NUL
    // are refused.
    if (host.isEmpty() || host.contains('\0'))
        return false;
    in_addr addr{};
    // inet_pton returns 1 only for a well-formed dotted address; ntohl gives the host byte order
    // the caller expects.
    if (inet_pton(AF_INET, host.constData(), &addr) == 1) {
        *pnAddress = ntohl(addr.s_addr);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    if (getaddrinfo(host.constData(), nullptr, &hints, &pList) != 0 || !pList)
        return false;
    bool found = false;
    // Only the first AF_INET entry that has an address is taken, and the list is freed whether one
    // is found or not.
    for (const addrinfo* p = pList; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr) {
            *pnAddress = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    freeaddrinfo(pList);
    return found;
}
