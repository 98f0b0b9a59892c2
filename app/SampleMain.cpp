// fremora_sample <path>: writes the sample image the start script opens without a file.
#include "app/SampleImage.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fremora_sample <output.dcm>\n");
        return 2;
    }
    if (!WriteSampleImage(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "fremora_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
