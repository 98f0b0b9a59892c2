#pragma once
// What a response status means for the request it answers: the print statuses (B6xxH, C6xxH)
// mean one thing for one request of one object and nothing for the others.
#include "netprint/Dimse.h"

/// The request a status answers, as far as the status meanings tell them apart.
enum class DimseRequest {
    Other, ///< a request for which no print status is defined (N-GET, N-DELETE, C-ECHO ...)
    FilmSessionCreate,
    FilmSessionSet,
    FilmSessionAction,
    FilmBoxCreate,
    FilmBoxSet,
    FilmBoxAction,
    ImageBoxSet,
};

/// The meaning of a status for that request: a print status by the request's own table, "Warning"
/// or "Failure" where the request defines no such status; every other status as
/// DimseStatusMeaning says.
constexpr const char* DimseStatusMeaningFor(WORD nStatus, DimseRequest request)
{
    if ((nStatus & 0xFF00) != 0xB600 && (nStatus & 0xFF00) != 0xC600)
        return DimseStatusMeaning(nStatus);
    using R = DimseRequest;
    const bool bDefined = [&] {
        switch (nStatus) {
        case kStatusMemoryAllocationNotSupported:
            return request == R::FilmSessionCreate || request == R::FilmSessionSet;
        case kStatusCollationNotSupported:
        case kStatusFilmSessionEmptyPage:
        case kStatusFilmSessionWithoutFilmBox:
        case kStatusPrintQueueFullForFilmSession: return request == R::FilmSessionAction;
        case kStatusDensityOutOfRange: return request == R::FilmBoxCreate || request == R::FilmBoxSet;
        case kStatusEarlierFilmBoxNotPrinted: return request == R::FilmBoxCreate;
        case kStatusFilmBoxEmptyPage:
        case kStatusPrintQueueFullForFilmBox: return request == R::FilmBoxAction;
        case kStatusImageLargerThanImageBox:
        case kStatusCombinedImageTooLarge: return request == R::ImageBoxSet || request == R::FilmBoxAction;
        case kStatusImageDemagnified:
        case kStatusImageCropped:
        case kStatusImageDecimated:
        case kStatusNoMemoryForImage: return request == R::ImageBoxSet;
        default: return false;
        }
    }();
    if (bDefined)
        return DimseStatusMeaning(nStatus);
    return (nStatus & kStatusClassMask) == kStatusWarningClass ? "Warning" : "Failure";
}
