// JPEG decode of one 2048 x 2048 frame, lossless 16-bit and baseline 8-bit: ours against GDCM's
// and DCMTK's decoders on the same files, which our encoder writes once per run into a
// temporary folder. Each side decodes from the encoded data already in memory into a frame
// buffer.
#include "dicom/CDicomTag.h"
#include "pixel/CDicomFile.h"
#include "pixel/MCImage.h"

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdecbas.h>
#include <dcmtk/dcmjpeg/djdecsv1.h>
#include <gdcmImageReader.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 2048;

void SetUS(CDicomFile& file, WORD element, int value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
    const CDicomTag tag(0x0028, element, 2, bytes);
    file.SetTag(&tag);
}

void SetText(CDicomFile& file, WORD group, WORD element, const char* text)
{
    CDicomTag tag(group, element);
    tag.SetValue(text, static_cast<DWORD>(std::strlen(text)));
    tag.PadToEven();
    file.SetTag(&tag);
}

// A CT-like frame: air around a disc of smooth tissue with a little noise; 16 bits, or the
// same scaled into 8 bits.
QString WriteJpegFile(const QString& folder, bool b16Bit)
{
    const char* syntax = b16Bit ? "1.2.840.10008.1.2.4.70" : "1.2.840.10008.1.2.4.50";
    CDicomFile file;
    file.m_bHasPreamble = true;
    file.BuildFileMetaGroup(syntax, "1.2.840.10008.5.1.4.1.1.7", "1.2.826.0.1.3680043.2.3");
    SetText(file, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7");
    SetText(file, 0x0008, 0x0018, "1.2.826.0.1.3680043.2.3");
    SetText(file, 0x0008, 0x0060, "OT");
    SetText(file, 0x0010, 0x0010, "BENCH");
    SetUS(file, 0x0002, 1);
    SetText(file, 0x0028, 0x0004, "MONOCHROME2");
    SetUS(file, 0x0010, kSide);
    SetUS(file, 0x0011, kSide);
    SetUS(file, 0x0100, b16Bit ? 16 : 8);
    SetUS(file, 0x0101, b16Bit ? 16 : 8);
    SetUS(file, 0x0102, b16Bit ? 15 : 7);
    SetUS(file, 0x0103, 0);
    file.RefreshFromTags(file);
    file.UpdateTransferSyntaxFlags();
    std::vector<std::uint16_t> samples(std::size_t{kSide} * kSide);
    std::vector<BYTE> bytes(samples.size());
    std::uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = x - kSide / 2.0;
            const double dy = y - kSide / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            noise = noise * 1103515245u + 12345u;
            const int value = r > kSide * 0.45 ? 0 : 1000 + static_cast<int>(r / 2) + static_cast<int>((noise >> 16) % 8);
            const std::size_t at = std::size_t{static_cast<unsigned>(y)} * kSide + x;
            samples[at] = static_cast<std::uint16_t>(value);
            bytes[at] = static_cast<BYTE>(value / 8);
        }
    MCImage image16(samples.data(), kSide, kSide, 16, 0, 0, 0, 1500, 1000);
    MCImage image8(bytes.data(), kSide, kSide, 8, 0, 0, 255, 128, 256);
    std::vector<MCImage*> frames{b16Bit ? &image16 : &image8};
    const QString path = folder + (b16Bit ? QStringLiteral("/lossless16.dcm") : QStringLiteral("/baseline8.dcm"));
    if (!file.EncodePixelData(frames) || !file.SaveAs(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

const QString& JpegFile(bool b16Bit)
{
    static QTemporaryDir dir;
    static const QString lossless = WriteJpegFile(dir.path(), true);
    static const QString baseline = WriteJpegFile(dir.path(), false);
    return b16Bit ? lossless : baseline;
}

void Ours(benchmark::State& state, bool b16Bit)
{
    CDicomFile file;
    if (!file.Open(JpegFile(b16Bit), false)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        BYTE* pFrame = nullptr;
        std::uint64_t size = 0;
        if (!file.DecodeJpegFrameData(0, &pFrame, &size)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pFrame);
        std::free(pFrame);
    }
}

void Gdcm(benchmark::State& state, bool b16Bit)
{
    gdcm::ImageReader reader;
    reader.SetFileName(JpegFile(b16Bit).toStdString().c_str());
    if (!reader.Read()) {
        state.SkipWithError("gdcm read failed");
        return;
    }
    const gdcm::Image& image = reader.GetImage();
    std::vector<char> buffer(image.GetBufferLength());
    for (auto _ : state) {
        if (!image.GetBuffer(buffer.data())) { // runs GDCM's JPEG codec on the stored fragments
            state.SkipWithError("gdcm decode failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

template <class Decoder>
void Dcmtk(benchmark::State& state, bool b16Bit, E_TransferSyntax syntax)
{
    DcmFileFormat format;
    if (format.loadFile(JpegFile(b16Bit).toStdString().c_str()).bad()) {
        state.SkipWithError("dcmtk load failed");
        return;
    }
    DcmDataset* pDataset = format.getDataset();
    DcmElement* pElement = nullptr;
    DcmPixelSequence* pSequence = nullptr;
    if (pDataset->findAndGetElement(DCM_PixelData, pElement).bad()
        || static_cast<DcmPixelData*>(pElement)->getEncapsulatedRepresentation(syntax, nullptr, pSequence).bad()
        || !pSequence) {
        state.SkipWithError("dcmtk pixel sequence missing");
        return;
    }
    const Decoder decoder;
    const DJCodecParameter parameter(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_default);
    std::vector<char> buffer(std::size_t{b16Bit ? 2u : 1u} * kSide * kSide);
    for (auto _ : state) {
        Uint32 startFragment = 0;
        OFString colorModel;
        if (decoder.decodeFrame(nullptr, pSequence, &parameter, pDataset, 0, startFragment, buffer.data(),
                                static_cast<Uint32>(buffer.size()), colorModel).bad()) {
            state.SkipWithError("dcmtk decode failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

void OursLossless16(benchmark::State& state) { Ours(state, true); }
void GdcmLossless16(benchmark::State& state) { Gdcm(state, true); }
void DcmtkLossless16(benchmark::State& state) { Dcmtk<DJDecoderP14SV1>(state, true, EXS_JPEGProcess14SV1); }
void OursBaseline8(benchmark::State& state) { Ours(state, false); }
void GdcmBaseline8(benchmark::State& state) { Gdcm(state, false); }
void DcmtkBaseline8(benchmark::State& state) { Dcmtk<DJDecoderBaseline>(state, false, EXS_JPEGProcess1); }
BENCHMARK(OursLossless16)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmLossless16)->Unit(benchmark::kMillisecond);
BENCHMARK(DcmtkLossless16)->Unit(benchmark::kMillisecond);
BENCHMARK(OursBaseline8)->Unit(benchmark::kMillisecond);
BENCHMARK(GdcmBaseline8)->Unit(benchmark::kMillisecond);
BENCHMARK(DcmtkBaseline8)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        for (const char* kind : {"Lossless16", "Baseline8"}) {
            const auto ours = m_times.find(std::string("Ours") + kind);
            if (ours == m_times.end())
                continue;
            for (const char* reference : {"Gdcm", "Dcmtk"}) {
                const auto it = m_times.find(reference + std::string(kind));
                if (it != m_times.end())
                    std::printf("JpegDecode2048 %s ours/%s = %.2f\n", kind, reference, ours->second / it->second);
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
