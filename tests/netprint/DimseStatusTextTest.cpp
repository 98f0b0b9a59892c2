/*
 * Checks DimseStatusMeaningFor against a table of status values paired with the request they
 * answer. A print status in the 0xC6xx or 0xB6xx range gets its specific text only with the
 * request the table pairs it with, and otherwise only "Failure" or "Warning". General statuses
 * such as 0x0000, 0x0110 and 0x0213 keep one text whatever the request, and a value the table
 * knows no meaning for gives "Unknown status".
 */
#include "netprint/DimseStatusText.h"

#include <gtest/gtest.h>

#include <string>

// A print status means what the request it answers defines, and only the class of its value
// (warning or failure) for a request that defines no such status.
TEST(DimseStatusTextTest, PrintStatusesMeanWhatTheirRequestDefines)
{
    using R = DimseRequest;
    // The same status appears with several requests, so a meaning that leaks to a request that
    // does not define it shows up as a mismatch on that row.
    const struct
    {
        WORD status;
        DimseRequest request;
        const char* meaning;
    } cases[] = {
        {0xC600, R::FilmSessionAction, "Film session has no film boxes"},
        {0xC600, R::Other, "Failure"},
        {0xC600, R::FilmBoxCreate, "Failure"},
        {0xC600, R::ImageBoxSet, "Failure"},
        {0xC600, R::FilmBoxAction, "Failure"},
        {0xC601, R::FilmSessionAction, "Print queue full, no print job for the film session"},
        {0xC602, R::FilmBoxAction, "Print queue full, no print job for the film box"},
        {0xC602, R::FilmSessionAction, "Failure"},
        {0xC603, R::ImageBoxSet, "Image larger than its image box"},
        {0xC603, R::FilmBoxAction, "Image larger than its image box"},
        {0xC605, R::ImageBoxSet, "Not enough memory in the printer for the image"},
        {0xC605, R::FilmBoxAction, "Failure"},
        {0xC613, R::FilmBoxAction, "Combined print image larger than its image box"},
        {0xC616, R::FilmBoxCreate, "An earlier film box is not printed yet"},
        {0xC616, R::Other, "Failure"},
        {0xB600, R::FilmSessionCreate, "Memory allocation not supported"},
        {0xB600, R::FilmBoxCreate, "Warning"},
        {0xB603, R::FilmBoxAction, "Film box has no image boxes (empty page)"},
        {0xB604, R::ImageBoxSet, "Image larger than its image box, demagnified"},
        {0xB604, R::Other, "Warning"},
        {0xB605, R::FilmBoxCreate, "Requested density outside the printer's range"},
        {0xC6FF, R::ImageBoxSet, "Failure"},
        // Statuses of every request keep their one meaning.
        {0x0000, R::Other, "Success"},
        {0x0110, R::FilmBoxAction, "Processing failure"},
        {0x0213, R::Other, "Resource limitation"},
        {0xA700, R::ImageBoxSet, "Unknown status"},
    };
    // On failure the status is printed in hex and the request as its underlying integer, so the
    // row at fault can be found in the table.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(DimseStatusMeaningFor(c.status, c.request)), c.meaning)
            << std::hex << c.status << " request " << static_cast<int>(c.request);
}
