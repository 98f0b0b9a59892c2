// One QApplication for every test of the program, made before the first test and ended after
// the last, so that nothing it holds is left behind; without a display the tests run offscreen.
#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class QtApplicationEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        m_pApp = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_pApp.reset(); }

private:
    std::unique_ptr<QApplication> m_pApp;
};

testing::Environment* const g_pQtEnvironment = testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
} // namespace
