/*
 * Checks that print settings survive a trip through an INI file. ReadPrintSettings and
 * WritePrintSettings go through an MCQSettingsPrintStore over QSettings. Choices are stored as
 * indexes into the global name tables, and flags as numbers. The fixture gives each test its own
 * temporary folder, so every test starts without a settings file. The MCNGetPrintData tests check
 * that type's copy rules and that its tables agree with each other.
 */
#include "netprint/MCPrintSettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

class MCPrintSettingsTest : public ::testing::Test
{
protected:
    // The INI file lives in the fixture's QTemporaryDir, which removes it along with the fixture.
    QString Path() const { return m_Dir.filePath(QStringLiteral("Fremora.ini")); }
    QTemporaryDir m_Dir;
};

} // namespace

TEST_F(MCPrintSettingsTest, FreshSettingsGiveTheDefaults)
{
    QSettings settings(Path(), QSettings::IniFormat);
    MCQSettingsPrintStore store(settings);
    // Nothing is stored yet, so every value read is a default. The indexes are checked through the
    // tables they point into.
    const MCPrintSettings s = ReadPrintSettings(store);
    const MCNGetPrintData& d = s.m_PrintData;
    EXPECT_STREQ(g_aPrintPriority[d.nPriority], "HIGH");
    EXPECT_STREQ(g_aMediumType[d.nMediumType], "BLUE FILM");
    EXPECT_STREQ(g_aFilmDestination[d.nFilmDestination], "PROCESSOR");
    EXPECT_STREQ(g_aFilmOrientation[d.nFilmOrientation], "PORTRAIT");
    EXPECT_STREQ(g_aFilmSizeName[d.nFilmSize], "A4");
    EXPECT_STREQ(g_aDensity[d.nBorderDensity], "BLACK");
    EXPECT_STREQ(g_aDensity[d.nEmptyImageDensity], "BLACK");
    EXPECT_STREQ(g_aMagnificationType[d.nMagnificationType], "NONE");
    EXPECT_STREQ(g_aTrim[d.nTrim], "NO");
    EXPECT_STREQ(g_aImageDisplayFormat[d.nImageDisplayFormat], "STANDARD\\1,1");
    EXPECT_EQ(s.nColorMode, 0);
    EXPECT_EQ(d.bColor, 0);
    EXPECT_TRUE(d.strConfigurationInfo.isEmpty());
    EXPECT_FALSE(s.bPrintAnnotations || s.bPrintTextsAndArrows || s.bPrintMeasurements || s.bPrintKeptSelections
                 || s.bPrintOverlays);
    // The second argument gives the colour to use when no colour mode is stored.
    EXPECT_EQ(ReadPrintSettings(store, 1).m_PrintData.bColor, 1); // a missing colour mode follows the caller
}

