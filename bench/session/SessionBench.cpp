// The user's own sequence in Fremora, each run in a fresh process as a user starts the program,
// against one warm forward transform of the same size measured in this process in the same run.
// A warm loop reuses memory the heap has mapped already; a session faults in every byte a
// command touches for the first time, so here each command is timed in a fresh process, with
// the bytes it newly takes.
//
// Every run starts a child, this program with --session-child FILE, which sets the heap up as
// Fremora's main does, starts the application on an offscreen 1920 x 1080 screen with its main
// window shown, and then runs these commands, each followed by a paint of the window:
//   Open the file; show the power spectrum tab; three times: prepare the working step, the
//   Low-Pass Filter command (its dialog answered with OK: 2D, degree 2, 25 percent) and Create
//   Final Image; show the image tab; Undo; Redo.
// For every command the child reports its wall, user and system time, its minor faults and the
// growth of its resident size (the bytes it newly touched and kept); the parent adds the
// child's whole-process user and system time and peak resident size (wait4). The inputs, a
// CT-like 16-bit gray DICOM file and an RGB DICOM file of 2048 x 2048 and 4096 x 4096 pixels,
// are written once before the runs.
//
// The benchmark's time is the whole sequence from Open to Redo (the start-up is reported
// apart). Before its runs each benchmark times the warm reference of its size: Forward16Bit of
// the gray frame's samples, or the three channel spectra of an RGB bitmap for colour. After the
// run a table gives, per size and kind, each command's time in seconds and as a multiple of the
// reference, for the first step and the mean of the later two, with the smallest and largest of
// the runs; user and system time; fresh memory; the resident size each history step adds (and
// its target) and the peak. --benchmark_out keeps all of it as counters.
//
//   session_bench                                 gray and colour, 2048 and 4096, 3 runs each
//   session_bench --benchmark_filter=Gray/4096    one of them (each measures its own reference)
//   session_bench --session_runs=N                N fresh processes per benchmark
//   session_bench --session_files=DIR             writes the inputs into DIR and keeps them
//   session_bench --session-child FILE            one run alone (under perf, say): its lines on
//                                                 standard output, one per command
// The child runs on the cores this process may use: `taskset -c 0-2 session_bench` gives three.
// A 4096 x 4096 colour run holds several GB; a run the machine's available memory may not hold
// is skipped with a message.
#include "bench/common/BenchFiles.h"

#include "app/CCommandRouter.h"
#include "app/CDesktop.h"
#include "app/CFremoraApp.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "app/CView.h"
#include "app/CommandIds.h"
#include "engine/C2DFFT.h"
#include "engine/CFFTProc.h"
#include "engine/ChannelSpectra.h"
#include "pixel/file/CDicomFile.h"
#include "platform/ProcessHeap.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kChildFlag = "--session-child";
constexpr int kSteps = 3;
constexpr double kMiB = 1024.0 * 1024.0;

enum class Kind { Gray, Color };

// ---- Inputs ----

/// RGB bytes of a colour picture of side x side: smooth gradients, a disc and a little noise.
std::vector<BYTE> ColourFrame(int side)
{
    std::vector<BYTE> rgb(std::size_t(side) * std::size_t(side) * 3);
    std::uint32_t noise = 777;
    std::size_t i = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double dx = x - side / 2.0;
            const double dy = y - side / 2.0;
            const bool bInside = dx * dx + dy * dy < side * side * 0.16;
            noise = noise * 1103515245u + 12345u;
            const int n = int((noise >> 16) % 12);
            rgb[i++] = BYTE(std::min(255, 30 + x * 180 / side + n));
            rgb[i++] = BYTE(std::min(255, 30 + y * 150 / side + (bInside ? 60 : 0) + n));
            rgb[i++] = BYTE(std::min(255, (bInside ? 200 : 60) - x * 50 / side + n));
        }
    return rgb;
}

