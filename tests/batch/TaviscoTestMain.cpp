// One QApplication for the dialog tests, made before the first test and ended after the last;
// the settings live in a temporary folder removed at the end. Without a display the tests run
// offscreen.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class TaviscoTestEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tavisco_tests";
        static char* argv[] = {name, nullptr};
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

testing::Environment* const g_pEnvironment = testing::AddGlobalTestEnvironment(new TaviscoTestEnvironment);

} // namespace
