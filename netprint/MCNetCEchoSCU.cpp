#include "netprint/MCNetCEchoSCU.h"

std::unique_ptr<MCNetData> MCNetCEchoSCU::BuildEchoRQ(WORD, MCNetFieldArray&) { return nullptr; }
bool MCNetCEchoSCU::ReadResponse(const BYTE*, std::size_t, const std::atomic<bool>&, MCNetFieldArray&) { return false; }
