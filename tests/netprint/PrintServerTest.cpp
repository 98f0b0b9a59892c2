// Print sessions against the DCMTK print server, checked by what it stored and logged.
#include "netprint/MCPrintSCU.h"

#include "NetServiceTestUtil.h"
#include "PrintSessionTestUtil.h"
#include "ScriptedPeer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

/// The print server with a generated configuration, its own database folder and a free port.
class PrintServerTest : public NetTest
{
protected:
    // Each test gets its own server: a temporary folder holding the database folder and the
    // generated configuration, a port found free, and a dcmprscp process started with that
    // configuration and its output written to server.log. A failed ASSERT here ends SetUp, and
    // gtest then skips the test body, so no test runs against a half-built server.
    void SetUp() override
    {
        NetTest::SetUp();
        // The server answers slower under a loaded or sanitized build.
        NetEnvironment().limits.printReceive = 20s;
        // All three print limits are raised alike, so neither a slow answer nor a slow print
        // action ends a session here.
        NetEnvironment().limits.printOverall = 20s;
        NetEnvironment().limits.printAction = 20s;
        // m_data removes itself, with the database, configuration and log under it, when the
        // fixture is destroyed.
        ASSERT_TRUE(m_data.isValid());
        m_strDatabase = m_data.path() + QStringLiteral("/db");
        ASSERT_TRUE(QDir().mkpath(m_strDatabase));
        // The same port goes into the configuration and into Start, so the two must agree.
        m_nPort = FindFreePort();
        const QString config = m_data.path() + QStringLiteral("/print.cfg");
        ASSERT_TRUE(WritePrintServerConfig(config, m_strDatabase, m_nPort));
        m_strServerLog = m_data.path() + QStringLiteral("/server.log");
        // The server is pointed at the generated configuration with -c; its output goes to
        // m_strServerLog, which ServerLog reads back.
        ASSERT_TRUE(
            m_server.Start({"dcmprscp", "-d", "-c", config.toStdString()}, m_nPort, m_strServerLog.toStdString()));
    }
    void TearDown() override
    {
        // Most tests stop the server themselves before reading the store, so Stop is reached a
        // second time here for them.
        m_server.Stop();
        NetTest::TearDown();
    }

    // Prints the images as called AE "TESTPRN" on the loopback address at the server's port and
    // returns RunPrintSCU's result.
    bool Print(const std::vector<PrintImage>& images, const MCNGetPrintData& data)
    {
        std::vector<const CTagArray*> pointers = Pointers(images);
        return RunPrintSCU(QStringLiteral("TESTPRN"), QStringLiteral("127.0.0.1"), m_nPort, kCallingAETitle, pointers,
                           data);
    }

