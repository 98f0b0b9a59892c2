#pragma once
// What the thread that starts a service may do while the service runs on another thread:
// follow its steps and cancel it.
#include <atomic>
#include <functional>
#include <mutex>

class MCNetControl
{
public:
    MCNetControl();
    ~MCNetControl();
    MCNetControl(const MCNetControl&) = delete;
    MCNetControl& operator=(const MCNetControl&) = delete;

    /// Asks the service to stop: the wait it is in ends at once, and so does every later one.
    /// Any thread, any number of times.
    void Cancel();
    bool IsCancelled() const { return m_bCancelled; }
    /// Readable once Cancel has been called, so that a wait can watch it beside its socket;
    /// -1 when the system gave none (waits then look at the flag every tenth of a second).
    int WakeHandle() const { return m_nWake; }

    /// Set before the service starts; called as the service begins step nStep (from 1) of
    /// nSteps, on the thread that begins it, one call at a time and in the order of the steps.
    std::function<void(int nStep, int nSteps)> m_onStep;

    /// The service's side: the number of steps ahead, then the start of each one, from any of
    /// the service's threads (workers of one service may begin steps side by side). Steps
    /// beyond the announced number (the clean-up after a refusal) are reported as the last.
    void BeginSteps(int nSteps);
    void NextStep();

    /// The service's side: its work is done (a print: every film is printed), and what follows
    /// only tidies up; a cancel from now on cuts the tidying short and fails nothing. Called on
    /// the service's thread, which then calls m_onWorkDone when set.
    void WorkDone();
    bool IsWorkDone() const { return m_bWorkDone; }
    /// Set before the service starts; see WorkDone.
    std::function<void()> m_onWorkDone;

private:
    std::atomic<bool> m_bCancelled{false};
    std::atomic<bool> m_bWorkDone{false};
    int m_nWake = -1;
    std::mutex m_stepMutex; // the step count and the order of its reports
    int m_nStep = 0;
    int m_nSteps = 0;
};
