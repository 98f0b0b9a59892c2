#include "dicom/DicomStream.h"

#include <sys/stat.h>
#include <sys/types.h>

std::int64_t RewoundStreamSize(std::FILE* pStream)
{
    if (!pStream)
        return -1;
    std::int64_t size = -1;
    struct stat status
    {};
    const int fd = fileno(pStream);
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        size = status.st_size;
    } else {
        if (fseeko(pStream, 0, SEEK_END) != 0)
            return -1;
        size = ftello(pStream);
    }
    if (size < 0 || fseeko(pStream, 0, SEEK_SET) != 0)
        return -1;
    return size;
}
