/*
 * Holds one print job's settings as indices into the constant value tables defined below; each
 * index field names its table in the header. Copying carries every field except the
 * requested-resolution index, so that index stays with the object that holds it.
 */
#include "netprint/MCNGetPrintData.h"

// Members take their default initializers before the body runs, so the assignment leaves
// nRequestedResolution at 0.
MCNGetPrintData::MCNGetPrintData(const MCNGetPrintData& other)
{
    *this = other;
}

MCNGetPrintData& MCNGetPrintData::operator=(const MCNGetPrintData& other)
{
    // The requested resolution belongs to whoever holds the record; copies never carry it.
    nCopies = other.nCopies;
    nPriority = other.nPriority;
    nMediumType = other.nMediumType;
    nFilmDestination = other.nFilmDestination;
    nFilmOrientation = other.nFilmOrientation;
    nFilmSize = other.nFilmSize;
    nBorderDensity = other.nBorderDensity;
    nEmptyImageDensity = other.nEmptyImageDensity;
    nTrim = other.nTrim;
    nMagnificationType = other.nMagnificationType;
    nImageDisplayFormat = other.nImageDisplayFormat;
    strConfigurationInfo = other.strConfigurationInfo;
    bColor = other.bColor;
    return *this;
}

// The trailing blanks of "MED " and "LOW " keep the values at even length.
const std::array<const char*, 3> g_aPrintPriority = {"HIGH", "MED ", "LOW "};
const std::array<const char*, 5> g_aMediumType = {"PAPER", "CLEAR FILM", "BLUE FILM", "MAMMO CLEAR FILM",
                                                  "MAMMO BLUE FILM"};
// The default nFilmDestination of 1 selects "PROCESSOR"; likewise the default nMagnificationType
// of 3 selects "NONE" in g_aMagnificationType.
const std::array<const char*, 4> g_aFilmDestination = {"MAGAZINE", "PROCESSOR", "BIN_1", "BIN_2"};
const std::array<const char*, 2> g_aFilmOrientation = {"PORTRAIT", "LANDSCAPE"};
// Runs in step with g_aFilmSizeName: index 0 gives "8INX10IN" here and "8in X 10in" there, so both
// tables must keep one order and size.
const std::array<const char*, 13> g_aFilmSizeID = {"8INX10IN",  "8_5INX11IN", "10INX12IN", "10INX14IN", "11INX14IN",
                                                   "11INX17IN", "14INX14IN",  "14INX17IN", "24CMX24CM", "24CMX30CM",
                                                   "35CMX43CM", "A4",         "A3"};
const std::array<const char*, 13> g_aFilmSizeName = {
    "8in X 10in",  "8_5in X 11in", "10in X 12in", "10in X 14in", "11in X 14in", "11in X 17in", "14in X 14in",
    "14in X 17in", "24cm X 24cm",  "24cm X 30cm", "35cm X 43cm", "A4",          "A3"};
const std::array<const char*, 2> g_aDensity = {"BLACK", "WHITE"};
const std::array<const char*, 2> g_aTrim = {"NO", "YES"};
const std::array<const char*, 4> g_aMagnificationType = {"REPLICATE", "BILINEAR", "CUBIC", "NONE"};
// Runs in step with g_aImagesPerFilm below: the default nImageDisplayFormat 1 gives "STANDARD\1,2"
// and 2 images, and index 4 gives "STANDARD\2,3" and 6. The backslash is doubled only in the C++
// literal.
const std::array<const char*, 14> g_aImageDisplayFormat = {
    "STANDARD\\1,1", "STANDARD\\1,2", "STANDARD\\2,1", "STANDARD\\2,2", "STANDARD\\2,3",
    "STANDARD\\2,4", "STANDARD\\3,3", "STANDARD\\3,4", "STANDARD\\3,5", "STANDARD\\4,4",
    "STANDARD\\4,5", "STANDARD\\4,6", "STANDARD\\5,6", "STANDARD\\5,7"};
const std::array<int, 14> g_aImagesPerFilm = {1, 2, 2, 4, 6, 8, 9, 12, 15, 16, 20, 24, 30, 35};
const std::array<const char*, 2> g_aRequestedResolution = {"STANDARD", "HIGH"};
