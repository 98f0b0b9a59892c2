// Output names, the names a batch passes over, and the log line.
#include "batch/BatchNames.h"

#include <gtest/gtest.h>

#include <clocale>
#include <iterator>
#include <set>
#include <string>

TEST(BatchNamesTest, MakeFilteredFileName)
{
    const struct
    {
        const char* input;
        const char* output;
    } cases[] = {
        {"/in/IM1.dcm", "/in/IM1_flt.dcm"},
        {"/in/IM1", "/in/IM1_n2"},
        {"/in/scan.dicom", "/in/scan.dicom_n2"}, // only three-character extensions count
        {"/in/a.b.dcm", "/in/a.b_flt.dcm"},
        {"/in/.dcm", "/in/.dcm_n2"},       // the dot is the name's first character
        {"/in.old/IM1", "/in.old/IM1_n2"}, // a dot in a folder name does not count
        {"/in.old/x", "/in.old/x_n2"},
        {"a.dcm", "a_flt.dcm"},
        {".dcm", ".dcm_n2"},
        {"abc", "abc_n2"},
        {"", "_n2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeFilteredFileName(QString::fromUtf8(c.input)).toStdString(), c.output) << c.input;
    // No fixed buffer: a long path keeps every character.
    const QString longPath = QLatin1String("/") + QString(1000, QLatin1Char('d')) + QLatin1String("/IM1.dcm");
    EXPECT_EQ(MakeFilteredFileName(longPath), longPath.left(longPath.size() - 4) + QLatin1String("_flt.dcm"));
}

TEST(BatchNamesTest, OutputsOfEarlierBatchesArePassedOver)
{
    const struct
    {
        const char* path;
        bool filtered;
    } cases[] = {
        {"/in/IM1_flt.dcm", true},  {"/in/IM2_n2", true},
        {"/in/IM2_n2_n2", true},    {"/in/IM1.dcm", false},
        {"/in_flt/IM1.dcm", false},                                    // only the file name counts
        {"/in/IM1_FLT.dcm", false},                                    // case-sensitive
        {"/in/IM2_n2x", false},     {"/in/.IM2_n2.fremora-tmp", true}, // a save that never finished
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFilteredFileName(QString::fromUtf8(c.path)), c.filtered) << c.path;
}

TEST(BatchNamesTest, LogLineIgnoresTheLocale)
{
    // A locale with a decimal comma, when the system has one; the line keeps its point.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(FormatLogLine(QStringLiteral("/in/IM1.dcm"), 0.53).toStdString(), "/in/IM1.dcm (0.53 sec)");
    EXPECT_EQ(FormatLogLine(QStringLiteral("/in/IM2"), 12.0, QStringLiteral(" - not saved")).toStdString(),
              "/in/IM2 (12.00 sec) - not saved");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A name never breaks its log line or hides part of it: control characters and line
// separators are written as escapes, and a backslash is doubled, so that no two names give the
// same line; other characters stay.
TEST(BatchNamesTest, LogLineEscapesControlCharacters)
{
    const struct
    {
        QString name;
        const char* shown;
    } cases[] = {
        {QStringLiteral("/in/new\nline.dcm"), "/in/new\\nline.dcm"},
        {QStringLiteral("/in/a\rb\tc.dcm"), "/in/a\\rb\\tc.dcm"},
        {QString::fromUtf8("/in/bell\x07\x1b\x7f.dcm"), "/in/bell\\x07\\x1b\\x7f.dcm"},
        {QString::fromUtf8("/in/next\xc2\x85line\xe2\x80\xa8sep.dcm"), "/in/next\\x85line\\u2028sep.dcm"},
        {QString::fromUtf8("/in/\xc3\xa9t\xc3\xa9 a\\b.dcm"), "/in/\xc3\xa9t\xc3\xa9 a\\\\b.dcm"},
        {QStringLiteral("/in/new\\nline.dcm"), "/in/new\\\\nline.dcm"},
        {QStringLiteral("/in/ends\\"), "/in/ends\\\\"},
    };
    std::set<std::string> lines;
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogLine(c.name, 1.0).toStdString(), std::string(c.shown) + " (1.00 sec)") << c.shown;
        lines.insert(FormatLogLine(c.name, 1.0).toStdString());
    }
    EXPECT_EQ(lines.size(), std::size(cases));
}
