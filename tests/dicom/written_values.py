"""Compares what pydicom reads from files we wrote with what it reads from their originals.

Reads "<original>\t<written>" lines on stdin. Prints one line per difference:
  D <written> <tag path> <reason>
and "R <written> <error>" when pydicom cannot read a written file it read as original.
Values padded to even length by the writer (one trailing zero or blank) count as equal.
"""
import sys
import warnings

import pydicom

warnings.simplefilter('ignore')


def same_value(a, b):
    if a == b:
        return True
    if isinstance(a, bytes) and isinstance(b, bytes):
        return len(b) == len(a) + 1 and b.startswith(a) and b[-1:] in (b'\0', b' ')
    if isinstance(a, str) and isinstance(b, str):
        return a.rstrip(' \0') == b.rstrip(' \0')
    try:
        return str(a).rstrip(' \0') == str(b).rstrip(' \0')
    except Exception:
        return False


def compare(original, written, path, out):
    for elem in original:
        if elem.tag == 0x7FE00010 and elem.tag in written:
            if not same_value(original.PixelData, written.PixelData):
                out.append((path + str(elem.tag), 'pixel data differs'))
            continue
        if elem.tag not in written:
            if elem.tag.element == 0:
                continue  # group lengths are written only when the data set keeps them
            out.append((path + str(elem.tag), 'missing'))
            continue
        other = written[elem.tag]
        if elem.VR == 'SQ':
            if len(elem.value) != len(other.value):
                out.append((path + str(elem.tag), 'item count %d != %d' % (len(elem.value), len(other.value))))
                continue
            for i, (a, b) in enumerate(zip(elem.value, other.value)):
                compare(a, b, '%s%s[%d].' % (path, elem.tag, i), out)
            continue
        try:
            if not same_value(elem.value, other.value):
                out.append((path + str(elem.tag), 'value %r != %r' % (elem.value, other.value)))
        except Exception as error:
            out.append((path + str(elem.tag), 'cannot compare: %s' % error))


def main():
    for line in sys.stdin:
        line = line.rstrip('\n')
        if not line:
            continue
        original_path, written_path = line.split('\t')
        try:
            original = pydicom.dcmread(original_path, force=True)
        except Exception:
            continue
        try:
            written = pydicom.dcmread(written_path, force=True)
        except Exception as error:
            print('R\t%s\t%s' % (written_path, error))
            continue
        out = []
        try:
            compare(original.file_meta, written.file_meta, 'meta.', out)
            compare(original, written, '', out)
        except Exception as error:
            out.append(('', 'error while comparing: %s' % error))
        for where, why in out:
            print('D\t%s\t%s\t%s' % (written_path, where, why))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
