#pragma once
// The verification service user: C-ECHO over one association.
#include "netprint/MCService.h"

#include <QString>

class MCNetControl;

class MCEchoSCU : public MCServiceCU
{
public:
    MCEchoSCU(const QString& strCalledAETitle, const QString& strCallingAETitle, const QString& strPeer)
        : MCServiceCU(strCalledAETitle, strCallingAETitle, strPeer)
    {}
    ~MCEchoSCU() override = default;
};

/// Tests a printer, calling as strCallingAETitle: connects, associates for verification, sends one C-ECHO-RQ, awaits its
/// response, releases and closes, leaving a log file. True only when all of that succeeded
/// with status 0000H. Blocks the calling thread for at most the echo time limits per step.
/// pFailure, when given, receives what failed and the log file's path. pControl, when given,
/// hears of every step and may cancel the test from another thread: it then ends as failed at
/// once, an association being aborted, not released.
bool RunEchoSCU(const QString& strAETitle, const QString& strHost, int nPort, const QString& strCallingAETitle,
                MCNetFailure* pFailure = nullptr, MCNetControl* pControl = nullptr);
/// The same test of any peer, which the texts name strPeer ("archive").
bool RunVerification(const QString& strPeer, const QString& strAETitle, const QString& strHost, int nPort,
                     const QString& strCallingAETitle, MCNetFailure* pFailure = nullptr,
                     MCNetControl* pControl = nullptr);
