/*
 * Reads and writes the remembered print options through the store interface. MCQSettingsPrintStore
 * turns each option name into a key under the "Print Settings" group of a QSettings object that
 * the caller owns. ReadPrintSettings fills an MCPrintSettings with a fixed fallback for each
 * value, and WritePrintSettings writes the same names back, so the two must use identical key
 * strings. On read, the color mode also sets the bColor field of the print data. The five flags
 * are kept as integers.
 */
#include "netprint/MCPrintSettings.h"

#include <QSettings>

namespace {

const QString kSection = QStringLiteral("Print Settings");

// A flag counts as set only when it was stored as exactly 1.
bool ReadFlag(MCPrintSettingsStore& store, const char* pszName)
{
    // A missing key reads as 0, and a stored 2 or a value that is not a number also counts as
    // unset.
    return store.ReadInt(QString::fromLatin1(pszName), 0) == 1;
}

} // namespace

QString MCQSettingsPrintStore::Key(const QString& strName) const
{
    // QSettings treats '/' as a group separator, so "Film Size" becomes the key "Film Size" inside
    // the group "Print Settings".
    return kSection + QLatin1Char('/') + strName;
}

int MCQSettingsPrintStore::ReadInt(const QString& strName, int nDefault)
{
    bool bOk = false;
    // toInt reports failure for stored text that is not a number; for example "abc" then yields
    // nDefault rather than 0.
    const int nValue = m_Settings.value(Key(strName), nDefault).toInt(&bOk);
    return bOk ? nValue : nDefault;
}

QString MCQSettingsPrintStore::ReadString(const QString& strName, const QString& strDefault)
{
    return m_Settings.value(Key(strName), strDefault).toString();
}

void MCQSettingsPrintStore::WriteInt(const QString& strName, int nValue)
{
    m_Settings.setValue(Key(strName), nValue);
}

void MCQSettingsPrintStore::WriteString(const QString& strName, const QString& strValue)
{
    m_Settings.setValue(Key(strName), strValue);
}

MCPrintSettings ReadPrintSettings(MCPrintSettingsStore& store, int nDefaultColorMode)
{
    MCPrintSettings s;
    MCNGetPrintData& d = s.m_PrintData;
    d.strConfigurationInfo = store.ReadString(QStringLiteral("Configuration Information"), QString());
    s.nColorMode = store.ReadInt(QStringLiteral("Color Mode"), nDefaultColorMode);
    // Only mode 1 turns color on; 0, -1 or any other stored number leaves bColor at 0.
    d.bColor = s.nColorMode == 1 ? 1 : 0;
    d.nPriority = store.ReadInt(QStringLiteral("Print Priority"), 0);
    // Each fallback applies only when the key is absent or holds no number.
    d.nMediumType = store.ReadInt(QStringLiteral("Medium Type"), 2);
    d.nFilmDestination = store.ReadInt(QStringLiteral("Film Destination"), 1);
    d.nFilmOrientation = store.ReadInt(QStringLiteral("Film Orientation"), 0);
    d.nFilmSize = store.ReadInt(QStringLiteral("Film Size"), 11);
    d.nBorderDensity = store.ReadInt(QStringLiteral("Border Density"), 0);
    d.nEmptyImageDensity = store.ReadInt(QStringLiteral("Empty Image Density"), 0);
    d.nMagnificationType = store.ReadInt(QStringLiteral("Magnification Type"), 3);
    d.nTrim = store.ReadInt(QStringLiteral("Trim"), 0);
    // The key is spelled "Image DisplayFormat" with no space, and WritePrintSettings must use the
    // same spelling or the value will not round-trip.
    d.nImageDisplayFormat = store.ReadInt(QStringLiteral("Image DisplayFormat"), 0);
    s.bPrintAnnotations = ReadFlag(store, "Print Annotations");
    s.bPrintTextsAndArrows = ReadFlag(store, "Print Texts And Arrows");
    s.bPrintMeasurements = ReadFlag(store, "Print Measurements");
    s.bPrintKeptSelections = ReadFlag(store, "Print Kept Selections");
    s.bPrintOverlays = ReadFlag(store, "Print Overlays");
    return s;
}

void WritePrintSettings(MCPrintSettingsStore& store, const MCPrintSettings& s)
{
    // bColor is not written because ReadPrintSettings derives it again from "Color Mode".
    const MCNGetPrintData& d = s.m_PrintData;
    store.WriteInt(QStringLiteral("Print Priority"), d.nPriority);
    store.WriteInt(QStringLiteral("Medium Type"), d.nMediumType);
    store.WriteInt(QStringLiteral("Film Destination"), d.nFilmDestination);
    store.WriteInt(QStringLiteral("Film Orientation"), d.nFilmOrientation);
    store.WriteInt(QStringLiteral("Film Size"), d.nFilmSize);
    store.WriteInt(QStringLiteral("Border Density"), d.nBorderDensity);
    store.WriteInt(QStringLiteral("Empty Image Density"), d.nEmptyImageDensity);
    store.WriteInt(QStringLiteral("Trim"), d.nTrim);
    store.WriteInt(QStringLiteral("Image DisplayFormat"), d.nImageDisplayFormat);
    store.WriteInt(QStringLiteral("Color Mode"), s.nColorMode);
    store.WriteInt(QStringLiteral("Magnification Type"), d.nMagnificationType);
    store.WriteString(QStringLiteral("Configuration Information"), d.strConfigurationInfo);
    store.WriteInt(QStringLiteral("Print Annotations"), s.bPrintAnnotations ? 1 : 0);
    store.WriteInt(QStringLiteral("Print Texts And Arrows"), s.bPrintTextsAndArrows ? 1 : 0);
    store.WriteInt(QStringLiteral("Print Measurements"), s.bPrintMeasurements ? 1 : 0);
    store.WriteInt(QStringLiteral("Print Kept Selections"), s.bPrintKeptSelections ? 1 : 0);
    store.WriteInt(QStringLiteral("Print Overlays"), s.bPrintOverlays ? 1 : 0);
}