void WriteInput(const QString& path, Kind kind, int side)
{
    CDicomFile file;
    const std::string uid = "1.2.826.0.1.3680043.2.1.49." + std::to_string(side) + (kind == Kind::Gray ? ".1" : ".3");
    std::vector<BYTE> bytes;
    if (kind == Kind::Gray) {
        bench::BuildImageHeader(file, "1.2.840.10008.1.2.1", uid.c_str(), side, 16);
        const std::vector<std::uint16_t> samples = bench::CtLikeFrame(side);
        bytes.resize(samples.size() * 2);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    } else {
        bench::BuildImageHeader(file, "1.2.840.10008.1.2.1", uid.c_str(), side, 8);
        bench::SetUS(file, 0x0002, 3);
        bench::SetUS(file, 0x0006, 0);
        bench::SetText(file, 0x0028, 0x0004, "RGB");
        bytes = ColourFrame(side);
    }
    auto* pPixel = new CDicomTag7FE0;
    pPixel->SetVR(QString::fromLatin1(kind == Kind::Gray ? "OW" : "OB"));
    auto* p = static_cast<BYTE*>(std::malloc(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    pPixel->AddFrame(p, static_cast<int>(bytes.size()));
    pPixel->m_Data.m_dwLength = static_cast<DWORD>(bytes.size());
    file.PutTag(pPixel);
    file.RefreshFromTags(file);
    file.m_bDropPixelData = false;
    bench::SaveOrExit(file, path);
}

QString g_strFilesDir; ///< --session_files, or empty for a temporary folder

/// The input of that kind and size, written on first use.
QString InputFile(Kind kind, int side)
{
    static std::unique_ptr<QTemporaryDir> pTemporary;
    static std::map<std::pair<Kind, int>, QString> files;
    const auto key = std::make_pair(kind, side);
    if (const auto it = files.find(key); it != files.end())
        return it->second;
    QString dir = g_strFilesDir;
    if (dir.isEmpty()) {
        if (!pTemporary)
            pTemporary = std::make_unique<QTemporaryDir>();
        dir = pTemporary->path();
    }
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(
        QStringLiteral("%1%2.dcm")
            .arg(kind == Kind::Gray ? QStringLiteral("gray16_") : QStringLiteral("rgb_"))
            .arg(side));
    WriteInput(path, kind, side);
    return files[key] = path;
}

// ---- The child: one session in a fresh process ----

double Seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

std::uint64_t ResidentBytes()
{
    unsigned long size = 0;
    unsigned long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

struct Probe
{
    std::chrono::steady_clock::time_point wall;
    double user;
    double sys;
    long minflt;
    long majflt;
    std::uint64_t rss;

    static Probe Now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {std::chrono::steady_clock::now(),
                Seconds(usage.ru_utime),
                Seconds(usage.ru_stime),
                usage.ru_minflt,
                usage.ru_majflt,
                ResidentBytes()};
    }
};

/// The person at the desk: every dialog is answered with OK as it comes, and a message box ends
/// the session as a failure (the image did not open, or a step was refused).
class CSessionDesktop : public CDesktop
{
public:
    void MessageBox(const QString& strText, Icon) override { m_listMessages.append(strText); }
    SaveAnswer AskSaveChanges(const QString&) override { return SaveAnswer::Discard; }
    bool Question(const QString&) override { return false; }
    QString GetOpenFileName(QWidget*) override { return {}; }
    QString GetSaveFileName(QWidget*, const QString&) override { return {}; }
    int RunModal(QDialog&) override { return QDialog::Accepted; }
    bool RunPrintDialog(QPrinter&, QWidget*) override { return false; }
    bool SetClipboardImage(const QImage&) override { return false; }
    bool OpenUrl(const QUrl&) override { return false; }
    void BeginWaitCursor() override { QApplication::setOverrideCursor(Qt::WaitCursor); }
    void EndWaitCursor() override { QApplication::restoreOverrideCursor(); }

    QStringList m_listMessages;
};

/// Counts the paints of the widgets it watches, so that a command is known to have been seen.
class CPaintCounter : public QObject
{
public:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
            ++m_counts[pObject];
        return false;
    }
    int Of(QObject* pObject) const
    {
        const auto it = m_counts.find(pObject);
        return it == m_counts.end() ? 0 : it->second;
    }

private:
    std::map<QObject*, int> m_counts;
};

/// One session; each command's line goes to standard output as it ends.
class CSession
{
public:
    explicit CSession(QString strPath) : m_strPath(std::move(strPath)) {}

    int Run(int& argc, char** argv)
    {
        // A screen of a common desktop monitor; settings and recent files in a folder of its own.
        QTemporaryDir dir;
        const QString screen = dir.filePath(QStringLiteral("screen.json"));
        QFile config(screen);
        if (!dir.isValid() || !config.open(QIODevice::WriteOnly)
            || config.write(R"({"screens": [{"name": "Desk", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                            R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   < 0)
            return Fail("cannot write the screen configuration");
        config.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screen));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());

        CSessionDesktop desktop;
        SetDesktop(&desktop);
        const std::unique_ptr<CSessionDesktop, void (*)(CSessionDesktop*)> restoreDesktop(
            &desktop, [](CSessionDesktop*) { SetDesktop(nullptr); });
        CPaintCounter painted;
        // The program is ended before the application object, as in main.
        std::unique_ptr<QApplication> pApplication;
        std::unique_ptr<CFremoraApp> pAppOwner;
        CFremoraApp* pApp = nullptr;
        CView* pImageView = nullptr;
        CView* pSpectrumView = nullptr;
        const auto doc = [&]() -> CFremoraDoc& { return *pApp->Document(); };
        const auto execute = [&](int nID) { return pApp->Router()->Execute(nID); };

        // Each command is followed by the paint a user waits for; the view that shows its result
        // must have been painted.
        m_paint = [&](CView* pShown) {
            const int before = painted.Of(pShown);
            QCoreApplication::processEvents();
            g_pMainFrame->repaint();
            QCoreApplication::processEvents();
            return painted.Of(pShown) > before;
        };
        bool ok = Command("Start", 0, pImageView, [&] {
            pApplication = std::make_unique<QApplication>(argc, argv);
            pAppOwner = std::make_unique<CFremoraApp>();
            pApp = pAppOwner.get();
            if (!pApp->InitInstance({QStringLiteral("Fremora")}, true))
                return false;
            pImageView = doc().FindView(CView::Kind::ImageView);
            pSpectrumView = doc().FindView(CView::Kind::PowerSpectrumView);
            if (!pImageView || !pSpectrumView)
                return false;
            pImageView->installEventFilter(&painted);
            pSpectrumView->installEventFilter(&painted);
            return true;
        });
        ok = ok && Command("Open", 0, pImageView, [&] {
                 return pApp->OpenDocumentFile(m_strPath) && doc().m_vSteps.size() == 1;
             });
        ok = ok && Command("SpectrumTab", 0, pSpectrumView, [&] { return execute(cmd::kViewPowerSpectrumWindow); });
        for (int k = 1; ok && k <= kSteps; ++k) {
            ok = Command("WorkStep", k, pSpectrumView, [&] {
                const bool bMade = doc().PrepareWorkStep();
                doc().RefreshViews(false);
                return bMade;
            });
            ok = ok && Command("LowPass", k, pSpectrumView, [&] {
                     return execute(cmd::kDesignLowPass) && doc().m_pWorkStep;
                 });
            ok = ok && Command("Final", k, pSpectrumView, [&] {
                     return execute(cmd::kCreateFinalImage) && doc().m_vSteps.size() == std::size_t(k) + 1
                            && doc().m_nCurrentStep == std::size_t(k);
                 });
        }
        ok = ok && Command("ImageTab", 0, pImageView, [&] { return execute(cmd::kViewImageWindow); });
        ok = ok && Command("Undo", 0, pImageView, [&] {
                 return execute(cmd::kEditUndo) && doc().m_nCurrentStep == std::size_t(kSteps) - 1;
             });
        ok = ok && Command("Redo", 0, pImageView, [&] {
                 return execute(cmd::kEditRedo) && doc().m_nCurrentStep == std::size_t(kSteps);
             });
        if (!desktop.m_listMessages.isEmpty())
            return Fail("message: " + desktop.m_listMessages.join(QStringLiteral(" / ")).toStdString());
        if (!ok)
            return Fail("the command " + m_strFailed + " failed");
        pAppOwner.reset();
        SetDesktop(nullptr);
        return 0;
    }

private:
    /// Runs the command and the paint of pShown (read once the command ran) after it and
    /// reports both as one: name, step (0 for a command outside the steps), wall, user and
    /// system seconds, minor and major faults, resident bytes before and after.
    bool Command(const char* pszName, int nStep, CView* const& pShown, const std::function<bool()>& command)
    {
        const Probe before = Probe::Now();
        bool ok = command() && m_paint(pShown);
        const Probe after = Probe::Now();
        std::printf("C %s %d %.6f %.6f %.6f %ld %ld %llu %llu\n", pszName, nStep,
                    std::chrono::duration<double>(after.wall - before.wall).count(), after.user - before.user,
                    after.sys - before.sys, after.minflt - before.minflt, after.majflt - before.majflt,
                    static_cast<unsigned long long>(before.rss), static_cast<unsigned long long>(after.rss));
        std::fflush(stdout);
        if (!ok)
            m_strFailed = std::string(pszName) + (nStep ? " " + std::to_string(nStep) : std::string());
        return ok;
    }

    static int Fail(const std::string& text)
    {
        std::printf("E %s\n", text.c_str());
        std::fflush(stdout);
        return 1;
    }

    QString m_strPath;
    std::function<bool(CView*)> m_paint;
    std::string m_strFailed;
};

