#pragma once
// Runs the peer programs and python scripts the tests compare against (to the end, or as a
// server for the length of a test), and finds the files they need: the source tree's test
// scripts and data, and pydicom's own corpus. Python is always the system's (FREMORA_PYTHON),
// which sees Debian's pydicom.
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef FREMORA_SOURCE_DIR
#error "test programs get FREMORA_SOURCE_DIR from the fremora_test_support target"
#endif
#ifndef FREMORA_PYTHON
#error "test programs get FREMORA_PYTHON from the fremora_test_support target"
#endif

/// What a command wrote to its standard output, and how it ended.
struct PeerRun
{
    int status = -1; ///< the exit status; -1 when it did not start or a signal ended it
    std::string output;
    bool Ok() const { return status == 0; }
};

/// The text quoted for the shell, quotes inside it too.
inline std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string Quoted(const QString& path)
{
    return ShellQuote(path.toStdString());
}

/// Runs a shell command line (its own redirections stand) and reads its standard output.
inline PeerRun RunCommand(const std::string& commandLine)
{
    PeerRun run;
    std::FILE* pipe = popen(commandLine.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, count);
    const int wait = pclose(pipe);
    run.status = wait != -1 && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return run;
}

/// Runs a peer program's command line with its output discarded; true when it succeeds.
inline bool RunPeer(const std::string& commandLine)
{
    return RunCommand(commandLine + " >/dev/null 2>&1").Ok();
}

/// True when the shell finds the program.
inline bool HaveTool(const char* name)
{
    return RunPeer(std::string("command -v ") + name);
}

/// The python program every test runs.
inline std::string PythonProgram()
{
    return FREMORA_PYTHON;
}

/// The python command line with these arguments (already quoted as they need).
inline std::string PythonCommand(const std::string& arguments)
{
    return PythonProgram() + " " + arguments;
}

/// A path in the source tree, e.g. "tests/netprint/data".
inline std::string SourcePath(const std::string& relative)
{
    return std::string(FREMORA_SOURCE_DIR) + "/" + relative;
}

/// A script or data file of the tests, by its path under tests/ (e.g. "pixel/make_fixtures.py").
inline std::string TestPath(const std::string& relative)
{
    return SourcePath("tests/" + relative);
}

/// The command line that runs a test script (by its path under tests/) with these arguments.
inline std::string TestScriptCommand(const std::string& script, const std::string& arguments = {})
{
    return PythonCommand(ShellQuote(TestPath(script)) + (arguments.empty() ? "" : " " + arguments));
}

/// pydicom's data folder (test_files/, charset_files/ ...); empty when pydicom is missing.
inline const std::string& PydicomDataFolder()
{
    static const std::string folder = [] {
        std::string out = RunCommand(PythonCommand("-c \"import pydicom, os; print(os.path.join(os.path.dirname("
                                                   "pydicom.__file__), 'data'))\" 2>/dev/null"))
                              .output;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }();
    return folder;
}

/// A file of pydicom's corpus by its path under the data folder ("test_files/MR_small.dcm").
inline std::string PydicomDataFile(const std::string& relative)
{
    return PydicomDataFolder() + "/" + relative;
}

/// A peer server (the DCMTK print server) run for one test on 127.0.0.1, stopped by its
/// process id.
class PeerProcess
{
public:
    ~PeerProcess() { Stop(); }
    /// Starts argv and waits (at most 5 s) until something listens on nPort. The server's
    /// output goes to strOutput.
    bool Start(const std::vector<std::string>& args, int nPort, const std::string& strOutput = "/dev/null")
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, strOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (IsListening(nPort))
                return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }

private:
    /// Reads the kernel's table of TCP sockets rather than connecting, which a server
    /// would count as an association attempt.
    static bool IsListening(int nPort)
    {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                char local[128] = {}, remote[128] = {};
                unsigned state = 0;
                if (std::sscanf(line.c_str(), "%*d: %127s %127s %x", local, remote, &state) != 3)
                    continue;
                const char* colon = std::strrchr(local, ':');
                if (colon && state == 0x0A && std::strtol(colon + 1, nullptr, 16) == nPort)
                    return true;
            }
        }
        return false;
    }

    pid_t m_pid = -1;
};
