/*
 * Checks the advice that NetFailureAdvice adds to a failure reason, and how NetFailureMessage
 * builds a user message from a heading, the reason, that advice and a log file path. The first
 * test walks a table of reasons. Each reason is paired with a piece of text the advice must
 * contain, or with an empty piece, which means no advice may be given. The second test compares
 * two whole messages: one with advice and a log file, one with neither.
 */
#include "netprint/MCServiceLog.h"
#include "netprint/NetFailureAdvice.h"

#include <gtest/gtest.h>

#include <string>

// Every failure a user can be shown says what to do where there is something to do; a reason
// that says it already, a cancel and a film already printed get nothing more.
TEST(NetFailureAdviceTest, FailuresSayWhatToDo)
{
    // Each row is a reason worded as the user would see it, paired with the advice expected for
    // it.
    const struct
    {
        const char* reason;
        // Matching is by containment, not equality, so a row checks only the words it names.
        const char* advice; ///< a part of the advice; empty: none
    } cases[] = {
        {"The printer did not answer the N-ACTION request within 30 seconds", "try again later"},
        {"The printer aborted the association in answer to the N-GET request (source 2, reason 0)",
         "check the printer's AE title"},
        {"The printer closed the connection without answering the N-SET request", "try again later"},
        {"The printer asked to release the association instead of answering the N-SET-RQ", "try again later"},
        {"The printer's answer to the N-GET request could not be read", "ask the printer's administrator"},
        {"The printer's answer to the N-GET request is too large", "ask the printer's administrator"},
        {"The printer's answer to the N-ACTION-RQ is not its N-ACTION-RSP", "ask the printer's administrator"},
        {"The printer's N-GET-RSP is about another object than the N-GET-RQ asked for",
         "ask the printer's administrator"},
        {"The printer does not accept Basic Color Print Management: abstract syntax not supported",
         "print in Monochrome"},
        {"The printer does not accept Basic Grayscale Print Management: abstract syntax not supported",
         "choose another printer"},
        {"The printer refused the N-SET-RQ: error 0xC605, Not enough memory in the printer for the image",
         "print the image smaller"},
        {"The printer refused the N-ACTION-RQ: error 0xC602, Print queue full, no print job for the film box",
         "try again later"},
        {"The printer refused the N-CREATE-RQ (Film Box): error 0x0106, Invalid Attribute Value",
         "check the print settings"},
        {"The printer answered the C-ECHO request with status 0x0110: Processing failure",
         "ask the printer's administrator"},
        {"The N-SET-RQ could not be sent: Connection reset by peer", "check the network connection"},
        {"The printer listed 1 image boxes, expected 2", "image display format"},
        {"The host \"printer.example\" cannot be resolved", "host name"},
        {"The printer rejected the association (permanent): source 1, reason 9", "AE title"},
        {"The connection to 10.0.0.9 port 104 failed: Network is unreachable", "host and port"},
        {"The port 0 is not valid", "port"},
        // Nothing more to say.
        {"No answer from 10.0.0.9 port 104 within 3 seconds - check the printer's host and port", ""},
        {"Cancelled by the user", ""},
        {"Printed; the printer's session could not be closed: the association was not released", ""},
        {"", ""},
    };
    // EXPECT_TRUE does not stop the loop, and each failure prints the reason with the advice
    // actually produced, so one run shows every mismatched row.
    for (const auto& c : cases) {
        const QString advice = NetFailureAdvice(QString::fromUtf8(c.reason));
        // An empty expected piece, as for the cancel row or the empty reason, demands that the
        // advice itself be empty. Otherwise any advice containing the piece passes.
        if (*c.advice == '\0')
            EXPECT_TRUE(advice.isEmpty()) << c.reason << ": " << advice.toStdString();
        else
            EXPECT_TRUE(advice.contains(QString::fromUtf8(c.advice))) << c.reason << ": " << advice.toStdString();
    }
}

TEST(NetFailureAdviceTest, TheMessageJoinsReasonAdviceAndLogFile)
{
    // A newline separates the heading from the reason. The advice follows after " - ", and the log
    // path is added in parentheses: a reason ending ": no" with "/logs/a.log" becomes "...: no -
    // print in Monochrome, ... (see the log file /logs/a.log)".
    EXPECT_EQ(
        NetFailureMessage(QStringLiteral("The images couldn't be printed"),
                          {QStringLiteral("The printer does not accept Basic Color Print Management: no"),
                           QStringLiteral("/logs/a.log")}),
        QStringLiteral("The images couldn't be printed\nThe printer does not accept Basic Color Print Management: "
                       "no - print in Monochrome, or choose a printer that prints in colour (see the log file "
                       "/logs/a.log)"));
    // A cancel gets no advice and the log path is empty, so only the heading, a newline and the
    // reason remain, with no dash and no parenthesis.
    EXPECT_EQ(NetFailureMessage(QStringLiteral("Failed"), {QStringLiteral("Cancelled by the user"), QString()}),
              QStringLiteral("Failed\nCancelled by the user"));
}
