// The field list as network log text.
#include "netprint/MCNetFieldArray.h"

#include "dicom/DicomTags.h"

#include <cstring>

using namespace dicomtag;

namespace {

// Matches only a VR of exactly two characters: the third byte must be the terminator, so "OB"
// matches "OB" but not "OBX". pszVR must therefore hold at least three readable bytes.
bool VRIs(const char* pszVR, const char* pszWanted)
{
    return pszVR[0] == pszWanted[0] && pszVR[1] == pszWanted[1] && pszVR[2] == '\0';
}

// True as soon as any listed VR matches; an empty list gives false.
bool VRIsOneOf(const char* pszVR, std::initializer_list<const char*> vrs)
{
    for (const char* vr : vrs)
        if (VRIs(pszVR, vr))
            return true;
    return false;
}

// Four upper-case hex digits with zero padding, e.g. 0x7fe0 gives "7FE0". The field width is a
// minimum, so a wider value is not cut.
QString Hex4(WORD v)
{
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

// A number of 4 bytes or less: 2 bytes unsigned, 4 bytes signed (floats as floats), else 0.
QString ShortNumber(const MCNetField& field, DWORD nSize)
{
    // Bytes are read little-endian: a 2-byte value 0x10 0x02 gives 528. Any other size, or a null
    // value, gives "0".
    const BYTE* p = field.m_pValue;
    if (nSize == 2 && p)
        return QString::number(p[0] | (p[1] << 8));
    if (nSize == 4 && p) {
        const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
                                   | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        // Only FL and OF reinterpret the 4 bytes as a float, copied through memcpy. Other VRs read
        // them as signed, so FF FF FF FF gives -1.
        if (VRIsOneOf(field.m_szVR, {"FL", "OF"})) {
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            return QString::number(static_cast<double>(f));
        }
        return QString::number(static_cast<std::int32_t>(bits));
    }
    return QStringLiteral("0");
}

/// The lines a field and the elements of its items take in a dump.
std::size_t LinesOf(const MCNetField& field)
{
    // One line for the field itself, plus the lines of every element in each of its items. Items
    // take no line of their own, matching DumpFields, which writes only their elements.
    std::size_t lines = 1;
    for (const MCNetField& item : field.m_arrItems)
        for (const MCNetField& element : item.m_arrItems)
            lines += LinesOf(element);
    return lines;
}

/// Lines written so far and lines left out past kMaxNetDumpLines.
struct DumpBudget
{
    std::size_t nWritten = 0;
    std::size_t nLeftOut = 0;
};

void DumpFields(QString& out, const std::vector<const MCNetField*>& fields, const QString& strPrefix,
                DumpBudget& budget)
{
    for (const MCNetField* pField : fields) {
        const MCNetField& f = *pField;
        // Once the budget is full, the field and all its nested lines are counted as left out
        // instead of being written. The trailer then reports the exact number of lines not shown.
        if (budget.nWritten >= kMaxNetDumpLines) {
            budget.nLeftOut += LinesOf(f);
            continue;
        }
        ++budget.nWritten;
        const DWORD size = f.GetValueLength();
        QString line = strPrefix + Hex4(f.m_nGroup) + QStringLiteral("\t ") + Hex4(f.m_nElement) + QStringLiteral("\t ")
                       + QString::fromLatin1(f.m_szVR) + QStringLiteral("\t ") + QString::number(static_cast<int>(size))
                       + QStringLiteral("\t");
        WORD us = 0;
        // Binary and sequence VRs show no value. A US in group 0000 is shown in hex with an H
        // suffix, e.g. 0x0120 gives " 120H". Values longer than 4 bytes or with non-numeric VRs
        // use the value text; anything else goes through ShortNumber.
        if (VRIsOneOf(f.m_szVR, {"OB", "OW", "SQ", "UN"}))
            line += QStringLiteral("\r\n");
        else if (f.m_nGroup == 0x0000 && VRIs(f.m_szVR, "US") && f.GetUS(&us))
            line += QStringLiteral(" ") + QString::number(us, 16).toUpper() + QStringLiteral("H\r\n");
        else if (size > 4 || !VRIsOneOf(f.m_szVR, {"SS", "US", "SL", "UL", "FL", "OF", "FD"}))
            line += QStringLiteral(" ") + f.GetValueText() + QStringLiteral("\r\n");
        else
            line += QStringLiteral(" ") + ShortNumber(f, size) + QStringLiteral("\r\n");
        out += line;
        // Nested elements are indented eight more spaces per level and share the same budget, so
        // the limit counts lines across all depths.
        const QString strInner = strPrefix + QStringLiteral("        ");
        for (const MCNetField& item : f.m_arrItems) {
            std::vector<const MCNetField*> elements;
            elements.reserve(item.m_arrItems.size());
            for (const MCNetField& e : item.m_arrItems)
                elements.push_back(&e);
            DumpFields(out, elements, strInner, budget);
        }
    }
}

// Copies the charset into the field and, recursively, into every nested item.
void SetCharset(MCNetField& field, const QString& strCharset)
{
    field.m_strCharset = strCharset;
    for (MCNetField& item : field.m_arrItems)
        SetCharset(item, strCharset);
}

} // namespace

QString MCNetFieldArray::Dump()
{
    // The charset is looked up only while it is still empty. When Specific Character Set is
    // absent, it stays empty and the lookup repeats on the next call.
    if (m_strCharset.isEmpty()) {
        if (const MCNetField* pCharset = Find(kSpecificCharacterSet)) {
            m_strCharset = pCharset->GetValueText();
            for (MCNetField* p : m_arrFields)
                SetCharset(*p, m_strCharset);
        }
    }
    // An empty list gives an empty string, without even the header.
    if (m_arrFields.empty())
        return {};
    QString out = QStringLiteral("        - Message Contents:\r\n          Group\t Elem\t VR\t Size\t Data\r\n");
    DumpBudget budget;
    DumpFields(out, std::vector<const MCNetField*>(m_arrFields.begin(), m_arrFields.end()),
               QStringLiteral("          "), budget);
    // The trailer appears only when the line limit cut something off.
    if (budget.nLeftOut > 0)
        out += QStringLiteral("          ... %1 more lines are not shown\r\n").arg(budget.nLeftOut);
    return out;
}
