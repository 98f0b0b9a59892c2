#pragma once
// A deadline for a test whose failure is a program standing still (a read that never ends, a
// settings file that is a FIFO): past it the test program ends at once with a message naming
// what stood still, rather than holding the whole run until its time-out.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

class CStandStillDeadline
{
public:
    /// pszWhat (a string that outlives the deadline) is named in the message.
    CStandStillDeadline(const char* pszWhat, unsigned nSeconds)
    {
        What() = pszWhat;
        struct sigaction action = {};
        action.sa_handler = [](int) {
            static const char kHead[] = "stood still past its deadline: ";
            (void)!write(2, kHead, sizeof kHead - 1);
            (void)!write(2, What(), strlen(What()));
            (void)!write(2, "\n", 1);
            _exit(1);
        };
        sigaction(SIGALRM, &action, &m_previous);
        alarm(nSeconds);
    }
    ~CStandStillDeadline()
    {
        alarm(0);
        sigaction(SIGALRM, &m_previous, nullptr);
    }
    CStandStillDeadline(const CStandStillDeadline&) = delete;
    CStandStillDeadline& operator=(const CStandStillDeadline&) = delete;

private:
    static const char*& What()
    {
        static const char* pszWhat = "";
        return pszWhat;
    }
    struct sigaction m_previous = {};
};
