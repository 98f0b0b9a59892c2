// The DICOM printer set-up and print dialogs: what they read from and write to the settings,
// and the rules of their controls. Message boxes and nested dialogs go through the scripted
// desktop.
#include "AppTestUtil.h"
#include "app/CDlgDICOMPrint.h"
#include "app/CDlgDICOMPrinterSetup.h"
#include "app/DicomPrinters.h"

#include <QTest>
#include <QToolButton>

namespace {
class DicomPrintDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureApplication();
        // Must run before any QSettings object is created, so the one Settings() builds later
        // lands in m_settingsDir, which starts empty for every test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        // Routes message boxes and nested dialogs to m_desktop: its m_onDialog script answers them
        // and its lists record them.
        SetDesktop(&m_desktop);
    }
    void TearDown() override
    {
        // The settings object is released so the next test's Settings() builds a new one bound to
        // that test's directory.
        m_pSettings.reset();
        // Unhooked so that no later test reaches this fixture's desktop after it is destroyed.
        SetDesktop(nullptr);
    }

    /// The program's settings, as the dialogs see them.
    QSettings& Settings()
    {
        // Created on first use rather than in SetUp, so it always comes after setPath; the helpers
        // and the assertions share this one object.
        if (!m_pSettings)
            m_pSettings = std::make_unique<QSettings>(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
        return *m_pSettings;
    }
    void SetSlot(int nSlot, const QString& strValue)
    {
        // Slots are keyed "Network/Server1" upward; sync() writes them out before a dialog is
        // constructed and reads them.
        Settings().setValue(QStringLiteral("Network/Server%1").arg(nSlot), strValue);
        Settings().sync();
    }
    // Gives an empty string for a slot never written, which lets a test show that slot 3 stayed
    // absent.
    QString Slot(int nSlot) { return Settings().value(QStringLiteral("Network/Server%1").arg(nSlot)).toString(); }
    void SetPrinters(int nCount)
    {
        for (int i = 1; i <= nCount; ++i)
            SetSlot(i, QStringLiteral("/PRN%1 /10.0.0.%1 /10%1").arg(i));
    }
    // Reads the dialog's working array, not the tree widget, so it shows the order that OK would
    // write out.
    static QStringList ListTitles(const CDlgDICOMPrinterSetup& dlg)
    {
        QStringList titles;
        for (const DICOMPRINTERENTRY& p : dlg.m_arrPrinters)
            titles << p.szAETitle;
        return titles;
    }
    // Collects the four column texts of one tree row (position, title, host, port) and returns an
    // empty list when the row does not exist.
    static QStringList ShownRow(const CDlgDICOMPrinterSetup& dlg, int nRow)
    {
        QStringList texts;
        if (const QTreeWidgetItem* pItem = dlg.m_ctlList.topLevelItem(nRow))
            for (int c = 0; c < 4; ++c)
                texts << pItem->text(c);
        return texts;
    }
    /// Makes the next nested dialog an insert dialog that is filled in and confirmed.
    void AnswerInsert(const QString& strTitle, const QString& strHost, const QString& strPort)
    {
        // Captures the strings by value and this for m_preset; it runs when the dialog under test
        // opens its nested dialog. It records the entry the insert dialog opened with, types the
        // three values, and answers Accepted only if the insert dialog's own checks enabled OK, so
        // invalid input counts as a cancel.
        m_desktop.m_onDialog = [=, this](QDialog& dlg) {
            // A reference dynamic_cast throws std::bad_cast if the nested dialog is of another
            // type, which fails the test.
            auto& insert = dynamic_cast<CDlgInsertServer&>(dlg);
            m_preset = insert.Entry();
            insert.m_ctlAETitle.setText(strTitle);
            insert.m_ctlHost.setText(strHost);
            insert.m_ctlPort.setText(strPort);
            return insert.m_ctlOK.isEnabled() ? QDialog::Accepted : QDialog::Rejected;
        };
    }

    // Each fixture instance owns its own temporary directory, which is removed when the fixture is
    // destroyed.
    QTemporaryDir m_settingsDir;
    std::unique_ptr<QSettings> m_pSettings;
    CScriptedDesktop m_desktop;
    // Holds the entry the last scripted insert dialog started with, which lets tests tell an
    // insert (empty entry) from an edit (the row's entry).
    DICOMPRINTERENTRY m_preset;
};