    /// What the server stored, read by an independent reader.
    QJsonObject Stored() const { return ReadPrintStore(m_strDatabase); }
    // Returns an empty string when the log cannot be opened, so a find() on it then simply fails
    // the check.
    std::string ServerLog() const
    {
        QFile file(m_strServerLog);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    /// The name the log file of the next service gets, for the given result.
    static QString NextLogName(const char* pszResult)
    {
        // The name carries the service number the next print will get, so tests call this before
        // Print; %04X writes it in four upper-case hex digits, e.g. a counter of 41 gives "Service
        // 002AH".
        return QString::asprintf("093015 - Service %04XH (PRINT-SCU) - %s.txt",
                                 static_cast<unsigned>(g_nServiceNumber + 1), pszResult);
    }

    // m_nPort stays 0 until SetUp has found a port.
    QTemporaryDir m_data;
    QString m_strDatabase;
    QString m_strServerLog;
    int m_nPort = 0;
    PeerProcess m_server;
};

// Returns the digest as lower-case hex, the form compared with the "md5" the store reader gives
// for a hardcopy, so equal digests mean the pixels arrived unchanged.
std::string Md5(const std::vector<std::uint8_t>& bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// A missing key or a value that is not a string yields an empty string.
std::string Str(const QJsonValue& value)
{
    return value.toString().toStdString();
}

// One 301 x 201 grey image with default print data: the server must store one print with the
// default film box attributes, one image box at position 1 and one hardcopy, and the client must
// write one log naming each exchange in order.
TEST_F(PrintServerTest, PrintsOneImageWithTheDefaults)
{
    std::vector<PrintImage> images;
    images.push_back(MakeGrayImage(301, 201, 1));
    // Taken before Print, which uses up the next service number.
    const QString logName = NextLogName("Succeeded");
    EXPECT_TRUE(Print(images, MCNGetPrintData()));
    m_server.Stop();

    // The store holds "prints", one entry per printed film, and "images", the hardcopies keyed by
    // the name an image box gives in its "image" field.
    const QJsonObject stored = Stored();
    const QJsonArray prints = stored[QStringLiteral("prints")].toArray();
    const QJsonObject hardcopies = stored[QStringLiteral("images")].toObject();
    ASSERT_EQ(prints.size(), 1);
    ASSERT_EQ(hardcopies.size(), 1);
    const QJsonObject print = prints[0].toObject();
    EXPECT_EQ(Str(print[QStringLiteral("originator")]), "FFT1");
    const QJsonObject filmBox = print[QStringLiteral("filmBox")].toObject();
    // clang-format off
    const std::pair<const char*, const char*> sent[] = {
        {"ImageDisplayFormat", "STANDARD\\1,2"}, {"FilmOrientation", "PORTRAIT"}, {"FilmSizeID", "8INX10IN"},
        {"MagnificationType", "NONE"},           {"BorderDensity", "BLACK"},      {"EmptyImageDensity", "BLACK"},
        {"Trim", "NO"},                          {"ConfigurationInformation", ""}, {"RequestedResolutionID", "STANDARD"},
    };
    // clang-format on
    for (const auto& [keyword, value] : sent)
        EXPECT_EQ(Str(filmBox[QLatin1String(keyword)]), value) << keyword;
    const QJsonArray boxes = print[QStringLiteral("imageBoxes")].toArray();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].toObject()[QStringLiteral("position")].toInt(), 1);
    // The image box's "image" value is the key of its hardcopy.
    const QJsonObject hardcopy = hardcopies[boxes[0].toObject()[QStringLiteral("image")].toString()].toObject();
    // MakeGrayImage takes the columns first: 301 columns and 201 rows, both odd.
    EXPECT_EQ(hardcopy[QStringLiteral("rows")].toInt(), 201);
    EXPECT_EQ(hardcopy[QStringLiteral("columns")].toInt(), 301);
    EXPECT_EQ(Str(hardcopy[QStringLiteral("photometric")]), "MONOCHROME2");
    EXPECT_EQ(Str(hardcopy[QStringLiteral("aspect")]), "1\\1");
    EXPECT_EQ(Str(hardcopy[QStringLiteral("md5")]), Md5(images[0].pixels));

    // Exactly one log was written, under the name taken before the print.
    EXPECT_EQ(LogFiles(), QStringList{logName});
    ExpectLogInOrder(OnlyLog(), {"# Sending A-ASSOCIATE-RQ to AE Title \"TESTPRN\"...\r\n",
                                 "    - Presentation Context 1: 1.2.840.10008.5.1.1.9\r\n",
                                 "    - A-ASSOCIATE-AC was received from AE Title \"TESTPRN\"\r\n",
                                 "# Sending N-GET-RQ to AE Title \"TESTPRN\"...\r\n",
                                 "    - N-GET-RSP was received",
                                 "# Sending N-CREATE-RQ (Film Session) to AE Title \"TESTPRN\"...\r\n",
                                 "    - N-CREATE-RSP (Film Session) was received",
                                 "# Sending N-CREATE-RQ (Film Box) to AE Title \"TESTPRN\"...\r\n",
                                 "    - N-CREATE-RSP (Film Box) was received",
                                 "# Sending N-SET-RQ to AE Title \"TESTPRN\"...\r\n",
                                 "          2020\t 0010\t US\t 2\t 1\r\n",
                                 "    - N-SET-RSP was received",
                                 "# Sending N-ACTION-RQ to AE Title \"TESTPRN\"...\r\n",
                                 "    - N-ACTION-RSP was received",
                                 "# Sending N-DELETE-RQ to AE Title \"TESTPRN\"...\r\n",
                                 "          0000\t 0003\t UI\t 22\t 1.2.840.10008.5.1.1.2\r\n",
                                 "    - N-DELETE-RSP was received",
                                 "# Sending N-DELETE-RQ to AE Title \"TESTPRN\"...\r\n",
                                 "          0000\t 0003\t UI\t 22\t 1.2.840.10008.5.1.1.1\r\n",
                                 "    - N-DELETE-RSP was received",
                                 "    - A-RELEASE-AC was received from AE Title \"TESTPRN\"\r\n"});
}