TEST_F(MCPrintSettingsTest, WrittenValuesComeBackUnderTheirNames)
{
    {
        QSettings settings(Path(), QSettings::IniFormat);
        MCQSettingsPrintStore store(settings);
        MCPrintSettings s;
        s.m_PrintData.nFilmSize = 12;
        s.m_PrintData.nMediumType = -1; // no selection
        s.m_PrintData.nImageDisplayFormat = 13;
        s.m_PrintData.strConfigurationInfo = QString::fromUtf8("Kontrast \xC3\xBC");
        s.nColorMode = 1;
        s.bPrintMeasurements = true;
        WritePrintSettings(store, s);
    }
    QSettings settings(Path(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Print Settings/Film Size")).toInt(), 12);
    EXPECT_EQ(settings.value(QStringLiteral("Print Settings/Image DisplayFormat")).toInt(), 13);
    EXPECT_EQ(settings.value(QStringLiteral("Print Settings/Print Measurements")).toInt(), 1);
    EXPECT_EQ(settings.value(QStringLiteral("Print Settings/Print Overlays")).toInt(), 0);
    // 17 keys are written here, unchanged flags included; Print Overlays reads back as 0 for that
    // reason.
    EXPECT_EQ(settings.allKeys().size(), 17);
    MCQSettingsPrintStore store(settings);
    const MCPrintSettings back = ReadPrintSettings(store);
    EXPECT_EQ(back.m_PrintData.nFilmSize, 12);
    EXPECT_EQ(back.m_PrintData.nMediumType, -1);
    EXPECT_EQ(back.m_PrintData.strConfigurationInfo, QString::fromUtf8("Kontrast \xC3\xBC"));
    // bColor comes back as 1 because the stored colour mode was 1.
    EXPECT_EQ(back.m_PrintData.bColor, 1);
    EXPECT_TRUE(back.bPrintMeasurements);
    EXPECT_FALSE(back.bPrintOverlays);
}

TEST_F(MCPrintSettingsTest, OnlyAStoredOneChecksAFlag)
{
    QSettings settings(Path(), QSettings::IniFormat);
    // Only a stored 1 sets a flag, so the 2 leaves Print Annotations off. A Trim that is not a
    // number reads as index 0.
    settings.setValue(QStringLiteral("Print Settings/Print Annotations"), 2);
    settings.setValue(QStringLiteral("Print Settings/Print Overlays"), 1);
    settings.setValue(QStringLiteral("Print Settings/Trim"), QStringLiteral("not a number"));
    MCQSettingsPrintStore store(settings);
    const MCPrintSettings s = ReadPrintSettings(store);
    EXPECT_FALSE(s.bPrintAnnotations);
    EXPECT_TRUE(s.bPrintOverlays);
    EXPECT_EQ(s.m_PrintData.nTrim, 0);
    // Writing back stores this flag as 0, not as the 2 found in the file.
    WritePrintSettings(store, s);
    EXPECT_EQ(settings.value(QStringLiteral("Print Settings/Print Annotations")).toInt(), 0);
}

TEST(MCNGetPrintDataTest, CopiesNeverCarryTheRequestedResolution)
{
    MCNGetPrintData source;
    source.nCopies = 3;
    source.nFilmSize = 12;
    source.strConfigurationInfo = QStringLiteral("ABCDEFGH");
    source.bColor = 1;
    source.nRequestedResolution = 1;
    MCNGetPrintData target;
    target.nRequestedResolution = 1;
    // Assignment copies every field except nRequestedResolution, which keeps the target's own
    // value: 1 stays 1 here, and below 0 stays 0 even though the source holds 1.
    target = source;
    EXPECT_EQ(target.nCopies, 3);
    EXPECT_EQ(target.nFilmSize, 12);
    EXPECT_EQ(target.strConfigurationInfo, QStringLiteral("ABCDEFGH"));
    EXPECT_EQ(target.bColor, 1);
    EXPECT_EQ(target.nRequestedResolution, 1); // the target's own
    target.nRequestedResolution = 0;
    target = source;
    EXPECT_EQ(target.nRequestedResolution, 0);
    // Copy construction does not take the source's 1 either; the new object holds 0.
    const MCNGetPrintData copy(source);
    EXPECT_EQ(copy.nRequestedResolution, 0);
    EXPECT_EQ(copy.nCopies, 3);
}

TEST(MCNGetPrintDataTest, ImagesPerFilmMatchTheDisplayFormats)
{
    for (std::size_t i = 0; i < g_aImageDisplayFormat.size(); ++i) {
        int columns = 0;
        int rows = 0;
        // Each format parses as columns and rows, and its images per film must be their product;
        // "STANDARD\1,1" gives 1.
        ASSERT_EQ(std::sscanf(g_aImageDisplayFormat[i], "STANDARD\\%d,%d", &columns, &rows), 2) << i;
        EXPECT_EQ(g_aImagesPerFilm[i], columns * rows) << i;
    }
    for (std::size_t i = 0; i < g_aFilmSizeID.size(); ++i) {
        // The shown name is the sent ID with lower-case units and " X " between the sides.
        QString name = QString::fromLatin1(g_aFilmSizeName[i]).toUpper();
        name.replace(QStringLiteral(" X "), QStringLiteral("X"));
        EXPECT_EQ(name, QString::fromLatin1(g_aFilmSizeID[i]));
    }
    // Every table entry goes on the wire as it stands: even length where blanks were added.
    for (const char* value : g_aPrintPriority)
        EXPECT_EQ(std::strlen(value) % 2, 0u) << value;
}
