"""Prints text values of pydicom's character-set corpus with pydicom's own decoding.

One line per value, tab-separated: file name, the Specific Character Set that applies to
the value (as stored), tag, the value's bytes, pydicom's decoded text; all but the file
name and tag in hex (texts as UTF-8).
"""
import os
import sys

import pydicom
from pydicom.dataelem import RawDataElement

OTHER_TAGS = [(0x0010, 0x21B0), (0x0032, 0x1032), (0x0010, 0x0020)]


def raw_bytes(ds, tag):
    elem = ds.get_item(tag)
    if elem is None:
        return None
    return elem.value if isinstance(elem, RawDataElement) else None


def charset_of(ds, inherited):
    elem = ds.get_item((0x0008, 0x0005))
    if elem is None:
        return inherited
    if isinstance(elem, RawDataElement):
        return elem.value.decode('ascii')
    value = elem.value
    return '\\'.join(value) if isinstance(value, (list, pydicom.multival.MultiValue)) else value


def find(ds, tag, charset):
    """(charset, bytes, decoded) of the first element with tag, items included."""
    charset = charset_of(ds, charset)
    raw = raw_bytes(ds, tag)
    if raw is not None:
        value = ds[tag].value
        if isinstance(value, (list, pydicom.multival.MultiValue)):
            text = '\\'.join(str(v) for v in value)
        else:
            text = str(value)
        return charset, raw, text
    for elem in ds:
        if elem.VR == 'SQ':
            for item in elem.value:
                found = find(item, tag, charset)
                if found:
                    return found
    return None


def main():
    folder = os.path.join(os.path.dirname(pydicom.__file__), 'data', 'charset_files')
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.dcm'):
            continue
        path = os.path.join(folder, name)
        # Each search reads the file again: walking a data set converts its raw elements.
        rows = [((0x0010, 0x0010), find(pydicom.dcmread(path), (0x0010, 0x0010), ''))]
        for tag in OTHER_TAGS:
            found = find(pydicom.dcmread(path), tag, '')
            if found:
                rows.append((tag, found))
                break
        for tag, found in rows:
            if not found:
                continue
            charset, raw, text = found
            print('\t'.join([name, charset.encode().hex(), '%04X%04X' % tag, raw.hex(),
                             text.encode('utf-8').hex()]))


if __name__ == '__main__':
    sys.exit(main())
