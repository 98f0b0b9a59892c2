#pragma once
// A data set with where it came from and how it is encoded: file texts, encoding flags,
// the read buffer, the per-object mutex and the encoder quality; its encoded lengths and
// editing operations.
#include "dicom/CTagArray.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <mutex>

class CDicomTag;
class CDicomTag7FE0;

// Object kinds (m_nObjectKind); 0 is not classified.
constexpr std::int32_t DICOM_KIND_IMAGE = 1;
constexpr std::int32_t DICOM_KIND_WAVEFORM = 2;
constexpr std::int32_t DICOM_KIND_DIRECTORY = 3;
/// Files larger than an image block may be are not read (a probe reads their header and says so
/// by m_nFileSize).
constexpr std::int64_t kMaxDicomFileSize = std::int64_t{1} << 31;
/// What holding one element or item of a data set read whole takes beyond its value, on the
/// safe side of what the reader's nodes take (bench/batch/BatchMemory.cpp measures it).
constexpr std::uint64_t kMemoryPerNode = 256;

/// What holding a file's data set read whole takes: every byte of the file (values are held
/// once) and kMemoryPerNode for each of its nNodes elements and items. A probe gives both
/// (CDicomHeader::m_nFileSize, m_nNodeCount) before the file is read, so a small file of
/// millions of empty items is known to be large without reading it.
constexpr std::uint64_t DataSetMemory(std::int64_t nFileSize, std::uint64_t nNodes)
{
    return static_cast<std::uint64_t>(nFileSize > 0 ? nFileSize : 0) + kMemoryPerNode * nNodes;
}

/// Whether text is one of the VR codes the reader recognises (case-insensitive).
bool IsValidVRText(const QString& strText);

class CDicomHeader : public CTagArray
{
public:
    CDicomHeader();
    ~CDicomHeader() override;

    /// Empties the object: read buffer, elements, texts, counters, preamble, flags, pixel
    /// module (then its window and rescale defaults) and quality. Keeps m_bParsedImplicit
    /// and the mutex. Cannot fail.
    void Reset();
    /// Folder (up to and including the last '/'), file name and path; a bare name is taken
    /// as lying in the current folder. An empty path empties all three.
    void SetFilePath(QString strPath);
    /// m_bExplicitVR and m_bLittleEndian from (0002,0010); unchanged without it.
    void UpdateTransferSyntaxFlags();
    /// Makes sure nBytes from the read position are buffered, reading from pStream at the
    /// buffer's end (or afresh from the read position when it lies far from the buffered bytes).
    /// False without a buffer, past the end of the file, without a stream when
    /// more is needed, and when reading fails; a short read keeps what was read and lowers
    /// m_nFileSize to it, so the object stays whole for a caller that is mid-parse.
    bool EnsureBuffered(std::FILE* pStream, std::int64_t nBytes);

    // Encoded lengths in the current encoding.
    DWORD GetEncodedLength(CDicomTag* pTag);
    DWORD GetItemLength(CDicomTag* pTag);
    std::int64_t GetNestedEncodedLength(CDicomTag* pTag);
    std::int64_t GetNestedSequenceLength(CDicomTag* pTag);
    int GetLengthFieldSize(const CDicomTag* pTag) const;

    // Editing. False for null, an index out of range, an unsupported planar configuration,
    // and when memory runs out, in which case the data set is as it was.
    /// Stores a copy of pTag; the caller keeps its element.
    bool SetTag(const CDicomTag* pTag);
    /// Stores pTag itself; the data set owns it once the result is true.
    bool PutTag(CDicomTag* pTag);
    bool DeleteTagAt(std::size_t nIndex);
    /// The Pixel Padding Value (0028,0120); false, with *pnValue unchanged, when absent,
    /// empty or not readable.
    bool GetPixelPaddingValue(std::int32_t* pnValue) const;
    /// The Pixel Padding Range Limit (0028,0121), read as the padding value is.
    bool GetPixelPaddingRangeLimit(std::int32_t* pnValue) const;
    bool SetPlanarConfiguration(WORD wValue);
    /// Re-encodes the text values (SH, LO, ST, LT, PN, UT) from one character set to the
    /// other, items with their own character set left alone.
    void ReencodeTexts(const QString& strOldCharset, const QString& strNewCharset);
    void ReencodeItemTexts(CDicomTag* pSequence, const QString& strOldCharset, const QString& strNewCharset);
    /// Recomputes the defined length of a container and of every container holding it.
    void UpdateContainerLength(CDicomTag* pContainer);

