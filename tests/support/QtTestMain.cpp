// One QApplication for every test of a Qt test program, made before the first test and ended
// after the last, so that nothing it holds is left behind. The settings live in a temporary
// folder removed at the end. Without a display the tests run offscreen.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <errno.h>
#include <memory>

namespace {

class QtTestEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The application is named after the test program, as it would be from its argv[0].
        static int argc = 1;
        static char* argv[] = {program_invocation_short_name, nullptr};
        m_pSettingsDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_pSettingsDir->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_pSettingsDir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_pSettingsDir->path());
        m_pApp = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        m_pApp.reset();
        m_pSettingsDir.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_pSettingsDir;
    std::unique_ptr<QApplication> m_pApp;
};

testing::Environment* const g_pEnvironment = testing::AddGlobalTestEnvironment(new QtTestEnvironment);

} // namespace
