// Tavisco on frames whose codec header claims another image than the data set: each is skipped
// as unreadable with the reason, which names both images, in the log line and the report.
#include "TaviscoRun.h"
#include "ClaimingFrames.h"
#include "batch/CBatchCommand.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <map>
#include <string>

TEST(CodedImageRefusalTest, AFrameCodingAnotherImageIsSkippedSayingWhichImages)
{
    TempTree tree;
    const std::vector<ClaimingFrame> frames = ClaimingFrames();
    std::map<QString, std::string> expected;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_FALSE(frames[i].bytes.empty()) << frames[i].name;
        const std::string name = "src/claims" + std::to_string(i) + ".dcm";
        tree.Write(name, frames[i].bytes);
        expected[tree.Path(name)] = "unreadable: " + frames[i].reason;
    }
    const QString report = tree.Path("report.jsonl");
    std::FILE* pOut = std::tmpfile();
    std::FILE* pErr = std::tmpfile();
    const int status = TaviscoCommandMain(
        {QStringLiteral("--report"), report, QStringLiteral("--output"), tree.Path("out"), tree.Path("src")}, pOut,
        pErr);
    const std::string out = ReadStream(pOut);
    const std::string err = ReadStream(pErr);
    EXPECT_EQ(status, 1) << err;

    for (const auto& [path, reason] : expected) {
        SCOPED_TRACE(path.toStdString());
        // The line is the path, the time taken and the outcome with its reason.
        const std::size_t at = out.find(path.toStdString() + " (");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        const std::string tail = ") - skipped: " + reason;
        EXPECT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
    }
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::size_t lines = 0;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        const QString input = line.value(QLatin1String("input")).toString();
        if (!expected.count(input))
            continue;
        ++lines;
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(line.value(QLatin1String("outcome")).toString().toStdString(), "skipped");
        EXPECT_EQ(line.value(QLatin1String("reason")).toString().toStdString(), expected[input]);
    }
    EXPECT_EQ(lines, expected.size());
}