    // ---- Reading Part 10 files and bare data sets ----
    /// Reads the whole file and records its path (also on failure). False, and the object
    /// reset, when the file cannot be opened or read whole, is larger than 2 GiB, or does
    /// not parse.
    bool ReadFile(const QString& strPath);
    /// ReadFile of a file the caller has opened as strPath (a regular file) and closes: the
    /// same read from the stream's start, without opening the file again.
    bool ReadOpenedFile(std::FILE* pStream, const QString& strPath);
    /// Resets, reads and parses the open file, frees the read buffer and derives the pixel
    /// module. Large values go from the file straight into their elements, so no value is held
    /// twice. False, and the object reset, on any failure.
    bool ReadStream(std::FILE* pStream);
    /// Parses the buffered file (m_pBuffer, m_nBuffered, m_nFileSize set after Reset) into
    /// the element list, reading more from pStream (null when all is buffered) as needed;
    /// retries the data set in the other VR encoding. Header-only mode keeps only groups up to
    /// 0028 and reads no value from the pixel data group on, only counting what follows. On
    /// false the list and flags are undefined: reset the object.
    bool Parse(std::FILE* pStream);
    /// Whether the file begins with "PAPYRUS", in any case.
    bool IsPapyrus(std::FILE* pStream);
    /// Byte-order probes of the tag at the read position; the position does not move.
    bool LooksLittleEndian(std::FILE* pStream);
    bool LooksBigEndian(std::FILE* pStream);
    /// Reads the group 0002 elements at the read position (explicit VR little endian) and
    /// leaves the position at the first tag of another group.
    bool ReadFileMetaGroup(std::FILE* pStream);
    /// Reads top-level elements from the read position until a stop rule ends the data set.
    bool ReadDataSet(std::FILE* pStream);
    bool ReadTagNumber(std::FILE* pStream, WORD* pwGroup, WORD* pwElement);
    bool ReadElement(std::FILE* pStream, CDicomTag* pTag);
    bool ReadElementValue(std::FILE* pStream, CDicomTag* pTag);
    bool ReadSequence(std::FILE* pStream, CDicomTag* pSequence);
    bool ReadItem(std::FILE* pStream, CDicomTag* pItem);
    bool PeekDelimiter(std::FILE* pStream, WORD wElement);
    bool ReadItemTag(std::FILE* pStream, WORD* pwGroup, WORD* pwElement);
    bool ReadItemDelimiter(std::FILE* pStream);
    bool ReadOffsetTable(std::FILE* pStream, CDicomTag* pPixelData);
    bool ReadFragments(std::FILE* pStream, CDicomTag* pPixelData);
    /// Sets m_nObjectKind from m_strFileName and the top-level elements; nothing else.
    void ClassifyObject();
    /// Reads only the header of a regular file (the first 4096 bytes, more only as far as the
    /// header needs), never the pixel data: the elements of groups up to 0028, wherever they
    /// stand before the pixel data, as a whole read would sort them; later groups are passed
    /// over and not kept. True when it parses as a data set of at least 6 elements (as a whole
    /// read would parse it): the object then holds those elements, its
    /// object kind (classified without looking at the file name), its pixel module, its frame
    /// count (Number of Frames, else 1 with a Photometric Interpretation, else 0) and, in
    /// m_nNodeCount, the elements and items of the whole data set, the pixel data and what
    /// follows it included (what follows it never refuses the file). On false the object is
    /// reset. The path is recorded whenever the file could be opened.
    bool ProbeFile(const QString& strPath);
    /// ProbeFile of a file the caller has opened as strPath (a regular file) and closes, from
    /// the stream's start; a whole read can then take the same stream.
    bool ProbeOpenedFile(std::FILE* pStream, const QString& strPath);
    // ---- end of reading ----

