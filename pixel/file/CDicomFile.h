#pragma once
// A DICOM file in memory: the data set with its pixel module (CDicomHeader) and one decoded
// image per frame. Opening decodes the frames, saving writes the data set back; new Secondary
// Capture data sets are built around images.
//
// The life of a frame, opening a file:
//  1. CDicomHeader reads the data set. Native pixel data become one malloc block per frame
//     (CDicomTag7FE0::m_arrFrames), sized by the pixel module's FrameGeometry; a lone frame's
//     block keeps room for an image header in front. Encapsulated data stay fragment items.
//  2. DecodePixelData picks the way by the compression name: native frames go straight to
//     step 4; for a codec family the row of kCodecs (CDicomFile_Codecs.cpp) groups the
//     fragments into frames (EncapsulatedFrames) and decodes each into a native block of
//     CodecGeometry(), replacing the frame list.
//  3. Frames decode in parallel; a frame that fails stays a null entry in its place.
//  4. BuildFrames turns each native frame into an MCImage (CDicomFile_Decode.cpp with the
//     sample preparation of CDicomFile_Prepare.cpp): 8-bit and colour frames through
//     PrepareFramePixels, gray samples unpacked into the image block (a lone 16-bit frame's
//     block simply becomes the image's), 32-bit gray as ints. Each frame keeps its own range;
//     the data set's default window follows once all are built.
//  5. The pixel shape is corrected by resampling, and the Pixel Data element is dropped once
//     every frame is an image.
// Saving runs the other way: EncodePixelData converts the images to the layout the family's
// encoder states (EncodedLayout), writes those elements once, and codes the frames into items.
#include "dicom/CDicomHeader.h"
#include "dicom/CPixelModule.h"
#include "dicom/TransferSyntax.h"
#include "pixel/codec/CodedImage.h"
#include "pixel/codec/EncapsulatedFrames.h"
#include "platform/FilePath.h"
#include "platform/WinTypes.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class CDicomTag7FE0;
class MCImage;
struct SamplePadding;

class CDicomFile : public CDicomHeader
{
public:
    /// An empty file object; it owns the frames it will hold and drops the Pixel Data element
    /// once every frame is decoded.
    CDicomFile();
    /// The data set of pSource (not null) without group 7FE0 (an MPEG data set keeps it), with
    /// the same encoding flags and window, and no frames: ready for new pixel data and SaveAs.
    /// When memory runs out on the way the copy lacks elements or values and IsComplete says
    /// so.
    explicit CDicomFile(const CDicomFile* pSource);
    /// A new Secondary Capture data set around arrFrames (every entry a valid image). The
    /// images become the object's; further images are converted and fitted to the first one's
    /// depth and size. nImageType 3 makes RGB, 4 ARGB (the images converted to RGB), 2 16-bit
    /// gray, anything else 8-bit gray; gray keeps the first image's sign and MONOCHROME1 flag.
    /// A frame time above 0 is written as Frame Time. IsComplete says whether every element
    /// could be stored.
    CDicomFile(const QString& strPath, const char* pszTransferSyntax, const char* pszSOPInstanceUID,
               const char* pszStudyInstanceUID, const char* pszSeriesInstanceUID, int nColumns, int nRows,
               int nImageType, double dFrameTime, std::vector<MCImage*>& arrFrames);
    ~CDicomFile() override;
    CDicomFile(const CDicomFile&) = delete;
    CDicomFile& operator=(const CDicomFile&) = delete;

    /// What the copy constructor makes of source, made by taking source's elements over
    /// instead of copying them, so that no value is held twice: for a caller that lets source
    /// go anyway. source is closed afterwards (its frames are gone with it). Null when memory
    /// runs out before anything is taken; source is then as it was.
    static std::unique_ptr<CDicomFile> TakeDataSet(CDicomFile& source);
    /// What the copy constructor makes of source, but with the elements that saving a derived
    /// image leaves alone (all but groups 0002, 0008, 0020, 0028 and 7FE0) lent by source
    /// instead of copied: their values and items are moved into the copy, and moved back when
    /// the copy is closed or goes, so that a file's values are never held twice while it is
    /// saved. source keeps its place but must not be read or changed until then. Null when
    /// memory runs out before anything is lent.
    static std::unique_ptr<CDicomFile> LendDataSet(CDicomFile& source);

