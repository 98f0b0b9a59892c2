#pragma once
// The parameters of one DICOM print job and the value tables their indices point into. One
// index means the same entry in the print dialog, in the stored settings and on the wire.
#include "platform/WinTypes.h"

#include <QString>

#include <array>

class MCNGetPrintData
{
public:
    MCNGetPrintData() = default;
    /// Copies everything but the requested-resolution index, which keeps its initial 0.
    MCNGetPrintData(const MCNGetPrintData& other);
    /// Copies everything but the requested-resolution index, which stays as it was.
    MCNGetPrintData& operator=(const MCNGetPrintData& other);
    virtual ~MCNGetPrintData() = default;

    int nCopies = 1;
    int nPriority = 0;            ///< g_aPrintPriority
    int nMediumType = 0;          ///< g_aMediumType
    int nFilmDestination = 1;     ///< g_aFilmDestination
    int nFilmOrientation = 0;     ///< g_aFilmOrientation
    int nFilmSize = 0;            ///< g_aFilmSizeID, g_aFilmSizeName
    int nBorderDensity = 0;       ///< g_aDensity
    int nEmptyImageDensity = 0;   ///< g_aDensity
    int nTrim = 0;                ///< g_aTrim
    int nMagnificationType = 3;   ///< g_aMagnificationType
    int nImageDisplayFormat = 1;  ///< g_aImageDisplayFormat, g_aImagesPerFilm
    QString strConfigurationInfo; ///< Configuration Information (2010,0150)
    BYTE bColor = 0;              ///< 1: colour print management, 0: grayscale
    int nRequestedResolution = 0; ///< g_aRequestedResolution
};

extern const std::array<const char*, 3> g_aPrintPriority;
extern const std::array<const char*, 5> g_aMediumType;
extern const std::array<const char*, 4> g_aFilmDestination;
extern const std::array<const char*, 2> g_aFilmOrientation;
extern const std::array<const char*, 13> g_aFilmSizeID;
extern const std::array<const char*, 13> g_aFilmSizeName;
extern const std::array<const char*, 2> g_aDensity;
extern const std::array<const char*, 2> g_aTrim;
extern const std::array<const char*, 4> g_aMagnificationType;
extern const std::array<const char*, 14> g_aImageDisplayFormat;
extern const std::array<int, 14> g_aImagesPerFilm;
extern const std::array<const char*, 2> g_aRequestedResolution;

/// The entry of a table at nIndex, or pszFallback for an index outside it.
template <std::size_t N>
const char* PrintTableEntry(const std::array<const char*, N>& table, int nIndex, const char* pszFallback)
{
    return nIndex >= 0 && static_cast<std::size_t>(nIndex) < N ? table[static_cast<std::size_t>(nIndex)] : pszFallback;
}
