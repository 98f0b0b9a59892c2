#pragma once
// One whole DIMSE command set or data set, kept in tag order: encoded in one of the three
// transfer syntaxes, rebuilt from received bytes and written out as network log text.
#include "netprint/MCNetField.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstddef>
#include <vector>

/// The most elements and items, counted together at every depth, that one Decode reads.
/// The responses of a printer hold a few dozen; a peer cannot make the client hold
/// millions of them.
constexpr std::size_t kMaxNetDecodedElements = 10000;
/// The most lines one Dump writes for its elements; the rest is summed up in one line.
constexpr std::size_t kMaxNetDumpLines = 2000;

/// Why a Decode failed.
enum class NetDecodeProblem {
    None,
    Malformed, ///< an element does not fit, a length is malformed or bytes are left over
    TooDeep,   ///< sequences nest deeper than kMaxNetSequenceDepth
    OverBound, ///< more than kMaxNetDecodedElements elements and items
};

class MCNetFieldArray
{
public:
    MCNetFieldArray() = default;
    MCNetFieldArray(const MCNetFieldArray& other);
    MCNetFieldArray& operator=(const MCNetFieldArray& other);
    MCNetFieldArray(MCNetFieldArray&& other) noexcept;
    MCNetFieldArray& operator=(MCNetFieldArray&& other) noexcept;
    virtual ~MCNetFieldArray();

    /// Deletes every field and empties the character set.
    void Clear();
    /// A copy of field replaces the field of its tag or goes in tag order.
    void Add(const MCNetField& field);
    void Add(MCNetField&& field);
    /// The same insertion rule; used for the command group length, which sorts first.
    void AddFront(const MCNetField& field);
    /// The encoded list in nMode, appended to nothing: out is replaced. The group length
    /// (0000,0000), when present, is set first. False for an empty list, for a field whose
    /// length promises bytes it does not hold, and when memory runs out (out is then empty).
    /// Any other mode writes nothing and succeeds.
    bool Encode(BYTE nMode, std::vector<BYTE>& out);
    /// Replaces the list with the elements of the nLength bytes. False when an element does
    /// not fit, a length is malformed, sequences nest too deep or bytes are left over; the
    /// elements read before stay in the list.
    bool Decode(BYTE nMode, const BYTE* pData, std::size_t nLength);
    /// The same; *pbOverBound tells whether it failed because the bytes hold more than
    /// kMaxNetDecodedElements elements and items (reading stops there).
    bool Decode(BYTE nMode, const BYTE* pData, std::size_t nLength, bool* pbOverBound);
    /// The same; *pProblem tells why it failed (None when it did not).
    bool Decode(BYTE nMode, const BYTE* pData, std::size_t nLength, NetDecodeProblem* pProblem);
    /// The list as network log text, at most kMaxNetDumpLines element lines; empty for an
    /// empty list.
    QString Dump();

    /// The field with this tag; null when absent.
    const MCNetField* Find(WORD nGroup, WORD nElement) const;
    const MCNetField* Find(DicomTagKey key) const { return Find(key.group, key.element); }
    std::size_t GetCount() const { return m_arrFields.size(); }

    QString m_strCharset;                 ///< empty until a dump finds (0008,0005)
    std::vector<MCNetField*> m_arrFields; ///< owned, ascending tags, no tag twice
};