// Five images 30 rows high with 40 to 44 columns; display format 3 (2 x 2) holds four, so one full
// film and one film with a single box must be printed.
TEST_F(PrintServerTest, PutsFiveImagesOnTwoFilmsOfFour)
{
    std::vector<PrintImage> images;
    for (int i = 0; i < 5; ++i)
        images.push_back(MakeGrayImage(40 + i, 30, i + 1));
    MCNGetPrintData data;
    data.nImageDisplayFormat = 3; // 2 x 2
    EXPECT_TRUE(Print(images, data));
    m_server.Stop();

    const QJsonObject stored = Stored();
    const QJsonArray prints = stored[QStringLiteral("prints")].toArray();
    const QJsonObject hardcopies = stored[QStringLiteral("images")].toObject();
    ASSERT_EQ(prints.size(), 2);
    // Every image is stored once, whatever film it went on.
    EXPECT_EQ(hardcopies.size(), 5);
    // The first film is the full one.
    std::vector<QJsonArray> films;
    for (const QJsonValue& print : prints)
        films.push_back(print.toObject()[QStringLiteral("imageBoxes")].toArray());
    // Sorted by box count, so the checks do not depend on the order the store lists the prints in.
    std::sort(films.begin(), films.end(), [](const QJsonArray& a, const QJsonArray& b) { return a.size() > b.size(); });
    ASSERT_EQ(films[0].size(), 4);
    ASSERT_EQ(films[1].size(), 1);
    // next walks the images in the order they were sent across both films; image i has 40 + i
    // columns, so e.g. the fifth image (next 4) must be position 1 of the second film with 44
    // columns.
    std::size_t next = 0;
    for (const QJsonArray& boxes : films) {
        for (int p = 0; p < boxes.size(); ++p, ++next) {
            const QJsonObject box = boxes[p].toObject();
            EXPECT_EQ(box[QStringLiteral("position")].toInt(), p + 1);
            const QJsonObject hardcopy = hardcopies[box[QStringLiteral("image")].toString()].toObject();
            EXPECT_EQ(hardcopy[QStringLiteral("columns")].toInt(), 40 + static_cast<int>(next)) << "image " << next;
            EXPECT_EQ(Str(hardcopy[QStringLiteral("md5")]), Md5(images[next].pixels)) << "image " << next;
        }
    }
}

// A 1024 x 1024 image is sent in many PDUs; the stored size and MD5 show it arrived whole and in
// order.
TEST_F(PrintServerTest, SendsALargeImageInManyPdusUnchanged)
{
    std::vector<PrintImage> images;
    images.push_back(MakeGrayImage(1024, 1024, 9));
    EXPECT_TRUE(Print(images, MCNGetPrintData()));
    m_server.Stop();
    const QJsonObject hardcopies = Stored()[QStringLiteral("images")].toObject();
    ASSERT_EQ(hardcopies.size(), 1);
    // There is exactly one hardcopy, so the first entry is it.
    const QJsonObject hardcopy = hardcopies.begin()->toObject();
    EXPECT_EQ(hardcopy[QStringLiteral("rows")].toInt(), 1024);
    EXPECT_EQ(hardcopy[QStringLiteral("columns")].toInt(), 1024);
    EXPECT_EQ(Str(hardcopy[QStringLiteral("md5")]), Md5(images[0].pixels));
}

