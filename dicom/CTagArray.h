#pragma once
// The top-level elements of one data set, kept in tag order, with group lengths, typed
// getters and the transfer-syntax and photometric predicates.
#include "dicom/CPixelModule.h"
#include "dicom/DicomTagKey.h"
#include "dicom/TransferSyntax.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class CDicomTag;

class CTagArray : public CPixelModule, public std::vector<CDicomTag*>
{
public:
    CTagArray() = default;
    ~CTagArray() override;
    CTagArray(const CTagArray&) = delete;
    CTagArray& operator=(const CTagArray&) = delete;

    /// Takes *ppTag into the list in tag order. Appended when its tag is not below the last
    /// one; otherwise merged in as InsertTagCopy does, the element passed in deleted and
    /// *ppTag pointed at the stored one. False for null, and when memory runs out (the
    /// caller then still owns *ppTag and the list is unchanged).
    bool AppendTag(CDicomTag** ppTag);
    /// Copies pTag over the element with its tag or inserts a copy in tag order. False for
    /// null, and when memory runs out (the list is then unchanged).
    bool InsertTagCopy(const CDicomTag* pTag);
    /// Brings (group,0000) up to date at the top level and inside sequence items; adds or
    /// removes it at the top level.
    void UpdateGroupLength(WORD wGroup);
    /// Updates the group-length elements of wGroup inside the items of pSequence.
    void UpdateItemGroupLengths(CDicomTag* pSequence, WORD wGroup);
    /// Bytes the element takes in this data set's encoding, as group lengths count them.
    /// Refreshes the length of native top-level Pixel Data from its frames.
    DWORD GetElementSize(CDicomTag* pTag);
    void SetGroupLengths(bool bGroupLengths) { m_bGroupLengths = bGroupLengths; }

    /// The first element with the tag; null when absent. While out-of-order elements are held
    /// aside (see HoldLateTags) it finds those too.
    CDicomTag* FindTag(WORD wGroup, WORD wElement) const;
    /// Index of the first element with the tag; -1 when absent (also for an element held aside).
    std::ptrdiff_t FindTagIndex(WORD wGroup, WORD wElement) const;
    CDicomTag* FindTag(DicomTagKey key) const { return FindTag(key.group, key.element); }
    std::ptrdiff_t FindTagIndex(DicomTagKey key) const { return FindTagIndex(key.group, key.element); }

    QString GetSpecificCharacterSet() const;
    QString GetModality() const;
    QString GetManufacturer() const;
    QString GetPhotometricInterpretation() const;

    bool IsRLE() const;
    bool IsMPEG() const;
    bool IsJPEGLossy() const;
    bool IsJPEGLossless() const;
    bool IsJPEGLSLossy() const;
    bool IsJPEGLSLossless() const;
    bool IsJPEG2000Lossy() const;
    bool IsJPEG2000Lossless() const;
    /// No codec reads or writes the pixel data: true without (0002,0010), in a big-endian data
    /// set, for the native syntaxes, for an unknown UID and for the encapsulated syntaxes no
    /// codec here reads. Whether the pixel data are native samples is IsEncapsulatedSyntax's
    /// question, and whether they decode at all UndecodedSyntaxRow's.
    bool IsUncompressed() const;
    /// The row of (0002,0010), blanks trimmed; null without the element or for an unknown UID.
    const TransferSyntaxRow* FindTransferSyntaxRow() const;
    /// The transfer syntax puts the pixel data in fragments: a known encapsulated row in a
    /// little-endian data set, as every such syntax is. False without (0002,0010), for an
    /// unknown UID and in a big-endian data set, whose pixel data are native samples (unless
    /// their length is undefined).
    bool IsEncapsulatedSyntax() const;
    /// The row of a known encapsulated syntax whose pixel data no codec here decodes (video,
    /// high-throughput JPEG 2000, frames kept uncompressed in fragments); null for every other
    /// data set. Such a file's header reads; its frames are refused by the syntax's name.
    const TransferSyntaxRow* UndecodedSyntaxRow() const;

    bool IsRGB() const;
    bool IsCMYK() const;
    bool IsARGB() const;
    bool IsRGBA() const;
    bool IsYBRFull() const;
    bool IsYBRFull422() const;
    bool IsYBRPartial422() const;
    bool IsYBRICT() const;
    bool IsPaletteColor() const;
    bool IsMonochrome1() const;
    bool IsMonochrome2() const;

    bool m_bHasPreamble = false;
    bool m_bExplicitVR = true;
    bool m_bLittleEndian = true;
    bool m_bGroupLengths = true;

    /// Reading a data set: from here on AppendTag holds an element that sorts before the last
    /// one aside, merged at once into a stored or held element of its tag, instead of inserting
    /// it into the list; FindTag and StoredTagCount see the held elements. The outcome, once
    /// MergeLateTags has run, is the list that appending one by one gives, but a data set of n
    /// elements reads in O(n log n) whatever their order. Only AppendTag may change the list
    /// meanwhile, and the list must be in tag order when this is called.
    void HoldLateTags() { m_bHoldLate = true; }
    /// Puts the held elements into the list in tag order (a single merge); holding goes on while
    /// bKeepHolding. False when memory runs out: the held elements are then deleted.
    bool MergeLateTags(bool bKeepHolding = false);
    /// Elements in the list and held aside.
    std::size_t StoredTagCount() const { return size() + m_mapLate.size(); }

protected:
    /// Deletes every element, held ones too, and empties the list.
    void DeleteAllTags();
    /// Position of a new tag: after every smaller group, and after the smaller elements of
    /// its own group.
    std::size_t InsertionIndex(WORD wGroup, WORD wElement) const;
    /// A new element holding a copy of pTag (a CDicomTag7FE0 for Pixel Data of a data set
    /// that is not MPEG); null when memory runs out.
    CDicomTag* MakeCopy(const CDicomTag* pTag) const;
    /// InsertTagCopy giving the stored element: the one copied over, or the new copy; null for
    /// null and when memory runs out (the list is then unchanged).
    CDicomTag* StoreTagCopy(const CDicomTag* pTag);
    /// The row that says how the pixel data are coded: FindTransferSyntaxRow in a little-endian
    /// data set; null in a big-endian one, whose pixel data are native whatever its UID says.
    const TransferSyntaxRow* PixelSyntaxRow() const;

private:
    /// AppendTag of an element that sorts before the last one while elements are held aside.
    bool HoldLateTag(CDicomTag** ppTag);
    /// The first element of the list with the tag by binary search; the list is in tag order.
    CDicomTag* FindInOrder(WORD wGroup, WORD wElement) const;
    /// Whether the transfer syntax row has this family and lossiness.
    bool TransferSyntaxOf(CodecFamily family, bool bLossy) const;
    bool PhotometricIs(const char* pszText, bool& bPresent) const;
    void DeleteTagAtIndex(std::size_t index);

    bool m_bHoldLate = false;
    /// Held out-of-order elements whose tag the list lacks, by packed tag; owned.
    std::map<std::uint32_t, CDicomTag*> m_mapLate;
};
