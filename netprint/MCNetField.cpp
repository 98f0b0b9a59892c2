#include "netprint/MCNetField.h"

MCNetField::MCNetField() : m_strCharset(QStringLiteral("ISO_IR 100")) {}
MCNetField::MCNetField(WORD nGroup, WORD nElement) : MCNetField() { m_nGroup = nGroup; m_nElement = nElement; }
MCNetField::MCNetField(const MCNetField& other) { CopyFrom(other); }
MCNetField& MCNetField::operator=(const MCNetField& other) { if (this != &other) CopyFrom(other); return *this; }
MCNetField::MCNetField(MCNetField&& other) noexcept { *this = std::move(other); }
MCNetField& MCNetField::operator=(MCNetField&&) noexcept { return *this; }
MCNetField::~MCNetField() = default;
void MCNetField::SetValue(WORD, WORD, DWORD, const void*) {}
void MCNetField::SetText(WORD, WORD, const char*) {}
void MCNetField::SetUS(WORD, WORD, WORD) {}
void MCNetField::LookupVR() {}
void MCNetField::LookupName() {}
DWORD MCNetField::GetEncodedLength(BYTE) const { return 0; }
bool MCNetField::AddItem(BYTE, const MCNetField*) { return false; }
QString MCNetField::GetValueText() const { return {}; }
bool MCNetField::HasLongLengthVR() const { return false; }
bool MCNetField::IsSequence() const { return false; }
bool MCNetField::GetUS(WORD*) const { return false; }
void MCNetField::Reset() {}
void MCNetField::CopyFrom(const MCNetField&) {}
bool IsNetLongLengthVR(const char*) { return false; }
