#include "netprint/MCNetControl.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

MCNetControl::MCNetControl() : m_nWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MCNetControl::~MCNetControl()
{
    if (m_nWake >= 0)
        ::close(m_nWake);
}

void MCNetControl::Cancel()
{
    if (m_bCancelled.exchange(true) || m_nWake < 0)
        return;
    // Never read back: the handle stays readable, so every later wait ends at once too.
    const std::uint64_t one = 1;
    ssize_t result;
    do
        result = ::write(m_nWake, &one, sizeof one);
    while (result < 0 && errno == EINTR);
}

void MCNetControl::BeginSteps(int nSteps)
{
    const std::lock_guard<std::mutex> lock(m_stepMutex);
    m_nSteps = std::max(nSteps, 1);
    m_nStep = 0;
}

void MCNetControl::NextStep()
{
    // Reported under the lock: two threads' steps reach the callback one after the other, the
    // lower first, so a progress shown from them never goes back.
    const std::lock_guard<std::mutex> lock(m_stepMutex);
    m_nStep = std::min(m_nStep + 1, m_nSteps);
    if (m_onStep)
        m_onStep(m_nStep, m_nSteps);
}

void MCNetControl::WorkDone()
{
    if (m_bWorkDone.exchange(true))
        return;
    if (m_onWorkDone)
        m_onWorkDone();
}