    /// False when a constructor could not give the data set every element and value it was to
    /// hold because memory ran out. Such a data set must not be written or sent: SaveAs refuses
    /// it. True again after Close.
    bool IsComplete() const { return m_bComplete; }
    /// Frees the frames (when owned) and empties the data set. May be repeated.
    void Close();
    /// Reads the file; with bDecodeAll every frame is decoded now, else on its first GetFrame.
    /// False, with the object empty, when the file cannot be read or its pixel data are refused.
    /// pOpened, when set, is the file already opened as strPath (ReadOpenedFile): read from its
    /// start instead of opening the file again.
    bool Open(const QString& strPath, bool bDecodeAll, std::FILE* pOpened = nullptr);
    /// Writes the data set to strPath through a temporary file beside the target that replaces
    /// it only once it is completely written (WriteFileReplacing). A symbolic link at strPath is
    /// replaced by the new file, as deleting and creating the file would; with
    /// LinkAtPath::WriteThrough the file it leads to is replaced instead. A replaced file keeps its
    /// owner, group and permission bits; a new file gets 0666 less the umask; a read-only file is
    /// refused, and one with other links or in a folder the user cannot write is written in
    /// place. The file meta group names this system as the implementation. False, with the old
    /// file and the data set as they were, on any failure (pError, when given, says why), for a
    /// deflated transfer syntax, for native pixel data under a compressed transfer syntax no
    /// encoder here writes, and for a data set that is not complete (ENOMEM).
    bool SaveAs(const QString& strPath, LinkAtPath link = LinkAtPath::Replace, WriteError* pError = nullptr);
    /// The same for a target that may be a name in a folder descriptor, or a path whose link is
    /// followed only to the file the user opened (WriteTarget).
    bool SaveAs(const WriteTarget& target, WriteError* pError = nullptr);
    /// SaveAs for a data set whose native pixel data are written apart from the other
    /// elements: Pixel Data is its last element and holds no frames; its length is written as
    /// nPixelBytes (padded to even), and pfnPixels writes those bytes into the file (the
    /// descriptor it gets) from the offset it gets on, with pwrite, in any order, from several
    /// threads if it likes. The pad byte follows. The write goes through a temporary file like
    /// SaveAs: nothing is left under the target's name unless every byte is written. A file
    /// that SaveAs would write in place, and pixel data the data set's encoding would not
    /// write as they stand (byte-swapped), are not written: false with *pbNotStreamed set,
    /// the old file as it was, and pfnPixels never called.
    bool SaveWithPixelsApart(const WriteTarget& target, std::uint64_t nPixelBytes,
                             const std::function<bool(int nFile, std::uint64_t nOffset)>& pfnPixels, WriteError* pError,
                             bool* pbNotStreamed);
    /// The bytes image is written as in this data set's native pixel data, as EncodePixelData
    /// lays out each of its frames (the same conversions, depth and size); nBytes is their
    /// count. pBytes points into the image itself where it holds them as they stand, else
    /// into buffer, grown as needed and kept by the caller from frame to frame. Changes
    /// nothing of the data set: images of several threads may be laid out at once. False when
    /// the image cannot be laid out or the data set has no native layout.
    bool LayOutNativeFrame(const MCImage& image, std::vector<BYTE>& buffer, const BYTE*& pBytes, std::uint64_t& nBytes);
    /// The image of frame nIndex, decoded on first access; null for an index not below the
    /// frame count and for a frame that cannot be decoded. The file keeps the image.
    MCImage* GetFrame(UINT nIndex);
    /// Why frame nIndex did not decode, when its codec said: the image its stream codes is not
    /// the frame the data set describes. Empty for a frame that decoded or failed otherwise.
    QString FrameRefusal(UINT nIndex) const
    {
        return nIndex < m_arrFrameRefusals.size() ? m_arrFrameRefusals[nIndex] : QString();
    }
    /// Why no frame of this data set is read for how its pixels are laid out, empty when they
    /// are: the number of samples a pixel (one, three or four are read; none said is one),
    /// naming the count, or palette colour without a whole red, green and blue lookup table.
    QString PixelLayoutRefusal() const;
    /// The values of this data set's nBits-bit gray samples (16 or 32) that are pixel padding:
    /// the Pixel Padding Value, or every value from it to the Pixel Padding Range Limit when
    /// the data set has one, taken as samples of the pixel representation (16-bit samples:
    /// the values' low 16 bits). Empty without a padding value.
    SamplePadding GetPixelPadding(int nBits) const;
    /// Stores the 27 empty elements of a new data set; false at the first that cannot be stored.
    bool InsertNewDatasetElements();

