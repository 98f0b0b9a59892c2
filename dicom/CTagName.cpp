#include "dicom/CTagName.h"

#include <QHash>

#include <deque>
#include <mutex>
#include <new>

namespace {

/// The distinct names, each stored once. A deque keeps every text where it was put, so a
/// reference handed out stays valid while later names are added.
struct NameTable
{
    std::mutex mutex;
    std::deque<QString> names;
    QHash<QString, std::uint32_t> indices;
};

NameTable& Names()
{
    // Never destroyed: elements of static data sets may be read while the program ends.
    static NameTable* pTable = new NameTable;
    return *pTable;
}

/// Far more distinct names than any dictionary holds; a text beyond it is not stored.
constexpr std::size_t kMaxNames = std::size_t{1} << 20;

} // namespace

CTagName& CTagName::operator=(const QString& strName)
{
    if (strName.isEmpty()) {
        m_nIndex = 0;
        return *this;
    }
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    if (const auto it = table.indices.find(strName); it != table.indices.end()) {
        m_nIndex = it.value();
        return *this;
    }
    // A name that cannot be stored leaves the element without one: names are only shown.
    m_nIndex = 0;
    if (table.names.size() >= kMaxNames)
        return *this;
    try {
        table.names.push_back(strName);
        const auto index = static_cast<std::uint32_t>(table.names.size());
        try {
            table.indices.insert(strName, index);
        } catch (const std::bad_alloc&) {
            table.names.pop_back();
            return *this;
        }
        m_nIndex = index;
    } catch (const std::bad_alloc&) {
    }
    return *this;
}

const QString& CTagName::Text() const
{
    static const QString empty;
    if (m_nIndex == 0)
        return empty;
    NameTable& table = Names();
    std::lock_guard lock(table.mutex);
    return table.names[m_nIndex - 1];
}
