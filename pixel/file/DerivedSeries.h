#pragma once
// The series a filtered image belongs to: outputs are a derived series of their own, so that
// an archive or viewer shows them beside their source series, never mixed into it.
#include <QString>

class CDicomFile;
class CTagArray;

/// What the derived series is made from, read from the source before its data set is changed.
struct DerivedSeriesSource
{
    QString strSeriesInstanceUID; ///< the source's Series Instance UID; may be empty
    QString strSeriesNumber;      ///< its Series Number as written (IS); may be empty
    QString strSeriesDescription; ///< its Series Description, decoded; may be empty
    QString strSOPClassUID;       ///< the source image's own SOP Class UID
    QString strSOPInstanceUID;    ///< and SOP Instance UID
};

/// Reads what DerivedSeriesSource holds from a source data set.
DerivedSeriesSource ReadDerivedSeriesSource(const CTagArray& source);

/// The Series Instance UID of the images made from the series strSourceSeriesUID by the filter
/// strFilter describes: a name-based UUID of both in the 2.25 form, so that every run and every
/// shard of a batch puts the outputs of one source series and filter in one and the same series,
/// and another filter in another. A source without a series UID still gets one per filter.
QString DerivedSeriesUID(const QString& strSourceSeriesUID, const QString& strFilter);

/// The Series Number of the derived series: the source's plus 1000, so that users tell the
/// two apart; a number too large for that goes 1000 down instead; 1000 without a readable one.
QString DerivedSeriesNumber(const QString& strSourceNumber);

/// "<source description> (filtered: <filter>)", cut to the 64 characters the element holds
/// (the source description is shortened first), never inside a character.
QString DerivedSeriesDescription(const QString& strSourceDescription, const QString& strFilter);

/// Makes file (a derived image of source, its pixel data already encoded) part of the derived
/// series: Series Instance UID, Series Number, Series Description, Derivation Description
/// ("Filtered in the frequency domain: <filter>") and a Source Image Sequence naming the source
/// image. Instance Number, position and orientation stay as they are. strFilter is the filter
/// in words, the same text for the same settings. False when an element cannot be stored.
bool MakeDerivedSeries(CDicomFile& file, const DerivedSeriesSource& source, const QString& strFilter);