    /// Decodes every frame into m_arrFrames (null entries for frames that fail). False only when
    /// bits stored exceed bits allocated, with nothing changed.
    bool DecodePixelData();
    /// Decodes one missing frame into its entry; true when the entry then holds an image. A
    /// frame that failed once (here or in DecodePixelData) fails at once from then on.
    bool DecodeFrame(UINT nIndex);

    // Frame sample preparation; each result is a new malloc block the caller frees. nLength is
    // the number of bytes at pFrame: a frame too short for what the pixel module describes
    // gives null, never a read past its end.
    /// 8 bits allocated: gray bytes, R,G,B triples or four-byte pixels (YBR, ARGB and CMYK
    /// converted, planes interleaved); 32 bits allocated: four bytes a pixel copied.
    BYTE* PrepareFramePixels(const BYTE* pFrame, std::uint64_t nLength, UINT* pnSize) const;
    /// 8, 12 (packed) or 16 bits allocated: one 16-bit sample a pixel.
    BYTE* PrepareFrameSamples16(const BYTE* pFrame, std::uint64_t nLength, UINT* pnSize) const;
    /// A copy of native frame nIndex of 32 bits allocated data.
    BYTE* CopyFrame32(UINT nIndex, UINT* pnSize) const;

    /// Range of 16-bit samples, the pixel padding (when the data set has one) skipped.
    void GetPixelRange16(const void* pSamples, UINT nBytes, int* pnMax, int* pnMin, BYTE* pbSigned) const;
    /// Range of 32-bit samples, the pixel padding skipped; without padding the samples are first
    /// clamped in place to the smallest and largest pixel value elements.
    void GetPixelRange32(int* pSamples, UINT nBytes, int* pnMax, int* pnMin, BYTE* pbSigned) const;
    bool GetSmallestPixelValue(int* pnValue) const;
    bool GetLargestPixelValue(int* pnValue) const;
    /// Sets m_nWindowCenter and m_nWindowWidth from the range or the window elements, under
    /// m_hMutex.
    void SetDefaultWindow(int nMax, int nMin);
    /// The window SetDefaultWindow would set, leaving the data set as it is.
    void DefaultWindow(int nMax, int nMin, int* pnCenter, int* pnWidth);

    // ---- Encoding pixel data ----
    /// Encodes arrFrames (one entry per frame; a null entry takes the file object's own frame)
    /// for the data set's transfer syntax into a new Pixel Data element and stores it in place
    /// of the old one. Uncompressed targets first get (0028,0004) rewritten from the samples
    /// per pixel. Every frame is converted to the depth the data set holds and resampled to its
    /// rows and columns on a private copy; the caller's images are not changed. False for an
    /// empty list (nothing changed), for a frame that cannot be had or encoded, and for a
    /// target whose encoder is missing; the old Pixel Data then stays, though a photometric
    /// rewrite already made is not undone.
    bool EncodePixelData(std::vector<MCImage*>& arrFrames);
    /// The uncompressed encoders: one frame buffer per frame appended to pPixelData; false at
    /// the first frame that cannot be had or laid out (the buffers appended stay with
    /// pPixelData, which the caller drops).
    bool EncodeNativeRGB(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData);
    bool EncodeNativeARGB(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData);
    bool EncodeNativeMonochrome(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData);
    bool EncodeNativePalette(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData);
    /// Adds the red, green and blue palette descriptors and tables from the palette of pImage
    /// (8-bit, or paletted 16-bit) to a palette-colour data set without (0028,1201); true at
    /// once when the tables exist. Never writes more entries than the image's palette holds.
    bool WritePaletteLut(const MCImage* pImage);
    /// Writes (0028,0008) and m_nFrames.
    void SetNumberOfFrames(UINT nFrames);

