#pragma once
// The print options remembered between print dialogs, section "Print Settings", kept behind
// a small store interface so the dialog and the tests need not know where they live.
#include "netprint/MCNGetPrintData.h"

#include <QString>

class QSettings;

/// Where the print options are kept: named integer and text values with defaults.
class MCPrintSettingsStore
{
public:
    virtual ~MCPrintSettingsStore() = default;
    virtual int ReadInt(const QString& strName, int nDefault) = 0;
    virtual QString ReadString(const QString& strName, const QString& strDefault) = 0;
    virtual void WriteInt(const QString& strName, int nValue) = 0;
    virtual void WriteString(const QString& strName, const QString& strValue) = 0;
};

/// The store in the group "Print Settings" of a QSettings object the caller owns.
class MCQSettingsPrintStore : public MCPrintSettingsStore
{
public:
    explicit MCQSettingsPrintStore(QSettings& settings) : m_Settings(settings) {}
    int ReadInt(const QString& strName, int nDefault) override;
    QString ReadString(const QString& strName, const QString& strDefault) override;
    void WriteInt(const QString& strName, int nValue) override;
    void WriteString(const QString& strName, const QString& strValue) override;

private:
    QString Key(const QString& strName) const;
    QSettings& m_Settings;
};

/// Everything the section holds. The combo indices are those of m_PrintData (-1: no
/// selection); m_PrintData.bColor follows nColorMode; nCopies is not stored.
struct MCPrintSettings
{
    MCNGetPrintData m_PrintData;
    int nColorMode = 0;             ///< 0 "Monochrome", 1 "Color"
    bool bPrintAnnotations = false; ///< the five flags are remembered only
    bool bPrintTextsAndArrows = false;
    bool bPrintMeasurements = false;
    bool bPrintKeptSelections = false;
    bool bPrintOverlays = false;
};

/// Reads the section with its defaults; a flag is set only when stored as exactly 1.
/// nDefaultColorMode stands for a missing "Color Mode".
MCPrintSettings ReadPrintSettings(MCPrintSettingsStore& store, int nDefaultColorMode = 0);
/// Writes every value of the section, flags as 1 or 0.
void WritePrintSettings(MCPrintSettingsStore& store, const MCPrintSettings& settings);
