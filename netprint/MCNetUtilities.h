#pragma once
// The common base of the network message classes: the association PDUs, the services and
// the DIMSE request builders. It holds nothing; it only gives them one virtual destructor.

class MCNetUtilities
{
public:
    MCNetUtilities() = default;
    virtual ~MCNetUtilities() = default;
    MCNetUtilities(const MCNetUtilities&) = default;
    MCNetUtilities& operator=(const MCNetUtilities&) = default;
};
