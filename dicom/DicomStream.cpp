#include "dicom/DicomStream.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace {

/// What CKnownStreamSize tells this thread's RewoundStreamSize.
struct KnownSize
{
    std::FILE* pStream = nullptr;
    std::int64_t nSize = -1;
    bool bAtStart = false;
};

thread_local KnownSize t_known;

} // namespace

CKnownStreamSize::CKnownStreamSize(std::FILE* pStream, std::int64_t nSize, bool bAtStart)
    : m_pOuterStream(t_known.pStream), m_nOuterSize(t_known.nSize), m_bOuterAtStart(t_known.bAtStart)
{
    t_known = {pStream, nSize, bAtStart};
}

CKnownStreamSize::~CKnownStreamSize()
{
    t_known = {m_pOuterStream, m_nOuterSize, m_bOuterAtStart};
}

std::int64_t RewoundStreamSize(std::FILE* pStream)
{
    if (!pStream)
        return -1;
    if (pStream == t_known.pStream && t_known.nSize >= 0) {
        // A new stream is at its start already; any other is put back there (a seek within
        // what the stream holds costs no read).
        if (t_known.bAtStart) {
            t_known.bAtStart = false;
            return t_known.nSize;
        }
        return fseeko(pStream, 0, SEEK_SET) == 0 ? t_known.nSize : -1;
    }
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