    // ---- RLE Lossless ----
    /// Decodes every frame item (grouped by GroupFrameFragments, every item beginning a frame)
    /// into a native frame appended to the Pixel Data element's frame list (its earlier frames
    /// are dropped first); a frame that cannot be decoded, or an empty item, is a null entry at
    /// its own index; m_nFrames becomes the number of frames the items hold. False without
    /// frame size, Pixel Data or frame items.
    bool DecodeRleFrames();
    /// Frame nIndex as a new zero-filled, then decoded, malloc block of *pnSize bytes (set
    /// also on failure); the caller frees it. False, and no block, when it cannot be decoded.
    bool DecodeRleFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize);
    /// A new encapsulated Pixel Data element (the caller owns it) holding arrFrames as RLE
    /// frames with a Basic Offset Table. Colour data sets become planar RGB;
    /// palette data sets get their tables when they lack them. Null for layouts RLE cannot
    /// hold here (samples per pixel other than 1 and 3, depths other than 8 and 16 bits, colour
    /// above 8 bits) and for a frame that cannot be had or encoded.
    CDicomTag7FE0* EncodeRle(std::vector<MCImage*>& arrFrames);

    // ---- JPEG (lossy and lossless processes) ----
    /// Decodes the frames of the JPEG fragments (grouped by GroupFrameFragments) into native
    /// frames appended to the Pixel Data element's frame list (its earlier frames are dropped
    /// first). A frame that does not decode, or whose stream's sides or components differ from
    /// the data set, is a null entry at its own index; m_nFrames becomes the number of frames
    /// the fragments hold. False without frame size, Pixel Data or fragment items.
    bool DecodeJpegFragments();
    /// Frame nIndex as a new malloc block of *pnSize bytes (set also on failure); the caller
    /// frees it. False, and no block, when it cannot be decoded.
    bool DecodeJpegFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize);
    /// A new encapsulated Pixel Data element (the caller owns it) holding arrFrames as JPEG
    /// frames with a Basic Offset Table; nQuality 0 codes lossless. The data set is first made
    /// to describe what is coded (also when null is returned): more than 12 bits stored become
    /// lossless 16-bit with its transfer syntax, colour three 8-bit samples, interleaved, RGB
    /// when lossless and YBR_FULL_422 when lossy. Null for a frame that cannot be had or coded,
    /// among them depths the coder has no build for (9 or 11 bits stored).
    CDicomTag7FE0* EncodeJpeg(std::vector<MCImage*>& arrFrames, BYTE nQuality);

    // ---- JPEG-LS and JPEG 2000 ----
    // The fragments are grouped into frames first (Basic Offset Table, one frame, one fragment
    // a frame, or stream starts). A frame decodes only when the stream holds exactly the frame
    // the pixel module describes (8- or 16-bit samples; colour as 8-bit RGB).
    /// Decodes every frame into a native frame (samples interleaved) appended to the Pixel
    /// Data element's frame list, its earlier frames dropped first; a frame that does not
    /// decode is a null entry at its own index; m_nFrames becomes the number of frames the
    /// fragments hold. False without frame size, Pixel Data or fragment items.
    bool DecodeJpegLsFragments();
    bool DecodeJpeg2000Fragments();
    /// Frame nIndex as a new malloc block of *pnSize bytes (set also on failure) that the
    /// caller frees. False, and no block, when it cannot be decoded.
    bool DecodeJpegLsFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize);
    bool DecodeJpeg2000Fragment(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize);
    /// A new encapsulated Pixel Data element (the caller owns it) holding arrFrames as
    /// lossless JPEG-LS frames with a Basic Offset Table. The data set is first made to say
    /// what is coded: colour as 8-bit RGB, gray in 8 or 16 bits; for 10 bits stored nQuality 0
    /// gives 16 bits stored, else 12. Null, those changes kept, for layouts the coder cannot
    /// hold and for a frame that cannot be had or encoded.
    CDicomTag7FE0* EncodeJpegLs(std::vector<MCImage*>& arrFrames, BYTE nQuality);
    /// The same as J2K codestreams: nQuality 100 and above codes without rate, below it at the
    /// compression ratio 100 - nQuality. The lossless syntax uses the reversible wavelet and
    /// colour transform (YBR_RCT), the lossy one the irreversible ones (YBR_ICT). Gray stays
    /// one component in 8 or 16 bits.
    CDicomTag7FE0* EncodeJpeg2000(std::vector<MCImage*>& arrFrames, BYTE nQuality);

    /// After a lossy encoding into pixels: Lossy Image Compression "01", the ratio of native
    /// to coded bytes and the method, each appended to the values of earlier lossy steps.
    void NoteLossyCompression(const CDicomTag7FE0& pixels);
    /// Whether (0002,0010) holds pszUID (blanks and a trailing NUL ignored).
    bool TransferSyntaxIs(const char* pszUID) const;
    /// Whether the encoders and the writer produce what the data set's transfer syntax names:
    /// true without (0002,0010); false for a deflated data set and for the compressed syntaxes
    /// no encoder here writes (retired JPEG processes, MPEG, and any unknown UID).
    bool CanWriteTransferSyntax() const;
    /// True when native pixel data lack a frame an image took over (m_bAdoptNativeFrames) or
    /// the reader left unread (m_bDeferNativeFrames): the element as it stands would be written
    /// short or with a wrong frame, so only encoding the images writes it.
    bool NativeFramesTaken() const;

    // ---- The codec families (CDicomFile_Codecs.cpp) ----
    /// The families of encapsulated pixel data this file decodes and encodes.
    using CodecFamily = ::CodecFamily;
    /// How an image is converted and laid out in a frame buffer.
    enum class FrameKind { RGB, ARGB, Monochrome, Palette, YBRFull };
    /// What an encoder writes, worked out from the data set before anything changes; the
    /// pixel-module elements it names are then written in one step. A negative number or a
    /// null text leaves that element as it is.
    struct EncodedLayout
    {
        int nSamplesPerPixel = -1;
        int nBitsAllocated = -1;
        int nBitsStored = -1;
        int nHighBit = -1;
        int nPlanar = -1;
        const char* pszPhotometric = nullptr;
        const char* pszTransferSyntax = nullptr;
        std::int64_t nFrames = -1; ///< a new Number of Frames
        UINT nCount = 0;           ///< frames to code
        FrameKind kind = FrameKind::Monochrome;
        int nImageBits = 0; ///< the converted image depth the coder reads; 0 any
        int nCodecBits = 0; ///< the family's sample precision or depth
        int nQuality = 0;
        bool bSigned = false;
        bool bReversible = false;
        bool bOW = false;            ///< the Pixel Data element is OW
        bool bPaletteTables = false; ///< palette tables follow from the first frame
        bool bCodable = false;       ///< false: the data set changes, nothing is coded
    };
    /// One codec family as free functions of one shape. decode fills pFrame (zero-filled,
    /// geometry.nFrameBytes bytes) from one frame's stream, bLoneFrame telling it the data set
    /// has no other frame; layout states what the encoder writes for nImages images, false
    /// when it writes nothing; encode codes one native frame of nBytes into a new malloc block.
    /// A decoder that refuses a stream from its header, as coding another image, fills pCoded.
    struct CodecEntry
    {
        CodecFamily family;
        int nLosslessQuality;        ///< the quality the lossless syntax passes to encode
        FrameStartTest isFrameStart; ///< null: every fragment item begins a frame
        bool (*decode)(std::span<const BYTE> stream, const FrameGeometry& geometry, bool bLoneFrame, BYTE* pFrame,
                       CodedImage* pCoded);
        bool (*layout)(const CDicomFile& file, std::size_t nImages, int nQuality, EncodedLayout* pLayout);
        bool (*encode)(const BYTE* pNative, std::size_t nBytes, const FrameGeometry& geometry,
                       const EncodedLayout& layout, BYTE** ppStream, std::size_t* pnLength);
    };
    using EncodeTarget = CodecEntry;
    static const CodecEntry kCodecs[];
    /// The table row of a family; null for CodecFamily::None.
    static const CodecEntry* FindCodec(CodecFamily family);
    /// The family the data set's compression name decodes with (by the transfer-syntax rows).
    CodecFamily DecodingFamily() const;
    /// The family the data set's transfer-syntax row encodes with, and whether it is lossy.
    CodecFamily EncodingFamily(bool* pbLossy = nullptr) const;
    /// The row of EncodingFamily; null for an uncompressed data set.
    const EncodeTarget* FindEncodeTarget() const;
    /// The quality the data set's syntax passes to the target's encoder.
    int QualityFor(const EncodeTarget& target) const;
    /// The frame every decoder fills: the native frame, with room for three samples where a
    /// lone sample is not gray.
    FrameGeometry CodecGeometry() const;

    std::vector<MCImage*> m_arrFrames;       ///< one entry per frame; null until decoded
    std::vector<BYTE> m_arrFrameFailed;      ///< 1 for a frame that did not decode: never tried again
    std::vector<QString> m_arrFrameRefusals; ///< FrameRefusal by frame; shorter when none was said
    bool m_bOwnsFrames = true;               ///< Close deletes the images
    bool m_bDropPixelData = true;            ///< drop Pixel Data once every frame exists
    /// Set by a caller that hands its frames over to the encoder: a 16-bit gray frame laid out
    /// as it stands becomes the native pixel data's frame in its own block (its samples moved
    /// to the block's start), so no new block is taken for it and a file's frames are not held
    /// twice at once. The frame's image is left without samples.
    bool m_bLetEncodedFramesGo = false;
    /// Set before Open by a caller that never writes the data set's own native samples again
    /// (it encodes the images it makes): a native 16-bit gray frame that GetFrame builds takes
    /// the frame's block as the image's, with no copy, and the pixel data's entry for it is
    /// then empty (its size 0). The other frames stay as they are.
    bool m_bAdoptNativeFrames = false;
    /// Frame images built since Open, by every path (counted atomically: frames build in
    /// parallel); what a caller compares with the frames it has let go.
    std::uint32_t m_nFramesBuilt = 0;

    /// For a caller that builds the frames itself, several at once, each as it needs it
    /// (DecodeFrameAlone): m_arrFrames has an empty entry for each frame counted; encapsulated
    /// fragments are grouped into frames once, and m_nFrames becomes the number of frames they
    /// hold. False, with no frame to decode, when no codec here reads the data set's syntax or
    /// its fragments make no frame.
    bool PrepareFrameDecoding();
    /// Decodes frame nIndex into m_arrFrames[nIndex] (FrameRefusal says why it failed where a
    /// codec said), touching nothing a call for another frame touches, so that frames decode
    /// in parallel; with bSetWindow the data set's window then follows this frame, as decoding
    /// every frame leaves it following the last one. False when it does not decode.
    bool DecodeFrameAlone(UINT nIndex, bool bSetWindow);