    // ---- Writing Part 10 files and bare data sets ----
    /// Writes the data set to pStream (open for writing, at its start): preamble and "DICM"
    /// when m_bHasPreamble, groups 0000-0001, the file meta group (explicit VR little endian),
    /// then the rest in the encoding (0002,0010) names. First moves value lengths between
    /// the two length fields when that encoding differs from the one read, and recomputes
    /// sequence and group lengths. A value too long for a 16-bit length field goes out as UN
    /// (OW for US and SS) with a 32-bit length. False at the first failed write, for a
    /// length without value bytes, and when memory runs out; the data set is then as it was
    /// apart from the length placement. The bytes written so far stay in the stream.
    bool WriteStream(std::FILE* pStream);
    /// Stores the seven elements of the file meta group of a new data set and its group
    /// length; null texts give empty values. False, and nothing changed, when memory runs out.
    bool BuildFileMetaGroup(const char* pszTransferSyntax, const char* pszSOPClassUID, const char* pszSOPInstanceUID);
    /// Puts the system's own Implementation Class UID (0002,0012) and Implementation Version
    /// Name (0002,0013) in the file meta group, whatever the file read held, and updates the
    /// group length. False, and nothing changed, when memory runs out.
    bool SetImplementationIdentity();
    /// Length placement for explicit or implicit VR, recursively, then sequence lengths and
    /// the group lengths of the groups in list. A length above 0xFFFF is never cut.
    void ConvertLengthsToExplicit(std::vector<CDicomTag*>& list);
    void ConvertLengthsToImplicit(std::vector<CDicomTag*>& list);
    // ---- end of writing ----

    bool m_bParsedImplicit = false;
    QString m_strFileName;
    QString m_strFolder;
    QString m_strPath;
    BYTE* m_pBuffer = nullptr; ///< C heap; exists only while a file is read
    std::int64_t m_nFileSize = 0;
    /// File offset just past the buffered bytes, which start at m_nBufferStart: 0 at first; later
    /// further on, once the read has passed over values (a header-only read), read large ones
    /// straight from the file, or left more than a MiB behind it.
    std::int64_t m_nBuffered = 0;
    std::int64_t m_nBufferStart = 0;
    std::int64_t m_nPosition = 0;
    std::int32_t m_nObjectKind = 0;
    BYTE m_abPreamble[128] = {};
    char m_szMagic[5] = {};
    bool m_bHeaderOnly = false;
    /// Elements and items the last parse met, nested ones included, whether kept or (by a
    /// header-only read) passed over: what holding the data set read whole costs beyond its
    /// values. A header-only read counts what follows the pixel data too, as a whole read
    /// would meet it.
    std::uint64_t m_nNodeCount = 0;
    BYTE m_nQuality = 96;
    /// Bytes the reader leaves free in front of a lone native frame (CDicomTag7FE0::
    /// m_nFrameLead), so that a layer above can put its own header there without moving it.
    std::size_t m_nLoneFrameLead = 0;
    /// The same room in front of every native frame's block when the pixel data hold more than
    /// one frame; 0 unless a layer above asks for it.
    std::size_t m_nEveryFrameLead = 0;
    /// Set before a read by a layer that reads the frames itself as it needs them
    /// (ReadDeferredFrame): native little-endian 16-bit single-sample frames of a file of many
    /// are then left unread, their entries empty with their sizes, the file kept open.
    bool m_bDeferNativeFrames = false;
    /// Whether the last read left its native frames unread (m_bDeferNativeFrames).
    bool HasDeferredFrames() const { return m_nDeferredFd >= 0; }
    /// Reads frame nIndex of frames left unread into pOut (its entry's size of bytes), from the
    /// file that was read; safe for different frames at once. False when it cannot.
    bool ReadDeferredFrame(std::size_t nIndex, BYTE* pOut) const;
    /// After a whole read of native pixel data that hold more whole frames than were counted
    /// before them (and no Number of Frames after them says exactly that many): the frames
    /// they hold and the frames counted, which are all the data set holds; a program that
    /// would write the image again refuses it, since the other frames would be lost. Both 0
    /// otherwise; set by every whole read.
    std::uint32_t m_nUncountedFrames = 0;
    std::uint32_t m_nCountedFrames = 0;
    /// After a read or probe that failed because the file meta group names a transfer syntax
    /// whose data set the reader does not read (a deflated one): that syntax's row, kept
    /// through the reset that follows, so that the programs refuse the file by its coding
    /// rather than as no DICOM file. Null otherwise; every read sets it afresh.
    const TransferSyntaxRow* m_pRefusedSyntax = nullptr;
    /// Guards the default window values, which parallel frame decoders set; re-entrant
    /// for its owner.
    std::recursive_mutex m_hMutex;

private:
    int m_nDeferredFd = -1;                  ///< the file whose frames were left unread
    std::int64_t m_nDeferredOffset = 0;      ///< where its first frame begins
    std::uint64_t m_nDeferredFrameBytes = 0; ///< bytes of each of its frames
    std::size_t m_nDeferredFrames = 0;