// Every option is set away from its default; the stored film box shows how each index maps to its
// DICOM value, e.g. orientation 1 to LANDSCAPE, film size 7 to 14INX17IN, magnification 2 to CUBIC
// and display format 0 to STANDARD\1,1.
TEST_F(PrintServerTest, SendsTheChosenOptions)
{
    std::vector<PrintImage> images;
    images.push_back(MakeGrayImage(64, 48, 3));
    MCNGetPrintData data;
    data.nCopies = 2;
    data.nPriority = 2;
    data.nMediumType = 2;
    data.nFilmDestination = 2;
    data.nFilmOrientation = 1;
    data.nFilmSize = 7;
    data.nBorderDensity = 1;
    data.nEmptyImageDensity = 1;
    data.nTrim = 1;
    data.nMagnificationType = 2;
    data.nImageDisplayFormat = 0;
    data.strConfigurationInfo = QStringLiteral("ABCDEFGH");
    EXPECT_TRUE(Print(images, data));
    m_server.Stop();

    const QJsonArray prints = Stored()[QStringLiteral("prints")].toArray();
    ASSERT_EQ(prints.size(), 1);
    const QJsonObject filmBox = prints[0].toObject()[QStringLiteral("filmBox")].toObject();
    // clang-format off
    const std::pair<const char*, const char*> sent[] = {
        {"ImageDisplayFormat", "STANDARD\\1,1"}, {"FilmOrientation", "LANDSCAPE"}, {"FilmSizeID", "14INX17IN"},
        {"MagnificationType", "CUBIC"},          {"BorderDensity", "WHITE"},       {"EmptyImageDensity", "WHITE"},
        {"Trim", "YES"},                         {"ConfigurationInformation", "ABCDEFGH"},
    };
    // clang-format on
    for (const auto& [keyword, value] : sent)
        EXPECT_EQ(Str(filmBox[QLatin1String(keyword)]), value) << keyword;
    // The film session's values appear only in the server's own log.
    const std::string serverLog = ServerLog();
    // Number of Copies (2000,0010), Print Priority (2000,0020), Medium Type (2000,0030) and Film
    // Destination (2000,0040), as the server logged them: copies 2, priority 2 as LOW, medium 2 as
    // BLUE FILM, destination 2 as BIN_1.
    for (const char* line :
         {"(2000,0010) IS [2]", "(2000,0020) CS [LOW]", "(2000,0030) CS [BLUE FILM]", "(2000,0040) CS [BIN_1]"})
        EXPECT_NE(serverLog.find(line), std::string::npos) << line;
}

// With bColor set the client proposes 1.2.840.10008.5.1.1.18, the Basic Color Print Management
// Meta SOP Class; the server rejects that context with result 3, so the print fails before any
// DIMSE request and nothing is stored.
TEST_F(PrintServerTest, FailsAColourJobWhoseContextIsRejected)
{
    std::vector<PrintImage> images;
    images.push_back(MakeRgbImage(32, 24));
    MCNGetPrintData data;
    data.bColor = 1;
    const QString logName = NextLogName("Failed");
    EXPECT_FALSE(Print(images, data));
    m_server.Stop();
    EXPECT_EQ(LogFiles(), QStringList{logName});
    const std::string log = OnlyLog();
    ExpectLogInOrder(log, {"    - Presentation Context 1: 1.2.840.10008.5.1.1.18\r\n",
                           "    - Presentation context rejected (result 3)\r\n"});
    // No N-GET follows a rejected context.
    EXPECT_EQ(log.find("N-GET-RQ"), std::string::npos);
    const QJsonObject stored = Stored();
    EXPECT_TRUE(stored[QStringLiteral("prints")].toArray().isEmpty());
    EXPECT_TRUE(stored[QStringLiteral("images")].toObject().isEmpty());
}

// An RGB image under the default grey print data: the server refuses the image box N-SET with
// 0x0106, and the client must still delete the film box, then the film session, and release the
// association.
TEST_F(PrintServerTest, DeletesWhatItCreatedWhenAnRgbImageIsRefused)
{
    std::vector<PrintImage> images;
    images.push_back(MakeRgbImage(32, 24));
    const QString logName = NextLogName("Failed");
    EXPECT_FALSE(Print(images, MCNGetPrintData()));
    m_server.Stop();
    EXPECT_EQ(LogFiles(), QStringList{logName});
    const std::string log = OnlyLog();
    ExpectLogInOrder(log,
                     {"    - N-SET-RSP was received", "          0000\t 0900\t US\t 2\t 106H\r\n",
                      "# Error 0x0106: Invalid Attribute Value\r\n",
                      "          0000\t 0003\t UI\t 22\t 1.2.840.10008.5.1.1.2\r\n", "    - N-DELETE-RSP was received",
                      "          0000\t 0003\t UI\t 22\t 1.2.840.10008.5.1.1.1\r\n", "    - N-DELETE-RSP was received",
                      "    - A-RELEASE-AC was received from AE Title \"TESTPRN\"\r\n"});
    // The film is never printed: no N-ACTION follows the refusal.
    EXPECT_EQ(log.find("N-ACTION-RQ"), std::string::npos);
    const QJsonObject stored = Stored();
    EXPECT_TRUE(stored[QStringLiteral("prints")].toArray().isEmpty());
    EXPECT_TRUE(stored[QStringLiteral("images")].toObject().isEmpty());
}

} // namespace
