#pragma once
// The data set of a new image made from an opened one: what both programs write when they save
// a frame they have processed; and the opened image itself, saved as it came.
#include <vector>

class CDicomFile;
class MCImage;

/// Makes file, a copy of the source's data set without its pixel data (the CDicomFile copy
/// constructor), the data set of a new image derived from the source and holding pFrame:
/// - a PALETTE COLOR source whose frame is now a colour picture (24 or 32 bits a pixel) is
///   written as RGB: three 8-bit unsigned samples a pixel, interleaved, the lookup tables and
///   the palette elements removed. New colours cannot be written as indices into the old
///   tables, and a new palette would lose colours; RGB keeps every colour that is shown;
/// - the pixel data are pFrame encoded for the data set's transfer syntax, and a Number of
///   Frames says 1;
/// - a new SOP Instance UID, in the file meta group too whenever the file has one (a Part 10
///   file, or a data set holding meta elements), added there when the group lacks it;
/// - Image Type gets "DERIVED" as its first value; a source without one gets DERIVED\SECONDARY.
/// False when a step fails; the data set may then be partly changed and is not to be written.
bool EncodeDerivedImage(CDicomFile& file, MCImage* pFrame);
/// The same for a multi-frame image: arrFrames (each a valid image of one size and kind, in
/// frame order) become its pixel data, Number of Frames says how many, and every Frame Type
/// (0008,9007) of the functional groups takes DERIVED as its first value too, as Image Type
/// does. The functional groups themselves are kept as they are.
bool EncodeDerivedFrames(CDicomFile& file, std::vector<MCImage*>& arrFrames);
/// The reason a failed EncodeDerivedImage gives for people to read.
inline constexpr const char* kNotEncodedReason = "The image could not be encoded for the file's transfer syntax";

/// Gives file, a copy of the source's data set without its pixel data (the CDicomFile copy
/// constructor), the source's own Pixel Data element as it was read: file is then the source's
/// data set, to be saved as the same instance. The source keeps that element only while its
/// frames are decoded on demand. False, with file as it was, when the source has no Pixel Data
/// element or memory runs out.
bool CopySourcePixelData(CDicomFile& file, const CDicomFile& source);
