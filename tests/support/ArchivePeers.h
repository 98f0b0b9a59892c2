#pragma once
// Real archives for the storage tests, started privately on loopback for one test: Orthanc
// with its own configuration, storage and index in a temporary folder (read back over its
// REST API), and DCMTK's storescp. Each is stopped by its process id whatever happens; a test
// skips with the reason when one cannot start.
#include "PeerRunner.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

/// A free TCP port on 127.0.0.1 at the time of the call.
inline int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

class OrthancPeer
{
public:
    static constexpr const char* kProgram = "/usr/sbin/Orthanc";
    /// Why it cannot run here; empty when it may.
    static std::string Unavailable()
    {
        if (::access(kProgram, X_OK) != 0)
            return "Orthanc is not installed (Debian package orthanc)";
        if (!HaveTool("curl"))
            return "curl is missing";
        return {};
    }
    /// Starts it and waits until its REST API answers; false when it does not.
    bool Start()
    {
        if (!m_dir.isValid())
            return false;
        m_nDicomPort = FreeLoopbackPort();
        m_nHttpPort = FreeLoopbackPort();
        QDir(m_dir.path()).mkpath(QStringLiteral("storage"));
        QDir(m_dir.path()).mkpath(QStringLiteral("index"));
        QJsonObject config{
            {QStringLiteral("Name"), QStringLiteral("test")},
            {QStringLiteral("DicomAet"), QStringLiteral("ORTHANC")},
            {QStringLiteral("DicomPort"), m_nDicomPort},
            {QStringLiteral("HttpPort"), m_nHttpPort},
            {QStringLiteral("StorageDirectory"), m_dir.filePath(QStringLiteral("storage"))},
            {QStringLiteral("IndexDirectory"), m_dir.filePath(QStringLiteral("index"))},
            {QStringLiteral("RemoteAccessAllowed"), false},
            {QStringLiteral("AuthenticationEnabled"), false},
            {QStringLiteral("HttpBindAddress"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("DicomBindAddress"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("DicomCheckCalledAet"), false},
            {QStringLiteral("DicomAlwaysAllowStore"), true},
            {QStringLiteral("DicomAlwaysAllowEcho"), true},
            {QStringLiteral("Plugins"), QJsonArray()},
            {QStringLiteral("StorageCompression"), false},
        };
        const QString path = m_dir.filePath(QStringLiteral("orthanc.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) <= 0)
            return false;
        file.close();
        if (!m_process.Start({kProgram, path.toStdString()}, m_nDicomPort, m_dir.filePath("orthanc.log").toStdString()))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Get("/system").isObject())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    int DicomPort() const { return m_nDicomPort; }
    /// The JSON the REST API gives for uri ("/instances").
    QJsonDocument Get(const std::string& uri) const { return QJsonDocument::fromJson(GetBytes(uri)); }
    QByteArray GetBytes(const std::string& uri) const
    {
        const PeerRun run = RunCommand("curl -sf --max-time 20 " + ShellQuote(BaseUrl() + uri) + " 2>/dev/null");
        return run.Ok() ? QByteArray::fromStdString(run.output) : QByteArray();
    }

private:
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_nHttpPort); }
    QTemporaryDir m_dir;
    PeerProcess m_process;
    int m_nDicomPort = 0;
    int m_nHttpPort = 0;
};
