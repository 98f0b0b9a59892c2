// The derived series of filtered images: stable UIDs, numbers within range, descriptions
// within their 64 characters.
#include "pixel/file/DerivedSeries.h"

#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "pixel/file/CDicomFile.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <thread>

namespace {

// DerivedSeriesUID must depend only on its two texts. The same pair gives the same UID on every
// call and on any thread, and changing either text changes the UID.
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
    // Computing the UID on a fresh thread checks that the result does not depend on per-thread
    // state.
    QString other;
    std::thread([&] {
        other = DerivedSeriesUID(QStringLiteral("1.2.3"), QStringLiteral("low-pass, cut-off 25%"));
    }).join();
    EXPECT_EQ(a, other);
    // Both a real UID and the UID of two empty texts must be "2.25." followed by a decimal integer
    // with no leading zero, within the 64-character UID limit.
    for (const QString& uid : {a, DerivedSeriesUID(QString(), QString())}) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^2\\.25\\.(0|[1-9][0-9]*)$")).match(uid).hasMatch())
            << uid.toStdString();
        EXPECT_LE(uid.size(), 64);
    }
}

// The source number is trimmed and parsed, and 1000 is added. Empty, non-numeric or out-of-int
// text gives 1000. When adding would pass INT_MAX, 1000 is subtracted instead: 2147483000 gives
// 2147482000, while 2147482647 + 1000 lands exactly on 2147483647 and is kept.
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
    // The source text is streamed with each failure, so the failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(DerivedSeriesNumber(QString::fromLatin1(c.source)), QString::fromLatin1(c.derived)) << c.source;
}

// The description is the source, a space, and "(filtered: filter)". The space is dropped for an
// empty source, and a long source is shortened so that the whole filter part survives.
TEST(DerivedSeriesTest, TheDescriptionKeepsTheFilterWithin64Characters)
{
    EXPECT_EQ(DerivedSeriesDescription(QStringLiteral("Head"), QStringLiteral("low-pass")),
              QStringLiteral("Head (filtered: low-pass)"));
    EXPECT_EQ(DerivedSeriesDescription(QString(), QStringLiteral("low-pass")), QStringLiteral("(filtered: low-pass)"));
    const QString filter = QStringLiteral("low-pass Butterworth, degree 2, cut-off 25%");
    // The tail " (filtered: " + 43 filter characters + ")" takes 12 + 43 + 1 = 56 units, which
    // leaves 8 of the 60 x's.
    const QString longer = DerivedSeriesDescription(QString(60, u'x'), filter);
    EXPECT_EQ(longer.size(), 64);
    EXPECT_TRUE(longer.endsWith(QStringLiteral("(filtered: ") + filter + QLatin1Char(')')));
    // A filter too long to fit in 64 characters even on its own is cut as well, rather than
    // letting the description go past the limit.
    EXPECT_LE(DerivedSeriesDescription(QStringLiteral("Head"), QString(100, u'f')).size(), 64);
}

/// Whether every surrogate of text is one half of a whole pair.
bool PairsAreWhole(const QString& text)
{
    // A high surrogate followed directly by a low one is skipped as a pair. Any other surrogate,
    // such as a lone low one or a high one at the very end, makes the text fail.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return false;
    }
    return true;
}

// Concatenates unit count times; used to build runs of astral characters, which take two UTF-16
// units each.
QString Repeated(const QString& unit, int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += unit;
    return out;
}

// Trace of the cuts. "Kopf " (5 units) plus 19 pairs is exactly 43 units. "Kopf" (4) plus 19 pairs
// is 42, and the 20th pair would cover units 43 and 44, so it is dropped whole. For the tail
// alone, "(filtered: " (11) plus 26 pairs is 63, and a 27th pair would need 65, so the source and
// ")" are both dropped.
TEST(DerivedSeriesTest, TheDescriptionIsNeverCutInsideACharacter)
{
    // U+20B9F lies outside the BMP: two UTF-16 units. With the filter "low-pass" the tail
    // "(filtered: low-pass)" leaves 43 units of the source's description.
    const QString astral = QString::fromUcs4(U"\U00020B9F");
    const struct
    {
        const char* name;
        QString source;
        QString filter;
        QString expected;
    } cases[] = {
        {"BMP characters", QString(60, u'\u00e9'), QStringLiteral("low-pass"),
         QString(43, u'\u00e9') + QStringLiteral(" (filtered: low-pass)")},
        {"pair ends at the cut", QStringLiteral("Kopf ") + Repeated(astral, 30), QStringLiteral("low-pass"),
         QStringLiteral("Kopf ") + Repeated(astral, 19) + QStringLiteral(" (filtered: low-pass)")},
        {"pair straddles the cut", QStringLiteral("Kopf") + Repeated(astral, 30), QStringLiteral("low-pass"),
         QStringLiteral("Kopf") + Repeated(astral, 19) + QStringLiteral(" (filtered: low-pass)")},
        {"the tail alone is cut", QStringLiteral("Kopf"), Repeated(astral, 40),
         QStringLiteral("(filtered: ") + Repeated(astral, 26)},
    };
    // Each case checks that no pair is split, that the 64-unit limit holds, and that the exact
    // expected text comes out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString description = DerivedSeriesDescription(c.source, c.filter);
        EXPECT_TRUE(PairsAreWhole(description));
        EXPECT_LE(description.size(), 64);
        EXPECT_EQ(description, c.expected);
    }
}

// The prefix and "x" take 35 units, and 494 pairs add 988, which makes 1023. The 495th pair would
// start at unit 1024 and end past it, so it is dropped whole and the text stops at 1023 units.
TEST(DerivedSeriesTest, TheDerivationDescriptionKeepsWholeCharacters)
{
    // "Filtered in the frequency domain: x" takes 35 units: the 1024th unit is a pair's first.
    const QString astral = QString::fromUcs4(U"\U00020B9F");
    CDicomFile file;
    // The data set declares UTF-8 (ISO_IR 192), the same character set used below to decode the
    // written value.
    CDicomTag charset(dicomtag::kSpecificCharacterSet, QStringLiteral("ISO_IR 192"), QString());
    charset.PadToEven();
    ASSERT_TRUE(file.SetTag(&charset));
    // The filter text is "x" plus 600 astral characters, 1201 units, far longer than the 1024-unit
    // cut.
    ASSERT_TRUE(MakeDerivedSeries(file, DerivedSeriesSource{}, QLatin1Char('x') + Repeated(astral, 600)));
    const CDicomTag* pTag = file.FindTag(dicomtag::kDerivationDescription);
    ASSERT_NE(pTag, nullptr);
    // The text is decoded with the same character set and trimmed, so any padding added to the
    // stored value does not affect the comparison.
    const QString text = CDicomTag::DecodeText(pTag->m_Data.Bytes(), QStringLiteral("ISO_IR 192")).trimmed();
    EXPECT_EQ(text, QStringLiteral("Filtered in the frequency domain: x") + Repeated(astral, 494));
}

} // namespace
