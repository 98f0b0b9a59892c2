#pragma once
// An element's name in four bytes. Names come from the dictionary, a few thousand distinct
// texts shared by every element of every data set, so each distinct name is stored once, for
// the life of the process, and an element holds only its number: a data set of millions of
// nodes does not hold a text for each.
#include <QString>

#include <cstdint>
#include <string>

class CTagName
{
public:
    CTagName() = default;
    CTagName(const QString& strName) { *this = strName; } // NOLINT: a name is set as a text
    CTagName& operator=(const QString& strName);

    /// The text; an empty one for no name. The reference stays valid for the process's life.
    const QString& Text() const;
    operator const QString&() const { return Text(); } // NOLINT: read as the text it was
    bool isEmpty() const { return m_nIndex == 0; }
    void clear() { m_nIndex = 0; }
    std::string toStdString() const { return Text().toStdString(); }

    friend bool operator==(const CTagName& a, const CTagName& b) { return a.m_nIndex == b.m_nIndex; }
    friend bool operator==(const CTagName& a, const QString& b) { return a.Text() == b; }

private:
    std::uint32_t m_nIndex = 0; ///< 0: no name; else 1 + the name's place in the shared table
};
