#include "netprint/MCNetFieldArray.h"

MCNetFieldArray::MCNetFieldArray(const MCNetFieldArray&) {}
MCNetFieldArray& MCNetFieldArray::operator=(const MCNetFieldArray&) { return *this; }
MCNetFieldArray::MCNetFieldArray(MCNetFieldArray&&) noexcept {}
MCNetFieldArray& MCNetFieldArray::operator=(MCNetFieldArray&&) noexcept { return *this; }
MCNetFieldArray::~MCNetFieldArray() { Clear(); }
void MCNetFieldArray::Clear() {}
void MCNetFieldArray::Add(const MCNetField&) {}
void MCNetFieldArray::AddFront(const MCNetField&) {}
bool MCNetFieldArray::Encode(BYTE, std::vector<BYTE>&) { return false; }
bool MCNetFieldArray::Decode(BYTE, const BYTE*, std::size_t) { return false; }
QString MCNetFieldArray::Dump() { return {}; }
const MCNetField* MCNetFieldArray::Find(WORD, WORD) const { return nullptr; }
