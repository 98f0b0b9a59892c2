#pragma once
// Builds data sets in memory for the CDicomFile tests: pixel module elements and native frames.
#include "dicom/CDicomTag.h"
#include "pixel/CDicomFile.h"

#include <QString>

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

inline std::vector<BYTE> Le16Bytes(const std::vector<int>& values)
{
    std::vector<BYTE> out;
    for (int v : values) {
        out.push_back(static_cast<BYTE>(v & 0xFF));
        out.push_back(static_cast<BYTE>((v >> 8) & 0xFF));
    }
    return out;
}

inline std::vector<BYTE> Le32Bytes(const std::vector<long long>& values)
{
    std::vector<BYTE> out;
    for (long long v : values)
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<BYTE>((v >> (8 * k)) & 0xFF));
    return out;
}
