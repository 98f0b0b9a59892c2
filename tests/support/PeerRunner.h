#pragma once
// Runs the peer programs and python scripts the tests compare against, and finds the files they
// need: the source tree's test scripts and data, and pydicom's own corpus. Python is always the
// system's (FREMORA_PYTHON), which sees Debian's pydicom.
#include <QString>

#include <cstdio>
#include <string>
#include <sys/wait.h>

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
