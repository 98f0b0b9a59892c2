// Tavisco's entry point.
#include "batch/CTaviscoApp.h"
#include "platform/ProcessHeap.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char* argv[])
{
    SetUpProcessHeap();
    QApplication application(argc, argv);
    CTaviscoApp app;
    // Without a display the start script asks for a picture of the window and an exit.
    return app.InitInstance(std::getenv("TAVISCO_SCREENSHOT"));
}