// ---- The parent: runs the children and gathers their figures ----

struct Figures
{
    double wall = 0;
    double user = 0;
    double sys = 0;
    double minflt = 0;
    double majflt = 0;
    double rssBefore = 0;
    double rssAfter = 0;
    double Fresh() const { return rssAfter - rssBefore; }
};

struct ChildRun
{
    std::map<std::pair<std::string, int>, Figures> commands;
    double processUser = 0;
    double processSys = 0;
    double peakBytes = 0;

    const Figures* Of(const std::string& name, int nStep) const
    {
        const auto it = commands.find({name, nStep});
        return it == commands.end() ? nullptr : &it->second;
    }
    /// Open to Redo: what the user waits for after the start.
    double Sequence() const
    {
        double sum = 0;
        for (const auto& [key, figures] : commands)
            if (key.first != "Start")
                sum += figures.wall;
        return sum;
    }
    /// Resident bytes that step nStep added: from before its working step to after its final image.
    double StepBytes(int nStep) const
    {
        const Figures* pFirst = Of("WorkStep", nStep);
        const Figures* pLast = Of("Final", nStep);
        return pFirst && pLast ? pLast->rssAfter - pFirst->rssBefore : 0.0;
    }
};

/// Runs one session on path in a fresh process; false with the reason in *pError.
bool RunChild(const std::string& path, ChildRun* pRun, std::string* pError)
{
    int fds[2];
    if (pipe(fds) != 0) {
        *pError = "no pipe";
        return false;
    }
    // Everything exec needs is made before the fork: the child only execs.
    std::string arg0 = "session_bench";
    std::string flag = kChildFlag;
    std::string file = path;
    char* argv[] = {arg0.data(), flag.data(), file.data(), nullptr};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        *pError = "no fork";
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        output.append(buffer, std::size_t(got));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    pRun->processUser = Seconds(usage.ru_utime);
    pRun->processSys = Seconds(usage.ru_stime);
    pRun->peakBytes = double(usage.ru_maxrss) * 1024.0;

    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("E ")) {
            *pError = line.substr(2);
            return false;
        }
        char name[32] = {};
        int nStep = 0;
        Figures f;
        unsigned long long before = 0;
        unsigned long long after = 0;
        if (std::sscanf(line.c_str(), "C %31s %d %lf %lf %lf %lf %lf %llu %llu", name, &nStep, &f.wall, &f.user, &f.sys,
                        &f.minflt, &f.majflt, &before, &after)
            == 9) {
            f.rssBefore = double(before);
            f.rssAfter = double(after);
            pRun->commands[{name, nStep}] = f;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !pRun->Of("Redo", 0)) {
        *pError = WIFSIGNALED(status) ? "the session ended by signal " + std::to_string(WTERMSIG(status))
                                      : "the session ended early";
        return false;
    }
    return true;
}

