// DCMTK's JPEG-LS decoder behind three C functions, built as a module that the benchmark opens
// with deep binding. DCMTK bundles its own CharLS, whose JpegLsReadHeader and JpegLsDecode have
// the names of the system CharLS's functions (which GDCM and our codec bring into the process)
// but another parameter layout; linked into one program, DCMTK called the wrong ones and wrote
// past its buffers.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmjpls/djcodecd.h>
#include <dcmtk/dcmjpls/djcparam.h>

#include <new>

namespace {

struct Context
{
    DcmFileFormat format;
    DcmPixelSequence* pSequence = nullptr;
    DJLSLosslessDecoder decoder;
    DJLSCodecParameter parameter;
};

} // namespace

extern "C" {

/// The loaded file with its encapsulated pixel data, or null.
__attribute__((visibility("default"))) void* DcmtkJpegLsOpen(const char* pszPath)
{
    auto* pContext = new (std::nothrow) Context;
    if (!pContext)
        return nullptr;
    DcmElement* pElement = nullptr;
    if (pContext->format.loadFile(pszPath).bad()
        || pContext->format.getDataset()->findAndGetElement(DCM_PixelData, pElement).bad()
        || static_cast<DcmPixelData*>(pElement)
               ->getEncapsulatedRepresentation(EXS_JPEGLSLossless, nullptr, pContext->pSequence)
               .bad()
        || !pContext->pSequence) {
        delete pContext;
        return nullptr;
    }
    return pContext;
}

/// Decodes frame 0 into pBuffer of nSize bytes; 1 on success.
__attribute__((visibility("default"))) int DcmtkJpegLsDecode(void* pOpened, void* pBuffer, unsigned nSize)
{
    auto* pContext = static_cast<Context*>(pOpened);
    Uint32 startFragment = 0;
    OFString colorModel;
    return pContext->decoder
                   .decodeFrame(nullptr, pContext->pSequence, &pContext->parameter, pContext->format.getDataset(), 0,
                                startFragment, pBuffer, nSize, colorModel)
                   .good()
               ? 1
               : 0;
}

__attribute__((visibility("default"))) void DcmtkJpegLsClose(void* pOpened)
{
    delete static_cast<Context*>(pOpened);
}

} // extern "C"