// ---- Stored printer slots ----

struct SlotCase
{
    const char* name;
    QString slot;
    bool bValid;
    const char* title;
    const char* host;
    int nPort;
    // Googletest prints parameters through PrintTo; printing only the name keeps failure output
    // short.
    friend void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }
};

class PrinterSlotTest : public ::testing::TestWithParam<SlotCase>
{};

TEST_P(PrinterSlotTest, ParsesBySplitting)
{
    const SlotCase& c = GetParam();
    DICOMPRINTERENTRY entry;
    // ASSERT stops here when validity differs, so no fields from a rejected parse get compared.
    ASSERT_EQ(ParsePrinterSlot(c.slot, &entry), c.bValid);
    // Fields are checked only for valid slots, so invalid cases hold empty title and host and port
    // 0 merely as filler.
    if (c.bValid) {
        EXPECT_EQ(entry.szAETitle, QString::fromLatin1(c.title));
        EXPECT_EQ(entry.szHost, QString::fromLatin1(c.host));
        EXPECT_EQ(entry.nPort, c.nPort);
    }
}

// A 255-character host kept as std::string so its c_str() fits the const char* field; it sits at
// namespace scope so it outlives the parameter list.
const std::string kLongHost(255, 'h');

// A slot is three slash-led, blank-separated parts. A bad port still gives a valid entry, with the
// port taken from leading digits or 0: "104x" gives 104, while "abc" and an overflowing number
// give 0. A bad title or host rejects the slot, so "/ / /0", the text written for unused slots, is
// rejected.
INSTANTIATE_TEST_SUITE_P(
    Slots, PrinterSlotTest,
    ::testing::Values(
        SlotCase{"AsWritten", "/PRN /10.0.0.5 /104", true, "PRN", "10.0.0.5", 104},
        SlotCase{"HostName", "/PRN /printer.example.org /11112", true, "PRN", "printer.example.org", 11112},
        SlotCase{"EmptySlot", "/ / /0", false, "", "", 0}, SlotCase{"TwoParts", "/PRN /HOST", false, "", "", 0},
        SlotCase{"BlankInTitle", "/MY PRN /HOST /104", false, "", "", 0},
        SlotCase{"PortNotNumber", "/PRN /HOST /abc", true, "PRN", "HOST", 0},
        SlotCase{"PortLeadingDigits", "/PRN /HOST /104x", true, "PRN", "HOST", 104},
        SlotCase{"PortTooLarge", "/PRN /HOST /99999999999", true, "PRN", "HOST", 0},
        SlotCase{"TitleTooLong", "/ABCDEFGHIJKLMNOPQ /HOST /104", false, "", "", 0},
        SlotCase{"TitleBackslash", "/A\\B /HOST /104", false, "", "", 0},
        SlotCase{"HostOf255", "/PRN /" + QString(255, u'h') + " /104", true, "PRN", kLongHost.c_str(), 104},
        SlotCase{"HostOver255", "/PRN /" + QString(256, u'h') + " /104", false, "", "", 0},
        SlotCase{"NoLeadingSlash", "PRN /HOST /104", false, "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry paired with whether CheckPrinterEntry should find nothing wrong with it.
struct EntryCase
{
    const char* name;
    DICOMPRINTERENTRY entry;
    bool bValid;
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class PrinterEntryTest : public ::testing::TestWithParam<EntryCase>
{};

TEST_P(PrinterEntryTest, ChecksTitleHostAndPort)
{
    // An acceptable entry gives an empty string; only emptiness is checked, not the message text.
    EXPECT_EQ(CheckPrinterEntry(GetParam().entry).isEmpty(), GetParam().bValid);
}

// The boundaries are these: a title of 1 to 16 ASCII characters with no blank, backslash or
// control character; a nonempty host with no blank and at most 255 characters (256 fails); a port
// from 1 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Entries, PrinterEntryTest,
    ::testing::Values(
        EntryCase{"Valid", {"PRN", "10.0.0.5", 104}, true}, EntryCase{"Title16", {"ABCDEFGHIJKLMNOP", "h", 1}, true},
        EntryCase{"Title17", {"ABCDEFGHIJKLMNOPQ", "h", 1}, false}, EntryCase{"TitleEmpty", {"", "h", 104}, false},
        EntryCase{"TitleAllBlanks", {"   ", "h", 104}, false}, EntryCase{"TitleBlankInside", {"A B", "h", 104}, false},
        EntryCase{"TitleBackslash", {"A\\B", "h", 104}, false},
        EntryCase{"TitleNonAscii", {QStringLiteral("PR\u00c9"), "h", 104}, false},
        EntryCase{"TitleControl", {QStringLiteral("PR\tN"), "h", 104}, false},
        EntryCase{"HostEmpty", {"PRN", "", 104}, false}, EntryCase{"HostBlank", {"PRN", "a b", 104}, false},
        EntryCase{"Host256", {"PRN", QString(256, u'h'), 104}, false}, EntryCase{"Port0", {"PRN", "h", 0}, false},
        EntryCase{"Port65535", {"PRN", "h", 65535}, true}, EntryCase{"Port65536", {"PRN", "h", 65536}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Printer set-up ----

TEST_F(DicomPrintDialogTest, SetupOpensWithDefaultsAndNoPrinters)
{
    // With no slots stored, the dialog shows the default node title and a nonempty address; with
    // no row selected, Delete, Edit and Echo stay disabled.
    CDlgDICOMPrinterSetup dlg;
    EXPECT_EQ(dlg.m_ctlAETitle.text(), QStringLiteral("FFT1"));
    EXPECT_FALSE(dlg.m_ctlIPAddress.text().isEmpty());
    EXPECT_EQ(dlg.m_ctlList.topLevelItemCount(), 0);
    EXPECT_FALSE(dlg.m_ctlDelete.isEnabled());
    EXPECT_FALSE(dlg.m_ctlEdit.isEnabled());
    EXPECT_FALSE(dlg.m_ctlEcho.isEnabled());
}

// Slot 2 is unreadable and slots 3, 4, 6, 7 and 8 are absent, so only PRN1 and PRN5 become rows.
// OK compacts them into slots 1 and 2, writes "/ / /0" to the rest of the eight slots, and stores
// the client node title.
TEST_F(DicomPrintDialogTest, SetupSkipsUnreadableSlotsAndOKRewritesAllEight)
{
    SetSlot(1, QStringLiteral("/PRN1 /10.0.0.1 /101"));
    SetSlot(2, QStringLiteral("/BAD SLOT"));
    SetSlot(5, QStringLiteral("/PRN5 /host5 /105"));
    CDlgDICOMPrinterSetup dlg;
    EXPECT_EQ(ListTitles(dlg), (QStringList{"PRN1", "PRN5"}));
    // Row index 1 shows "2": the first column is the 1-based position, not the source slot number
    // 5.
    EXPECT_EQ(ShownRow(dlg, 1), (QStringList{"2", "PRN5", "host5", "105"}));
    dlg.m_ctlAETitle.setText(QStringLiteral("NODE"));
    dlg.m_ctlOK.click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Slot(1), QStringLiteral("/PRN1 /10.0.0.1 /101"));
    EXPECT_EQ(Slot(2), QStringLiteral("/PRN5 /host5 /105"));
    for (int i = 3; i <= 8; ++i)
        EXPECT_EQ(Slot(i), QStringLiteral("/ / /0")) << i;
    EXPECT_EQ(Settings().value(QStringLiteral("Network/Client AE Title")).toString(), QStringLiteral("NODE"));
}

// Deleting a row, changing the node title and then cancelling leaves the settings untouched; slot
// 3 was never written, so it stays empty rather than becoming "/ / /0".
TEST_F(DicomPrintDialogTest, SetupCancelWritesNothing)
{
    SetPrinters(2);
    CDlgDICOMPrinterSetup dlg;
    dlg.SelectRow(0);
    dlg.OnDelete();
    dlg.m_ctlAETitle.setText(QStringLiteral("OTHER"));
    dlg.m_ctlCancel.click();
    EXPECT_EQ(Slot(1), QStringLiteral("/PRN1 /10.0.0.1 /101"));
    EXPECT_EQ(Slot(3), QString());
    EXPECT_FALSE(Settings().contains(QStringLiteral("Network/Client AE Title")));
}

// Empty, blank-only, backslash and inner-blank titles disable OK. A GOOD title enables it again.
TEST_F(DicomPrintDialogTest, SetupRefusesAnUnusableNodeTitle)
{
    CDlgDICOMPrinterSetup dlg;
    for (const QString& title : {QString(), QStringLiteral("   "), QStringLiteral("A\\B"), QStringLiteral("A B")}) {
        dlg.m_ctlAETitle.setText(title);
        EXPECT_FALSE(dlg.m_ctlOK.isEnabled()) << title.toStdString();
        // accept() bypasses the disabled button; the settings check after it shows the title is
        // still not stored.
        dlg.accept();
        EXPECT_FALSE(Settings().contains(QStringLiteral("Network/Client AE Title")));
    }
    dlg.m_ctlAETitle.setText(QStringLiteral("GOOD"));
    EXPECT_TRUE(dlg.m_ctlOK.isEnabled());
}

// Seven rows plus one insert reach the limit of eight. A ninth insert only shows a message and
// opens no nested dialog. After a delete, an insert again appends at the end.
TEST_F(DicomPrintDialogTest, SetupInsertAppendsAndANinthIsRefused)
{
    SetPrinters(7);
    CDlgDICOMPrinterSetup dlg;
    AnswerInsert(QStringLiteral("NEW"), QStringLiteral("newhost"), QStringLiteral("4242"));
    dlg.OnInsert();
    ASSERT_EQ(dlg.m_arrPrinters.size(), 8u);
    EXPECT_EQ(ShownRow(dlg, 7), (QStringList{"8", "NEW", "newhost", "4242"}));
    // An insert opens its dialog with an empty entry, with port 0 and an empty title.
    EXPECT_EQ(m_preset.nPort, 0); // a new printer starts empty
    EXPECT_TRUE(m_preset.szAETitle.isEmpty());
    // An insert leaves no row selected.
    EXPECT_EQ(dlg.SelectedRow(), -1);

    // Clears the record so the next checks can show that no nested dialog opened at the limit.
    m_desktop.m_listDialogs.clear();
    dlg.OnInsert();
    EXPECT_EQ(m_desktop.m_listMessages, QStringList{"The program accepts up to 8 printers"});
    EXPECT_TRUE(m_desktop.m_listDialogs.isEmpty());
    EXPECT_EQ(dlg.m_arrPrinters.size(), 8u);

    // After a delete there is room again; the new printer becomes row 8.
    dlg.SelectRow(2);
    dlg.OnDelete();
    AnswerInsert(QStringLiteral("LATE"), QStringLiteral("h"), QStringLiteral("1"));
    dlg.OnInsert();
    EXPECT_EQ(ShownRow(dlg, 7), (QStringList{"8", "LATE", "h", "1"}));
}

TEST_F(DicomPrintDialogTest, InsertDialogEnablesOKOnlyForAUsablePrinter)
{
    const struct
    {
        const char* title;
        QString host;
        const char* port;
        bool bOK;
    } cases[] = {
        {"PRN", "h", "104", true},
        {"", "h", "104", false},
        {"PRN", "", "104", false},
        {"PRN", "h", "0", false},
        {"PRN", "h", "", false},
        {"PRN", "h", "65535", true},
        {"PRN", "h", "65536", false},
        {"   ", "h", "104", false},
        {"A\\B", "h", "104", false},
        {"PRN", "a b", "104", false},
        {"PRN", QString(255, u'h'), "1", true},
    };
    // Each case builds a fresh insert dialog, which starts with OK disabled, and fills all three
    // boxes; OK follows the same limits as the entry cases, so "65536" or an empty port keeps it
    // disabled.
    for (const auto& c : cases) {
        CDlgInsertServer dlg(nullptr);
        EXPECT_FALSE(dlg.m_ctlOK.isEnabled());
        dlg.m_ctlAETitle.setText(QString::fromLatin1(c.title));
        dlg.m_ctlHost.setText(c.host);
        dlg.m_ctlPort.setText(QString::fromLatin1(c.port));
        EXPECT_EQ(dlg.m_ctlOK.isEnabled(), c.bOK) << c.title << " " << c.host.size() << " " << c.port;
    }
    // The boxes refuse what no printer may have: a 17th character, a letter in the port.
    CDlgInsertServer dlg(nullptr);
    // keyClicks types through the box's input limits, unlike setText: the box stops at 16
    // characters and the port box drops the letter.
    QTest::keyClicks(&dlg.m_ctlAETitle, QStringLiteral("ABCDEFGHIJKLMNOPQ"));
    EXPECT_EQ(dlg.m_ctlAETitle.text(), QStringLiteral("ABCDEFGHIJKLMNOP"));
    dlg.m_ctlPort.clear();
    QTest::keyClicks(&dlg.m_ctlPort, QStringLiteral("1a2"));
    EXPECT_EQ(dlg.m_ctlPort.text(), QStringLiteral("12"));
}

TEST_F(DicomPrintDialogTest, SetupDeleteAndEditFollowTheRows)
{
    // After row 1 of three is deleted, PRN3 moves to row index 1, is renumbered "2" and stays
    // selected; Edit then opens the insert dialog preset with that row and replaces the row in
    // place.
    SetPrinters(3);
    CDlgDICOMPrinterSetup dlg;
    dlg.SelectRow(1);
    dlg.OnDelete();
    EXPECT_EQ(ListTitles(dlg), (QStringList{"PRN1", "PRN3"}));
    EXPECT_EQ(ShownRow(dlg, 1), (QStringList{"2", "PRN3", "10.0.0.3", "103"}));
    EXPECT_EQ(dlg.SelectedRow(), 1);
    EXPECT_TRUE(dlg.m_ctlEdit.isEnabled());

    AnswerInsert(QStringLiteral("EDITED"), QStringLiteral("host"), QStringLiteral("7"));
    dlg.OnEdit();
    // m_preset shows that the edit started from PRN3's values, not from an empty entry.
    EXPECT_EQ(m_preset.szAETitle, QStringLiteral("PRN3")); // the dialog opened with row 2's printer
    EXPECT_EQ(m_preset.nPort, 103);
    EXPECT_EQ(ListTitles(dlg), (QStringList{"PRN1", "EDITED"}));

    // Deleting the last row selects the new last row; deleting the only one selects none.
    dlg.SelectRow(1);
    // With two rows, deleting the selected last row selects row 0; deleting that only row leaves
    // none selected and disables Delete.
    dlg.OnDelete();
    EXPECT_EQ(dlg.SelectedRow(), 0);
    dlg.OnDelete();
    EXPECT_EQ(dlg.SelectedRow(), -1);
    EXPECT_FALSE(dlg.m_ctlDelete.isEnabled());
}

TEST_F(DicomPrintDialogTest, SetupMovesKeepTheOthersInOrder)
{
    // Each move acts on the working array left by the previous case, and the selection follows the
    // moved row. For example, PRN3 at row 2 moved first gives PRN3, PRN1, PRN2, PRN4 with row 0
    // selected. A row already at the edge in the direction of its move stays put.
    SetPrinters(4);
    CDlgDICOMPrinterSetup dlg;
    const struct
    {
        int nRow;
        // Pointer to a no-argument member function, called on the dialog with .*.
        void (CDlgDICOMPrinterSetup::*pMove)();
        QStringList expected;
        int nSelected;
    } moves[] = {
        {0, &CDlgDICOMPrinterSetup::OnMoveFirst, {"PRN1", "PRN2", "PRN3", "PRN4"}, 0},
        {3, &CDlgDICOMPrinterSetup::OnMoveLast, {"PRN1", "PRN2", "PRN3", "PRN4"}, 3},
        {0, &CDlgDICOMPrinterSetup::OnMovePrevious, {"PRN1", "PRN2", "PRN3", "PRN4"}, 0},
        {3, &CDlgDICOMPrinterSetup::OnMoveNext, {"PRN1", "PRN2", "PRN3", "PRN4"}, 3},
        {2, &CDlgDICOMPrinterSetup::OnMoveFirst, {"PRN3", "PRN1", "PRN2", "PRN4"}, 0},
        {0, &CDlgDICOMPrinterSetup::OnMoveLast, {"PRN1", "PRN2", "PRN4", "PRN3"}, 3},
        {3, &CDlgDICOMPrinterSetup::OnMovePrevious, {"PRN1", "PRN2", "PRN3", "PRN4"}, 2},
        {0, &CDlgDICOMPrinterSetup::OnMoveNext, {"PRN2", "PRN1", "PRN3", "PRN4"}, 1},
    };
    for (const auto& move : moves) {
        dlg.SelectRow(move.nRow);
        (dlg.*move.pMove)();
        EXPECT_EQ(ListTitles(dlg), move.expected);
        EXPECT_EQ(dlg.SelectedRow(), move.nSelected);
        // Row 0 always reads "1" after a move, so the position numbers are rewritten rather than
        // carried along with the rows.
        EXPECT_EQ(dlg.m_ctlList.topLevelItem(0)->text(0), QStringLiteral("1"));
    }
    // Without a selection no move does anything.
    dlg.m_ctlList.clearSelection();
    const QStringList before = ListTitles(dlg);
    for (auto pMove : {&CDlgDICOMPrinterSetup::OnMoveFirst, &CDlgDICOMPrinterSetup::OnMovePrevious,
                       &CDlgDICOMPrinterSetup::OnMoveNext, &CDlgDICOMPrinterSetup::OnMoveLast})
        (dlg.*pMove)();
    EXPECT_EQ(ListTitles(dlg), before);
}

// ---- Print dialog ----

TEST_F(DicomPrintDialogTest, PrintDialogOpensWithTheFreshDefaults)
{
    // Empty settings give these defaults. The default film size, A4, is stored as index 11 when
    // the dialog closes.
    CDlgDICOMPrint dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral(" DICOM Print"));
    EXPECT_EQ(dlg.m_ctlPriority.currentText(), QStringLiteral("HIGH"));
    EXPECT_EQ(dlg.m_ctlMediumType.currentText(), QStringLiteral("BLUE FILM"));
    EXPECT_EQ(dlg.m_ctlFilmDestination.currentText(), QStringLiteral("PROCESSOR"));
    EXPECT_EQ(dlg.m_ctlFilmOrientation.currentText(), QStringLiteral("PORTRAIT"));
    EXPECT_EQ(dlg.m_ctlFilmSize.currentText(), QStringLiteral("A4"));
    EXPECT_EQ(dlg.m_ctlBorderDensity.currentText(), QStringLiteral("BLACK"));
    EXPECT_EQ(dlg.m_ctlEmptyImageDensity.currentText(), QStringLiteral("BLACK"));
    EXPECT_EQ(dlg.m_ctlMagnificationType.currentText(), QStringLiteral("NONE"));
    EXPECT_EQ(dlg.m_ctlTrim.currentText(), QStringLiteral("NO"));
    EXPECT_EQ(dlg.m_ctlImageDisplayFormat.currentText(), QStringLiteral("STANDARD 1,1"));
    EXPECT_EQ(dlg.m_ctlColorMode.currentText(), QStringLiteral("Monochrome"));
    EXPECT_EQ(dlg.m_ctlCopies.text(), QStringLiteral("1"));
    for (QCheckBox* pBox : {&dlg.m_ctlAnnotations, &dlg.m_ctlTextsAndArrows, &dlg.m_ctlMeasurements,
                            &dlg.m_ctlKeptSelections, &dlg.m_ctlOverlays})
        EXPECT_FALSE(pBox->isChecked());
    // No printer: nothing to print on, Echo does nothing, Cancel still stores.
    EXPECT_EQ(dlg.m_ctlPrinter.count(), 0);
    // With no printer, Print is disabled, Echo shows no message, and a direct accept() does not
    // accept; Cancel still writes the options.
    EXPECT_FALSE(dlg.m_ctlPrint.isEnabled());
    dlg.OnEcho();
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
    dlg.m_ctlCancel.click();
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Film Size")).toInt(), 11);
}

TEST_F(DicomPrintDialogTest, PrintDialogCancelStoresTheOptionsForTheNextOpening)
{
    // Options chosen before Cancel are stored and restored at the next opening. The printer choice
    // is not restored: index 1 was picked, yet the next dialog starts at 0.
    SetPrinters(2);
    {
        CDlgDICOMPrint dlg;
        dlg.m_ctlFilmSize.setCurrentIndex(12);
        dlg.m_ctlColorMode.setCurrentIndex(1);
        dlg.m_ctlConfigurationInfo.setText(QStringLiteral("ABCDEFGH"));
        dlg.m_ctlPrinter.setCurrentIndex(1);
        // OnSelectAll checks the option boxes, so after Measurements is unchecked the stored flags
        // are 0 for it and 1 for Overlays.
        dlg.OnSelectAll();
        dlg.m_ctlMeasurements.setChecked(false);
        dlg.m_ctlCancel.click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        // m_strAETitle is filled only by printing, so after Cancel it stays empty.
        EXPECT_TRUE(dlg.m_strAETitle.isEmpty()); // Cancel chooses no printer
    }
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Film Size")).toInt(), 12);
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Print Measurements")).toInt(), 0);
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Print Overlays")).toInt(), 1);
    // A second dialog on the same settings reads back the stored indices: film size 12 shows "A3"
    // and colour mode 1 shows "Color".
    CDlgDICOMPrint dlg;
    EXPECT_EQ(dlg.m_ctlFilmSize.currentText(), QStringLiteral("A3"));
    EXPECT_EQ(dlg.m_ctlColorMode.currentText(), QStringLiteral("Color"));
    EXPECT_EQ(dlg.m_ctlConfigurationInfo.text(), QStringLiteral("ABCDEFGH"));
    EXPECT_TRUE(dlg.m_ctlAnnotations.isChecked());
    EXPECT_FALSE(dlg.m_ctlMeasurements.isChecked());
    // The printer of the last session is not remembered.
    EXPECT_EQ(dlg.m_ctlPrinter.currentIndex(), 0);
    // OnDeselectAll clears the boxes again, Annotations and Overlays included.
    dlg.OnDeselectAll();
    EXPECT_FALSE(dlg.m_ctlAnnotations.isChecked() || dlg.m_ctlOverlays.isChecked());
}

TEST_F(DicomPrintDialogTest, PrintDialogReadsStoredValuesWithTheirRules)
{
    // A stored current printer of 2 picks the third slot's printer, PRN3. A stored medium type of
    // 9 leaves its combo at index -1, which Print passes on and stores as -1. A flag stored as 2
    // counts as unchecked and is rewritten as 0.
    SetPrinters(3);
    Settings().setValue(QStringLiteral("Network/Current Printer SCP"), 2);
    Settings().setValue(QStringLiteral("Print Settings/Medium Type"), 9);       // outside its list
    Settings().setValue(QStringLiteral("Print Settings/Print Annotations"), 2); // only 1 counts
    Settings().setValue(QStringLiteral("Print Settings/Print Overlays"), 1);
    Settings().sync();
    CDlgDICOMPrint dlg;
    EXPECT_EQ(dlg.m_ctlPrinter.currentText(), QStringLiteral("PRN3"));
    EXPECT_EQ(dlg.m_ctlMediumType.currentIndex(), -1);
    EXPECT_FALSE(dlg.m_ctlAnnotations.isChecked());
    EXPECT_TRUE(dlg.m_ctlOverlays.isChecked());
    dlg.m_ctlPrint.click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_PrintData.nMediumType, -1);
    EXPECT_EQ(dlg.m_strAETitle, QStringLiteral("PRN3"));
    EXPECT_EQ(dlg.m_strHost, QStringLiteral("10.0.0.3"));
    EXPECT_EQ(dlg.m_nPort, 103);
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Medium Type")).toInt(), -1);
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Print Annotations")).toInt(), 0);

    // A preselection beyond the list falls back to the first printer.
    for (int nStored : {-1, 3, 99}) {
        Settings().setValue(QStringLiteral("Network/Current Printer SCP"), nStored);
        Settings().sync();
        CDlgDICOMPrint again;
        EXPECT_EQ(again.m_ctlPrinter.currentIndex(), 0) << nStored;
    }
}

TEST_F(DicomPrintDialogTest, PrintDialogPrintFillsTheParameters)
{
    // Print copies the combo indices into m_PrintData (format 13, colour mode 1, giving bColor 1)
    // and stores the same indices in the settings.
    SetPrinters(1);
    CDlgDICOMPrint dlg;
    EXPECT_EQ(dlg.m_ctlPrinter.count(), 1);
    EXPECT_TRUE(dlg.m_ctlPrint.isEnabled());
    // A negative delta is the down arrow, and the count does not go below 1.
    dlg.OnDeltaposCopiesSpin(-1); // the down arrow at 1 keeps 1
    EXPECT_EQ(dlg.m_ctlCopies.text(), QStringLiteral("1"));
    // The up button takes the count from 1 to 2, and the +1 delta takes it to 3.
    QTest::mouseClick(dlg.m_ctlCopiesSpin.UpButton(), Qt::LeftButton);
    dlg.OnDeltaposCopiesSpin(+1);
    EXPECT_EQ(dlg.m_ctlCopies.text(), QStringLiteral("3"));
    dlg.m_ctlPriority.setCurrentIndex(2);
    dlg.m_ctlImageDisplayFormat.setCurrentIndex(13);
    dlg.m_ctlColorMode.setCurrentIndex(1);
    // Set before Print to show that Print leaves nRequestedResolution as it finds it.
    dlg.m_PrintData.nRequestedResolution = 1;
    dlg.m_ctlPrint.click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    const MCNGetPrintData& d = dlg.m_PrintData;
    EXPECT_EQ(d.nCopies, 3);
    EXPECT_EQ(d.nPriority, 2);
    EXPECT_EQ(d.nImageDisplayFormat, 13);
    // 2 is the untouched default medium type, which the first print test shows as BLUE FILM; 11 is
    // the default A4.
    EXPECT_EQ(d.nMediumType, 2);
    EXPECT_EQ(d.nFilmSize, 11);
    EXPECT_EQ(d.bColor, 1);
    EXPECT_EQ(d.nRequestedResolution, 1); // not the dialog's to change
    EXPECT_EQ(dlg.m_nColorMode, 1);
    EXPECT_EQ(dlg.m_strAETitle, QStringLiteral("PRN1"));
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Image DisplayFormat")).toInt(), 13);
    EXPECT_EQ(Settings().value(QStringLiteral("Print Settings/Color Mode")).toInt(), 1);
}

TEST_F(DicomPrintDialogTest, ConfigureReloadsThePrintersAndKeepsTheOptions)
{
    // OnConfigure opens the printer setup as a nested dialog; the script puts a new printer first
    // and accepts. The print dialog then has both printers, with FIRST current, and keeps the film
    // size choice of 3 rather than resetting it.
    SetPrinters(1);
    CDlgDICOMPrint dlg;
    dlg.m_ctlFilmSize.setCurrentIndex(3);
    m_desktop.m_onDialog = [](QDialog& nested) {
        auto& setup = dynamic_cast<CDlgDICOMPrinterSetup&>(nested);
        setup.m_arrPrinters.insert(setup.m_arrPrinters.begin(), DICOMPRINTERENTRY{"FIRST", "h", 5});
        // Calls the setup's own accept(), as its OK button would, before returning Accepted to the
        // scripted desktop.
        setup.accept();
        return QDialog::Accepted;
    };
    dlg.OnConfigure();
    // The scripted desktop records each nested dialog by its window title.
    EXPECT_EQ(m_desktop.m_listDialogs, QStringList{"DICOM Printer Setup"});
    ASSERT_EQ(dlg.m_ctlPrinter.count(), 2);
    EXPECT_EQ(dlg.m_ctlPrinter.currentText(), QStringLiteral("FIRST"));
    EXPECT_EQ(dlg.m_ctlFilmSize.currentIndex(), 3);
}
} // namespace
