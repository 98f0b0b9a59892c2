// The derived series of filtered images: stable UIDs, numbers within range, descriptions
// within their 64 characters.
#include "pixel/file/DerivedSeries.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <thread>

namespace {

TEST(DerivedSeriesTest, TheUIDDependsOnlyOnTheSourceSeriesAndTheFilter)
{
    const QString a = DerivedSeriesUID(QStringLiteral("1.2.3"), QStringLiteral("low-pass, cut-off 25%"));
    EXPECT_EQ(a, DerivedSeriesUID(QStringLiteral("1.2.3"), QStringLiteral("low-pass, cut-off 25%")));
    EXPECT_NE(a, DerivedSeriesUID(QStringLiteral("1.2.3"), QStringLiteral("low-pass, cut-off 26%")));
    EXPECT_NE(a, DerivedSeriesUID(QStringLiteral("1.2.4"), QStringLiteral("low-pass, cut-off 25%")));
    // The two texts are kept apart: moving a character from one to the other is another name.
    EXPECT_NE(DerivedSeriesUID(QStringLiteral("1.2.3x"), QStringLiteral("y")),
              DerivedSeriesUID(QStringLiteral("1.2.3"), QStringLiteral("xy")));
    // Asked again after other pairs, here and on another thread, the first pair's UID is the same.
    EXPECT_EQ(a, DerivedSeriesUID(QStringLiteral("1.2.3"), QStringLiteral("low-pass, cut-off 25%")));
    QString other;
    std::thread([&] {
        other = DerivedSeriesUID(QStringLiteral("1.2.3"), QStringLiteral("low-pass, cut-off 25%"));
    }).join();
    EXPECT_EQ(a, other);
    for (const QString& uid : {a, DerivedSeriesUID(QString(), QString())}) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^2\\.25\\.(0|[1-9][0-9]*)$")).match(uid).hasMatch())
            << uid.toStdString();
        EXPECT_LE(uid.size(), 64);
    }
}

TEST(DerivedSeriesTest, TheNumberIsTheSourcesPlus1000WithinRange)
{
    const struct
    {
        const char* source;
        const char* derived;
    } cases[] = {
        {"1", "1001"},
        {" 7 ", "1007"},
        {"-5", "995"},
        {"", "1000"},
        {"abc", "1000"},
        {"2147483000", "2147482000"},
        {"2147482647", "2147483647"},
        {"99999999999", "1000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DerivedSeriesNumber(QString::fromLatin1(c.source)), QString::fromLatin1(c.derived)) << c.source;
}

TEST(DerivedSeriesTest, TheDescriptionKeepsTheFilterWithin64Characters)
{
    EXPECT_EQ(DerivedSeriesDescription(QStringLiteral("Head"), QStringLiteral("low-pass")),
              QStringLiteral("Head (filtered: low-pass)"));
    EXPECT_EQ(DerivedSeriesDescription(QString(), QStringLiteral("low-pass")), QStringLiteral("(filtered: low-pass)"));
    const QString filter = QStringLiteral("low-pass Butterworth, degree 2, cut-off 25%");
    const QString longer = DerivedSeriesDescription(QString(60, u'x'), filter);
    EXPECT_EQ(longer.size(), 64);
    EXPECT_TRUE(longer.endsWith(QStringLiteral("(filtered: ") + filter + QLatin1Char(')')));
    EXPECT_LE(DerivedSeriesDescription(QStringLiteral("Head"), QString(100, u'f')).size(), 64);
}

} // namespace