private:
    enum class Builder { Byte, Frame16, Mono32 };
    /// The frames PrepareFrameDecoding grouped (views into the pixel data) and their codec.
    std::vector<FrameFragments> m_arrFrameGroups;
    const CodecEntry* m_pFrameCodec = nullptr;
    /// Grouped frame nIndex as a new malloc block of the codec geometry's bytes; null when it
    /// does not decode, *pRefusal then saying why where the codec said.
    BYTE* DecodeGroupedFrame(UINT nIndex, QString* pRefusal) const;
    /// Reads native frame nIndex, left unread by the reader (m_bDeferNativeFrames), into its
    /// own block in the pixel data's entry; true when the entry then holds the frame.
    bool ReadDeferredFrameBlock(UINT nIndex);

    /// The parts of a derived data set besides its elements, taken from source: the file texts
    /// and object kind first, the pixel module, encoding flags and window once the elements
    /// are in.
    void BeginDerivedFrom(const CDicomFile& source);
    void EndDerivedFrom(const CDicomFile& source);
    /// Whether an element of source belongs in the data set derived from it.
    static bool KeptInDerived(const CDicomTag* pTag, bool bKeepPixelGroup);

    bool m_bComplete = true; ///< every element the constructor was to store is there
    /// Elements lent by another data set (LendDataSet): its element, and this one's that holds
    /// the content until it goes back.
    std::vector<std::pair<CDicomTag*, CDicomTag*>> m_arrLent;
    void ReturnLentElements();

    int TargetBitDepth() const;
    Builder ChooseBuilder(int nTargetBits) const;
    bool IsColorData() const;
    /// Signed 8-bit gray samples: decoded to a signed 16-bit frame and written back as bytes.
    bool IsSigned8Gray() const;
    bool PixelCount(std::uint64_t* pnPixels) const;
    CDicomTag7FE0* FindPixelData() const;
    bool NativeFrame(UINT nIndex, const BYTE** ppFrame, std::uint64_t* pnLength) const;

    /// The sample range a frame's image was built with, for the data set's default window.
    struct FrameRange
    {
        bool bSet = false;
        int nMax = 0;
        int nMin = 0;
    };
    /// Builds every frame; the data set's window is set once after, from the last frame built
    /// in frame order. A lone frame may take its native block as the image's (bMayAdopt).
    void BuildFrames(Builder builder, int nTargetBits);
    void BuildFrame(Builder builder, UINT nIndex, int nTargetBits, FrameRange* pRange, bool bMayAdopt);
    void BuildFromBytes(Builder builder, UINT nIndex, const BYTE* pFrame, std::uint64_t nLength, int nTargetBits,
                        FrameRange* pRange, bool bMayAdopt);
    void BuildByteImage(UINT nIndex, const BYTE* pFrame, std::uint64_t nLength, int nTargetBits, FrameRange* pRange);
    void BuildImage16(UINT nIndex, const BYTE* pFrame, std::uint64_t nLength, FrameRange* pRange, bool bMayAdopt);
    void BuildMono32Image(UINT nIndex, const BYTE* pFrame, std::uint64_t nLength, FrameRange* pRange);
    /// Records a frame's range in *pRange and gives the window an image of it shows.
    void NoteFrameRange(FrameRange* pRange, int nMax, int nMin, int* pnCenter, int* pnWidth);
    void DecodeCompressedFrame(CodecFamily family, UINT nIndex, int nTargetBits);
    void StoreFrame(UINT nIndex, MCImage* pImage);
    static constexpr std::size_t kAllFrames = static_cast<std::size_t>(-1);
    /// Marks frame nIndex (every frame for kAllFrames) as failed when its entry is null.
    void NoteFailedFrames(std::size_t nIndex);
    std::uint64_t EncodedFrameBytes(FrameKind kind) const;
    /// The layout of this data set's native frames (photometric interpretation); false when
    /// it has none.
    bool NativeFrameKind(FrameKind& kind) const;
    /// SaveAs with pfnWrite writing the file's content (WriteStream, or more).
    bool SaveThrough(const WriteTarget& target, const std::function<bool(std::FILE*)>& pfnWrite, WriteError* pError);
    MCImage* WorkingFrame(std::vector<MCImage*>& arrFrames, UINT nIndex, FrameKind kind);
    bool LayOutFrame(const MCImage& image, FrameKind kind, BYTE* pOut, std::uint64_t nBytes) const;
    /// Whether image's samples are already this data set's native frame of kind (a 16-bit
    /// gray frame of its size), so that they are written as they lie, without a working copy.
    bool FrameLiesAsWritten(const MCImage& image, FrameKind kind) const;
    bool EncodeNativeFrames(std::vector<MCImage*>& arrFrames, CDicomTag7FE0* pPixelData, FrameKind kind);
    /// The encoding step every family shares: appends the offset table's item and one item
    /// per frame to pPixelData, each of layout.nCount frames converted to layout.kind, laid out
    /// natively, coded by the family and padded to even length, then fills the offset table.
    /// pFirst, when given, receives frame 0 as converted. False when any frame cannot be had
    /// or coded, or the offsets would not fit: an empty item would be taken for a frame.
    bool EncodeFrameItems(CDicomTag7FE0* pPixelData, std::vector<MCImage*>& arrFrames, const EncodedLayout& layout,
                          const CodecEntry& codec, std::unique_ptr<MCImage>* pFirst);
    /// Writes the elements the layout names.
    void ApplyLayout(const EncodedLayout& layout);
    /// The layout the family states, written to the data set, then the frames coded into a
    /// new encapsulated Pixel Data element (the caller's); null when they cannot be.
    CDicomTag7FE0* EncodeFamily(CodecFamily family, std::vector<MCImage*>& arrFrames, int nQuality);
    /// The decoding step every family shares: the fragments grouped into frames (with the
    /// family's frame-start test), each decoded into a new block of the codec geometry or null,
    /// in parallel when there are several. The Pixel Data element's frame list is replaced:
    /// entry i is frame i, null when it did not decode, so no later frame takes its number;
    /// m_nFrames becomes the number of frames the fragments hold. False, nothing changed,
    /// without frame size, Pixel Data, fragment items or memory.
    bool DecodeFrameGroups(const CodecEntry& codec);
    /// Frame nIndex alone as a new malloc block of *pnSize bytes (set also on failure).
    bool DecodeFrameOf(const CodecEntry& codec, UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize);
    double FrameRatio() const;
    void CorrectFrameRatio(UINT nIndex, double dRatio);
};
