#pragma once
// Builds data sets in memory for the CDicomFile tests: pixel module elements and native frames;
// reads the frames of files back and codes copies for the peers (PeerRunner.h) to compare.
#include "DataSetBytes.h"
#include "PeerRunner.h"
#include "PixelTestUtil.h"
#include "dicom/CDicomTag.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

/// Element by element into a CDicomFile; Done() derives the pixel module (and the palettes).
class TestDataSet
{
public:
    explicit TestDataSet(CDicomFile& file) : m_file(file) {}

    TestDataSet& US(WORD group, WORD element, int value)
    {
        const BYTE bytes[2] = {static_cast<BYTE>(value & 0xFF), static_cast<BYTE>((value >> 8) & 0xFF)};
        CDicomTag tag(group, element, 2, bytes);
        m_file.SetTag(&tag);
        return *this;
    }
    TestDataSet& Text(WORD group, WORD element, const char* text)
    {
        CDicomTag tag(group, element, QString::fromLatin1(text), QStringLiteral("ISO_IR 100"));
        tag.PadToEven();
        m_file.SetTag(&tag);
        return *this;
    }
    TestDataSet& Raw(WORD group, WORD element, const char* vr, const std::vector<BYTE>& bytes)
    {
        CDicomTag tag(group, element, static_cast<DWORD>(bytes.size()), bytes.data());
        tag.SetVR(QString::fromLatin1(vr));
        m_file.SetTag(&tag);
        return *this;
    }
    /// Rows, columns, samples, bits allocated and stored, photometric interpretation.
    TestDataSet& Image(int rows, int columns, int samples, int bits, const char* photometric, int stored = -1)
    {
        US(0x0028, 0x0002, samples);
        Text(0x0028, 0x0004, photometric);
        US(0x0028, 0x0010, rows);
        US(0x0028, 0x0011, columns);
        US(0x0028, 0x0100, bits);
        US(0x0028, 0x0101, stored < 0 ? (bits == 32 ? 32 : bits) : stored);
        return *this;
    }
    TestDataSet& TransferSyntax(const char* uid) { return Text(0x0002, 0x0010, uid); }
    /// Native Pixel Data holding these frames.
    TestDataSet& Frames(const std::vector<std::vector<BYTE>>& frames)
    {
        auto* pPixel = new CDicomTag7FE0;
        pPixel->SetVR(QStringLiteral("OW"));
        std::size_t total = 0;
        for (const auto& frame : frames) {
            BYTE* p = static_cast<BYTE*>(std::malloc(frame.empty() ? 1 : frame.size()));
            if (!frame.empty())
                std::memcpy(p, frame.data(), frame.size());
            pPixel->AddFrame(p, static_cast<int>(frame.size()));
            total += frame.size();
        }
        pPixel->m_Data.m_dwLength = static_cast<DWORD>(total);
        m_file.PutTag(pPixel);
        return *this;
    }
    CDicomFile& Done()
    {
        m_file.RefreshFromTags(m_file);
        if (m_file.IsPaletteColor())
            m_file.ReadPalette(m_file);
        return m_file;
    }

private:
    CDicomFile& m_file;
};

using FrameList = std::vector<std::vector<BYTE>>;

/// Every frame of the file as image bytes; a frame that cannot be built stays empty.
inline FrameList FramesOf(CDicomFile& file)
{
    FrameList out;
    for (UINT i = 0; i < file.m_nFrames; ++i) {
        const MCImage* pImage = file.GetFrame(i);
        out.push_back(pImage ? PixelBytes(pImage->Header()) : std::vector<BYTE>{});
    }
    return out;
}

/// The frames of the file at path; none when it does not open.
inline FrameList OpenFrames(const QString& path)
{
    CDicomFile file;
    if (!file.Open(path, true))
        return {};
    return FramesOf(file);
}

/// The largest difference of two bytes at the same place; 256 when a side is empty or the
/// frames differ in number or size.
inline int WorstDifference(const FrameList& a, const FrameList& b)
{
    if (a.empty() || a.size() != b.size())
        return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size())
            return 256;
        for (std::size_t k = 0; k < a[i].size(); ++k)
            worst = std::max(worst, std::abs(int{a[i][k]} - int{b[i][k]}));
    }
    return worst;
}

/// True when pydicom decodes the two files to the same pixel array.
inline bool PydicomSeesSamePixels(const QString& a, const QString& b)
{
    return RunPeer(PythonCommand("-c 'import sys, numpy, pydicom; a, b = (pydicom.dcmread(p).pixel_array for p in "
                                 "sys.argv[1:]); sys.exit(0 if a.shape == b.shape and numpy.array_equal(a, b) else 1)' "
                                 + Quoted(a) + " " + Quoted(b)));
}

/// Codes the frames of original into copy (made from original) in the transfer syntax given,
/// or in its own when null, and saves copy at path; false when either step fails.
inline bool SaveCopyAs(CDicomFile& original, CDicomFile& copy, const char* pszSyntax, const QString& path)
{
    if (pszSyntax) {
        CDicomTag syntax(0x0002, 0x0010, QString::fromLatin1(pszSyntax), QString());
        syntax.PadToEven();
        copy.SetTag(&syntax);
        copy.UpdateTransferSyntaxFlags();
    }
    copy.m_nFrames = original.m_nFrames;
    std::vector<MCImage*> frames = original.m_arrFrames;
    return copy.EncodePixelData(frames) && copy.SaveAs(path);
}