// ---- The reference, warm, in this process ----

/// Seconds of one warm forward transform of the size and kind: Forward16Bit of the gray frame's
/// samples, or the three channel spectra of an RGB bitmap. The median of at least ten calls and
/// of a second's worth, after twenty calls and two seconds that warm the plan and the heap up; 0
/// when one fails.
double WarmForward(Kind kind, int side)
{
    std::vector<double> times;
    {
        const C2DFFT plan(static_cast<std::size_t>(side), static_cast<std::size_t>(side));
        const std::vector<std::uint16_t> samples = kind == Kind::Gray ? bench::CtLikeFrame(side)
                                                                      : std::vector<std::uint16_t>();
        QImage bitmap;
        if (kind == Kind::Color) {
            bitmap = QImage(side, side, QImage::Format_RGB32);
            const std::vector<BYTE> rgb = ColourFrame(side);
            for (int y = 0; y < side; ++y) {
                auto* row = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
                const BYTE* p = rgb.data() + std::size_t(y) * std::size_t(side) * 3;
                for (int x = 0; x < side; ++x, p += 3)
                    row[x] = qRgb(p[0], p[1], p[2]);
            }
        }
        using ForwardFn = bool (*)(const QImage*, double**, double**);
        const auto once = [&] {
            bool ok = true;
            const auto keep = [&](bool bDone, double* re, double* im) {
                ok = ok && bDone;
                benchmark::DoNotOptimize(re);
                std::free(re);
                std::free(im);
            };
            double* re = nullptr;
            double* im = nullptr;
            if (kind == Kind::Gray) {
                const bool bDone = plan.Forward16Bit(samples.data(), false, &re, &im);
                keep(bDone, re, im);
            } else {
                for (const ForwardFn forward :
                     {ForwardFn(ForwardFFTRed), ForwardFn(ForwardFFTGreen), ForwardFn(ForwardFFTBlue)}) {
                    const bool bDone = forward(&bitmap, &re, &im);
                    keep(bDone, re, im);
                }
            }
            return ok;
        };
        // The first calls of a process take fresh memory for their planes, until the heap holds
        // blocks it can hand out again; a warm call finds them.
        const auto warming = std::chrono::steady_clock::now();
        for (int i = 0; i < 20 || std::chrono::steady_clock::now() - warming < std::chrono::seconds(2); ++i)
            if (!once())
                return 0.0;
        const auto first = std::chrono::steady_clock::now();
        while (times.size() < 10 || std::chrono::steady_clock::now() - first < std::chrono::seconds(1)) {
            const auto start = std::chrono::steady_clock::now();
            if (!once())
                return 0.0;
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    // The heap keeps freed memory for reuse; the children need it more.
    malloc_trim(0);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/// Bytes the system can give without swapping; 0 when unknown.
std::uint64_t AvailableMemory()
{
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib * 1024;
}

double LoadAverage()
{
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

/// A row of the table: a command at one step, or the mean of the later steps.
struct Row
{
    const char* name;
    const char* label; ///< in the table and the counters' names
    std::vector<int> steps;
};

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"Start", "Start", {0}},
        {"Open", "Open", {0}},
        {"SpectrumTab", "SpectrumTab", {0}},
        {"WorkStep", "WorkStep1", {1}},
        {"WorkStep", "WorkStepN", {2, 3}},
        {"LowPass", "LowPass1", {1}},
        {"LowPass", "LowPassN", {2, 3}},
        {"Final", "Final1", {1}},
        {"Final", "FinalN", {2, 3}},
        {"ImageTab", "ImageTab", {0}},
        {"Undo", "Undo", {0}},
        {"Redo", "Redo", {0}},
    };
    return rows;
}

/// The mean over the row's steps of one figure of a run.
double RowValue(const ChildRun& run, const Row& row, const std::function<double(const Figures&)>& figure)
{
    double sum = 0;
    int n = 0;
    for (const int nStep : row.steps)
        if (const Figures* p = run.Of(row.name, nStep)) {
            sum += figure(*p);
            ++n;
        }
    return n ? sum / n : 0.0;
}

struct Spread
{
    double mean = 0;
    double lo = 0;
    double hi = 0;
};

Spread Across(const std::vector<ChildRun>& runs, const std::function<double(const ChildRun&)>& value)
{
    Spread s;
    if (runs.empty())
        return s;
    s.lo = s.hi = value(runs.front());
    for (const ChildRun& run : runs) {
        const double v = value(run);
        s.mean += v / double(runs.size());
        s.lo = std::min(s.lo, v);
        s.hi = std::max(s.hi, v);
    }
    return s;
}

struct SessionResult
{
    Kind kind;
    int side;
    double load;    ///< the machine's load average when the benchmark started
    double forward; ///< seconds of the warm forward transform
    std::vector<ChildRun> runs;
};

std::vector<SessionResult> g_results;
int g_nRuns = 3;

const char* KindName(Kind kind)
{
    return kind == Kind::Gray ? "Gray" : "Color";
}

void Session(benchmark::State& state, Kind kind)
{
    const int side = static_cast<int>(state.range(0));
    // Up to the history and a working step at the program's own estimate, and some room.
    const std::uint64_t need = 5
                                   * CFFTProc::EstimateStepMemory(std::size_t(side), std::size_t(side),
                                                                  std::size_t(side), std::size_t(side),
                                                                  kind == Kind::Color)
                               + (std::uint64_t{1} << 29);
    if (const std::uint64_t available = AvailableMemory(); available != 0 && available < need) {
        state.SkipWithError(("needs about " + std::to_string(need >> 20) + " MiB, only "
                             + std::to_string(available >> 20) + " MiB available")
                                .c_str());
        for (auto _ : state) {
        }
        return;
    }
    const std::string path = InputFile(kind, side).toStdString();
    SessionResult result{kind, side, LoadAverage(), WarmForward(kind, side), {}};
    if (result.forward <= 0) {
        state.SkipWithError("the reference transform failed");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        ChildRun run;
        std::string error;
        if (!RunChild(path, &run, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(run.Sequence());
        result.runs.push_back(std::move(run));
    }
    if (result.runs.empty())
        return;
    const std::vector<ChildRun>& runs = result.runs;
    for (const Row& row : Rows()) {
        const std::string label = row.label;
        const auto mean = [&](const std::function<double(const Figures&)>& figure) {
            return Across(runs, [&](const ChildRun& run) { return RowValue(run, row, figure); }).mean;
        };
        state.counters[label + "_s"] = mean([](const Figures& f) { return f.wall; });
        state.counters[label + "_x"] = state.counters[label + "_s"] / result.forward;
        state.counters[label + "_user_s"] = mean([](const Figures& f) { return f.user; });
        state.counters[label + "_sys_s"] = mean([](const Figures& f) { return f.sys; });
        state.counters[label + "_fresh_MiB"] = mean([](const Figures& f) { return f.Fresh() / kMiB; });
        state.counters[label + "_minflt"] = mean([](const Figures& f) { return f.minflt; });
    }
    state.counters["Sequence_s"] = Across(runs, [](const ChildRun& r) { return r.Sequence(); }).mean;
    state.counters["Sequence_x"] = state.counters["Sequence_s"] / result.forward;
    state.counters["Forward_ms"] = result.forward * 1000.0;
    state.counters["Step1_MiB"] = Across(runs, [](const ChildRun& r) { return r.StepBytes(1) / kMiB; }).mean;
    state.counters["StepN_MiB"] = Across(runs, [](const ChildRun& r) {
                                      return (r.StepBytes(2) + r.StepBytes(3)) / 2 / kMiB;
                                  }).mean;
    state.counters["Peak_MiB"] = Across(runs, [](const ChildRun& r) { return r.peakBytes / kMiB; }).mean;
    state.counters["Process_user_s"] = Across(runs, [](const ChildRun& r) { return r.processUser; }).mean;
    state.counters["Process_sys_s"] = Across(runs, [](const ChildRun& r) { return r.processSys; }).mean;
    g_results.push_back(std::move(result));
}

// ---- The table ----

void PrintTable()
{
    for (const SessionResult& result : g_results) {
        const double reference = result.forward;
        const std::vector<ChildRun>& runs = result.runs;
        std::printf("\nSession/%s/%d: %zu fresh process(es), load average %.1f at the start; warm %s %.1f ms\n",
                    KindName(result.kind), result.side, runs.size(), result.load,
                    result.kind == Kind::Gray ? "Forward16Bit" : "ForwardFFTRed+Green+Blue", reference * 1000.0);
        std::printf("%-12s %22s %8s %7s %7s %9s %8s\n", "command", "wall s [min-max]", "x fwd", "user s", "sys s",
                    "fresh MiB", "minflt k");
        const auto line = [&](const char* label, const Spread& wall, double user, double sys, double fresh,
                              double minflt) {
            char range[32];
            std::snprintf(range, sizeof range, "%.3f [%.3f-%.3f]", wall.mean, wall.lo, wall.hi);
            std::printf("%-12s %22s %8.1f %7.2f %7.2f %9.1f %8.1f\n", label, range,
                        reference > 0 ? wall.mean / reference : 0.0, user, sys, fresh, minflt / 1000.0);
        };
        for (const Row& row : Rows()) {
            const auto figure = [&](const std::function<double(const Figures&)>& f) {
                return Across(runs, [&](const ChildRun& run) { return RowValue(run, row, f); });
            };
            line(row.label, figure([](const Figures& f) { return f.wall; }),
                 figure([](const Figures& f) { return f.user; }).mean,
                 figure([](const Figures& f) { return f.sys; }).mean,
                 figure([](const Figures& f) { return f.Fresh() / kMiB; }).mean,
                 figure([](const Figures& f) { return f.minflt; }).mean);
        }
        const auto sum = [&](const std::function<double(const Figures&)>& f) {
            return Across(runs,
                          [&](const ChildRun& run) {
                              double total = 0;
                              for (const auto& [key, figures] : run.commands)
                                  if (key.first != "Start")
                                      total += f(figures);
                              return total;
                          })
                .mean;
        };
        line("Sequence", Across(runs, [](const ChildRun& r) { return r.Sequence(); }),
             sum([](const Figures& f) { return f.user; }), sum([](const Figures& f) { return f.sys; }),
             sum([](const Figures& f) { return f.Fresh() / kMiB; }), sum([](const Figures& f) { return f.minflt; }));

        const double step1 = Across(runs, [](const ChildRun& r) { return r.StepBytes(1) / kMiB; }).mean;
        const Spread stepN = Across(runs,
                                    [](const ChildRun& r) { return (r.StepBytes(2) + r.StepBytes(3)) / 2 / kMiB; });
        std::printf("resident size a history step adds: step 1 %.0f MiB, steps 2-3 %.0f MiB [%.0f-%.0f]", step1,
                    stepN.mean, stepN.lo, stepN.hi);
        if (result.kind == Kind::Gray && result.side == 4096)
            std::printf(" (target at most 300 MiB)");
        if (result.kind == Kind::Color)
            for (const SessionResult& gray : g_results)
                if (gray.kind == Kind::Gray && gray.side == result.side) {
                    const double grayStep = Across(gray.runs, [](const ChildRun& r) {
                                                return (r.StepBytes(2) + r.StepBytes(3)) / 2 / kMiB;
                                            }).mean;
                    std::printf(" (target at most 3 x gray's = %.0f MiB)", 3 * grayStep);
                }
        std::printf("\npeak resident size %.0f MiB; whole process (start-up to exit) user %.2f s, system %.2f s\n",
                    Across(runs, [](const ChildRun& r) { return r.peakBytes / kMiB; }).mean,
                    Across(runs, [](const ChildRun& r) { return r.processUser; }).mean,
                    Across(runs, [](const ChildRun& r) { return r.processSys; }).mean);
    }
}

/// The console shows each benchmark's time only; its many counters go to --benchmark_out and
/// into the table after the run.
class SessionReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown(runs);
        for (Run& run : shown)
            run.counters.clear();
        ConsoleReporter::ReportRuns(shown);
    }
};

/// Takes this program's own --session_* flags out of the arguments.
void TakeOwnFlags(int* pArgc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < *pArgc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--session_runs="))
            g_nRuns = std::max(1, std::atoi(arg.c_str() + 15));
        else if (arg.starts_with("--session_files="))
            g_strFilesDir = QString::fromLocal8Bit(arg.c_str() + 16);
        else
            argv[kept++] = argv[i];
    }
    *pArgc = kept;
    argv[kept] = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // First thing, as in the program.
    SetUpProcessHeap();
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) {
        int qtArgc = 1;
        return CSession(QString::fromLocal8Bit(argv[2])).Run(qtArgc, argv);
    }
    TakeOwnFlags(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const int side : {2048, 4096})
        for (const Kind kind : {Kind::Gray, Kind::Color})
            benchmark::RegisterBenchmark((std::string("Session/") + KindName(kind)).c_str(), Session, kind)
                ->Arg(side)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(g_nRuns)
                ->UseManualTime();
    SessionReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable();
    benchmark::Shutdown();
    return 0;
}