    /// The frame count a second pass of a whole read takes at the pixel data, from a Number of
    /// Frames after them that agrees with their length; 0 on a first pass.
    std::uint32_t m_nAgreedFrames = 0;
    /// One pass of ReadStream.
    bool ReadStreamPass(std::FILE* pStream);
    /// After a pass: the whole frames the native pixel data hold when that is more than were
    /// counted before them; 0 otherwise.
    std::uint32_t WholeFramesBeyondCount(std::uint32_t nCounted) const;
    /// A padding element's value: US read unsigned (signed for a CT of signed pixels), SS
    /// signed, other VRs by their length (2 bytes unsigned, or 4 bytes).
    bool GetPaddingElement(DicomTagKey key, std::int32_t* pnValue) const;
    /// The buffered byte at the read position.
    const BYTE* BufferAt() const { return m_pBuffer + (m_nPosition - m_nBufferStart); }
    /// Header-only reading of a value above kProbeValueCap at the read position, without
    /// the read buffer: a value the probe uses becomes the element's value (one copy), any
    /// other is passed over and the element keeps its lengths without bytes. The position
    /// does not move. False when the file cannot be read or memory runs out.
    bool ReadLargeValueHeaderOnly(std::FILE* pStream, CDicomTag* pTag);
    /// Whether the value of pTag (nLength bytes at the read position) is read from the file
    /// straight into its own blocks rather than through the read buffer: a large value not
    /// buffered yet, and native top-level Pixel Data that ends the file. So no value's bytes
    /// are held twice.
    bool ReadsValueFromFile(std::FILE* pStream, const CDicomTag* pTag, DWORD nLength) const;
    /// Makes the value at the read position ready for ReadElementValue: buffered, or, for a
    /// value read from the file, checked to lie within it. Nothing is allocated for a value
    /// that runs past the end of the file.
    bool PrepareValue(std::FILE* pStream, const CDicomTag* pTag, DWORD nLength);
    /// Header-only reading of a top-level element whose tag (wGroup, wElement) was just read:
    /// its header, then its value passed over unread (a sequence of undefined length read to
    /// its end and dropped). 0 to read on, 1 when the file ends there, -1 when the element is
    /// damaged or memory runs out.
    int PassOverElement(std::FILE* pStream, WORD wGroup, WORD wElement);
    /// Header-only reading of the rest of the data set from the top-level element of the pixel
    /// data group whose tag (wGroup, wElement) was just read: every element and item a whole
    /// read would hold is counted in m_nNodeCount and none is kept or read; Pixel Data is passed
    /// over by its length, its offset table and fragments by theirs (bStopAfterFragments: the
    /// data set ends after encapsulated Pixel Data, as one vendor's are read). Stops where a
    /// whole read would end the data set, at the end of the file, and at the first damage,
    /// never reading past the file.
    void PassOverTail(std::FILE* pStream, WORD wGroup, WORD wElement, bool bStopAfterFragments);
    void SetWindowAndRescaleDefaults();
    bool ReencodeValue(CDicomTag* pTag, const QString& strOldCharset, const QString& strNewCharset);
    void AfterChange(WORD wGroup, WORD wElement, const QString& strOldCharset);
    // Reading: nesting depth of sequences, bounded so hostile input cannot exhaust the stack.
    int m_nReadDepth = 0;
    bool ParseAttempt(std::FILE* pStream, std::int64_t nPosition, std::size_t nElements);
    // The bodies of ReadFileMetaGroup and ReadDataSet, run while late elements are held aside.
    bool ReadFileMetaElements(std::FILE* pStream);
    bool ReadDataSetElements(std::FILE* pStream);
    // Writing: each false when fewer bytes than asked were written.
    bool WriteFileMetaGroup(std::FILE* pStream);
    bool WriteElement(std::FILE* pStream, CDicomTag* pTag);
    bool WriteSequence(std::FILE* pStream, CDicomTag* pTag);
    bool WriteEncapsulatedPixelData(std::FILE* pStream, CDicomTag* pTag);
    bool WriteNativePixelData(std::FILE* pStream, CDicomTag7FE0* pPixels);
    bool WriteValue(std::FILE* pStream, CDicomTag* pTag);
    bool WriteTagNumber(std::FILE* pStream, const CDicomTag* pTag);
    bool WriteVR(std::FILE* pStream, CDicomTag* pTag);
    bool WriteVRAndLength(std::FILE* pStream, CDicomTag* pTag, DWORD nLength);
    bool WriteSequenceDelimiter(std::FILE* pStream);
    bool IsSequenceLike(CDicomTag* pTag);
    void ConvertLengthPlacement(std::vector<CDicomTag*>& list, bool bToExplicit);
    void UpdateGroupLengthsOf(const std::vector<CDicomTag*>& list);
};
