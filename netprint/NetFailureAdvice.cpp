/*
 * Maps a failure reason text to advice for the user. The reason is matched against an ordered
 * table of reason beginnings and fragments, and the first row that fits gives the advice. A reason
 * holding " - " is taken to carry its own advice and gets none, and a reason no row fits gets none
 * either.
 */
#include "netprint/NetFailureAdvice.h"

#include <QLatin1StringView>

namespace {

/// A reason is recognised by its start or by a part it contains; the first row that fits gives
/// the advice.
struct AdviceRow
{
    bool bStart; ///< pszText starts the reason; else it occurs anywhere in it
    const char* pszText;
    // An empty advice marks a reason that is recognised but needs nothing added. Such a row still
    // ends the search, so later rows cannot match it.
    const char* pszAdvice;
};

// Order decides which row fits first. "The printer does not accept Basic Color Print Management"
// stands before the general "The printer does not accept". The rows for memory, image box, queue
// and earlier film box precede the "The printer refused the" row. So "The printer refused the film
// box: Print queue full" gets "try again later, once the printer has printed what it holds", not
// the print-settings advice.
const AdviceRow kAdvice[] = {
    {true, "Cancelled by the user", ""},
    {true, "Printed; ", ""},
    {true, "The printer did not answer",
     "try again later, and ask the printer's administrator if the printer stays silent"},
    {true, "The printer aborted the association",
     "check the printer's AE title in the printer set-up, then try again; if it happens again, ask the printer's "
     "administrator"},
    {true, "The printer closed the connection",
     "try again later; if it happens again, ask the printer's administrator"},
    {true, "The printer asked to release the association",
     "try again later; if it happens again, ask the printer's administrator"},
    {true, "The printer does not accept Basic Color Print Management",
     "print in Monochrome, or choose a printer that prints in colour"},
    {true, "The printer does not accept", "choose another printer, or ask the printer's administrator"},
    {false, "Not enough memory in the printer", "print the image smaller, or ask the printer's administrator"},
    {false, "larger than its image box", "choose a larger film or a format with fewer images, then print again"},
    {false, "Print queue full", "try again later, once the printer has printed what it holds"},
    {false, "An earlier film box is not printed yet", "try again later, once the printer has printed what it holds"},
    {true, "The printer refused the",
     "check the print settings (film, format, medium) against what the printer offers, or ask the printer's "
     "administrator"},
    {true, "The printer answered the C-ECHO request", "ask the printer's administrator"},
    {false, "could not be read",
     "this program cannot use the printer's answer: ask the printer's administrator, and give them the log file"},
    {false, "is too large",
     "this program cannot use the printer's answer: ask the printer's administrator, and give them the log file"},
    {false, "is not its",
     "this program cannot use the printer's answer: ask the printer's administrator, and give them the log file"},
    {false, "another object",
     "this program cannot use the printer's answer: ask the printer's administrator, and give them the log file"},
    {true, "The printer named no", "ask the printer's administrator, and give them the log file"},
    {true, "The printer listed",
     "check the image display format in the print dialog, or ask the printer's administrator"},
    {false, "could not be sent", "check the network connection to the printer, then try again"},
    {true, "The printer rejected the association",
     "check the printer's AE title and this computer's AE title in the printer set-up, or ask the printer's "
     "administrator whether the printer accepts this computer"},
    {true, "The connection to", "check the printer's host and port, and that the printer is on the network"},
    {true, "The host", "check the printer's host name in the printer set-up"},
    {true, "The port", "check the printer's port in the printer set-up"},
    {true, "No socket could be made", "try again later"},
};

} // namespace

QString NetFailureAdvice(const QString& strReason)
{
    // This test comes before the table, so a reason holding " - " gets no advice even when it
    // starts with a table text.
    if (strReason.contains(QLatin1StringView(" - ")))
        return {};
    for (const AdviceRow& row : kAdvice) {
        // Table texts are plain ASCII, so a Latin-1 view compares them without building a QString.
        const QLatin1StringView text(row.pszText);
        if (row.bStart ? strReason.startsWith(text) : strReason.contains(text))
            return QString::fromLatin1(row.pszAdvice);
    }
    return {};
}
