// Fremora on a multi-frame image: a native 100-frame 512 x 512 16-bit CT-like file, written once
// per run. Timed, each against one warm forward transform of a 512 x 512 frame (Forward16Bit)
// measured in the same run:
//   Open          the file opened until its first frame is drawn in the window (main window shown,
//                 offscreen), from a fresh document each time;
//   FrameStep     one Page Down: the next frame, its bitmap and spectrum;
//   CreateFinal   a low-pass (2D, degree 2, 25 percent) made on the shown frame and Create Final
//                 Image of all 100 frames, the history then undone so that each run starts alike.
// After the runs a table gives the times, their targets (open 1.5 s, step 50 ms, Create Final
// Image 2 s on 4 cores: run it as `taskset -c 0-3 fremora_frames_bench`) and the bytes one step
// adds to the history (the frames' samples, 50 MiB here, not their spectra).
#include "bench/common/BenchFiles.h"
#include "bench/common/BenchRatio.h"

#include "app/CCommandRouter.h"
#include "app/CDesktop.h"
#include "app/CFremoraApp.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "engine/C2DFFT.h"
#include "engine/FFTFilter.h"
#include "platform/ParallelFor.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kSide = 512;
constexpr int kFrames = 100;

/// Answers nothing: a message means the bench did not do what it times.
class CBenchDesktop : public CDesktop
{
public:
    void MessageBox(const QString& strText, Icon) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(strText));
        std::exit(1);
    }
    SaveAnswer AskSaveChanges(const QString&) override { return SaveAnswer::Discard; }
    bool Question(const QString&) override { return false; }
    QString GetOpenFileName(QWidget*) override { return {}; }
    QString GetSaveFileName(QWidget*, const QString&) override { return {}; }
    int RunModal(QDialog&) override { return QDialog::Accepted; }
    bool RunPrintDialog(QPrinter&, QWidget*) override { return false; }
    bool SetClipboardImage(const QImage&) override { return false; }
    bool OpenUrl(const QUrl&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
};

/// The multi-frame file: each frame the CT-like frame with noise of its own.
QString WriteFramesFile(const QString& path)
{
    CDicomFile file;
    bench::BuildImageHeader(file, "1.2.840.10008.1.2.1", "1.2.3.4.64", kSide, 16);
    bench::SetText(file, 0x0028, 0x0008, "100");
    auto* pPixel = new CDicomTag7FE0;
    pPixel->SetVR(QStringLiteral("OW"));
    const std::vector<std::uint16_t> base = bench::CtLikeFrame(kSide);
    const std::size_t bytes = base.size() * 2;
    std::uint32_t noise = 7;
    for (int f = 0; f < kFrames; ++f) {
        auto* p = static_cast<std::uint16_t*>(std::malloc(bytes));
        for (std::size_t i = 0; i < base.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            p[i] = static_cast<std::uint16_t>(base[i] + (noise >> 24) % 32 + f);
        }
        pPixel->AddFrame(reinterpret_cast<BYTE*>(p), static_cast<int>(bytes));
    }
    pPixel->m_Data.m_dwLength = static_cast<DWORD>(bytes * kFrames);
    file.PutTag(pPixel);
    file.RefreshFromTags(file);
    file.m_bDropPixelData = false;
    return bench::SaveOrExit(file, path);
}

struct Session
{
    QTemporaryDir dir;
    QString path;
    QString other; ///< a small single-frame file
    CBenchDesktop desktop;
    std::unique_ptr<CFremoraApp> app;
};

Session& TheSession()
{
    static Session session;
    return session;
}

CFremoraApp& App()
{
    Session& s = TheSession();
    if (!s.app) {
        s.path = WriteFramesFile(s.dir.filePath(QStringLiteral("frames.dcm")));
        s.other = s.dir.filePath(QStringLiteral("other.dcm"));
        bench::WriteNoisyCtFile(s.other, 64, 1, "1.2.3.4.65.");
        SetDesktop(&s.desktop);
        s.app = std::make_unique<CFremoraApp>();
        if (!s.app->InitInstance({QStringLiteral("Fremora")}))
            std::exit(1);
        g_pMainFrame->show();
    }
    return *s.app;
}

void Open(CFremoraApp& app)
{
    const bool bOpened = app.OpenDocumentFile(TheSession().path);
    if (!bOpened || !app.Document()->IsMultiFrame()) {
        std::fprintf(stderr, "%s did not open as a multi-frame image\n", qPrintable(TheSession().path));
        std::exit(1);
    }
    g_pMainFrame->repaint();
}

void BM_Reference(benchmark::State& state)
{
    const C2DFFT plan(kSide, kSide);
    const std::vector<std::uint16_t> samples = bench::CtLikeFrame(kSide);
    for (auto _ : state) {
        double* re = nullptr;
        double* im = nullptr;
        if (!plan.Forward16Bit(samples.data(), false, &re, &im))
            state.SkipWithError("the transform failed");
        benchmark::DoNotOptimize(re);
        std::free(re);
        std::free(im);
    }
}

void BM_Open(benchmark::State& state)
{
    CFremoraApp& app = App();
    for (auto _ : state) {
        state.PauseTiming();
        // Another file first: the file already open would be kept as it is, not read again.
        if (!app.OpenDocumentFile(TheSession().other))
            std::exit(1);
        state.ResumeTiming();
        Open(app);
    }
}

void BM_FrameStep(benchmark::State& state)
{
    CFremoraApp& app = App();
    Open(app);
    CFremoraDoc& doc = *app.Document();
    std::int64_t delta = 1;
    for (auto _ : state) {
        if (doc.m_nShownFrame + 1 >= doc.m_nFrames)
            delta = -1;
        else if (doc.m_nShownFrame == 0)
            delta = 1;
        if (!doc.StepFrame(delta))
            state.SkipWithError("the frame was not shown");
        g_pMainFrame->repaint();
    }
}

void BM_CreateFinal(benchmark::State& state)
{
    CFremoraApp& app = App();
    Open(app);
    CFremoraDoc& doc = *app.Document();
    doc.m_pProgressParent = nullptr;
    doc.m_b1DFilter = false;
    doc.m_nDegree = 2;
    doc.m_nCutOff = 25;
    for (auto _ : state) {
        doc.BuildFilterMasks(FILTER_LOW_PASS);
        if (!doc.ApplyFilter(true, true, true) || !doc.CreateFinalFramesShown())
            state.SkipWithError("Create Final Image failed");
        state.PauseTiming();
        app.Router()->Execute(cmd::kEditUndo);
        doc.DropRedoSteps();
        state.ResumeTiming();
    }
    state.counters["step_bytes"] = double(doc.FramesSampleBytes());
    state.counters["threads"] = ParallelConcurrency();
}

BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FrameStep)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CreateFinal)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int result = RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        const double reference = reporter.Time("BM_Reference");
        std::printf("\n%-14s %10s %10s %10s\n", "", "seconds", "x forward", "target s");
        const auto row = [&](const char* name, const char* run, double target) {
            const double t = reporter.Time(run);
            std::printf("%-14s %10.3f %10.1f %10.3f\n", name, t / 1000.0, reference > 0 ? t / reference : 0.0, target);
        };
        row("open", "BM_Open/iterations:3", 1.5);
        row("frame step", "BM_FrameStep/iterations:20", 0.05);
        row("create final", "BM_CreateFinal/iterations:3", 2.0);
        std::printf("history step adds %.1f MiB (the frames' samples)\n",
                    double(std::uint64_t{kSide} * kSide * 2 * kFrames) / (1 << 20));
    });
    TheSession().app.reset();
    SetDesktop(nullptr);
    return result;
}
