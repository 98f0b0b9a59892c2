"""Prints pydicom's raw view of the top-level elements of every file in its test_files and
charset_files folders, for comparison with our reader.

One line per file: "F <folder>/<name> OK" or "F <folder>/<name> FAIL". After an OK line, one
line per top-level element (file meta group first), tab-separated:
  E <tag> <VR or -> <length> <sha1 of the value in little-endian byte order>
  S <tag> <VR> <number of items>                       a sequence
  P <tag> E <number of items> <sha1 of each item's 4-byte length and bytes>   encapsulated
  P <tag> N <bytes> <sha1 of the first <bytes> bytes>  native pixel data (its frames)
  X <tag>                                              an element pydicom converted itself
The Specific Character Set, which pydicom decodes while reading, is given as its text.
"""
import hashlib
import os
import re
import struct
import sys
import warnings

import pydicom
import pydicom.datadict
from pydicom.dataelem import DataElement_from_raw, RawDataElement
from pydicom.filereader import read_dataset

warnings.simplefilter('ignore')

SWAP = {'OW': 2, 'US': 2, 'SS': 2, 'AT': 2, 'UL': 4, 'SL': 4, 'FL': 4, 'OF': 4, 'OL': 4,
        'FD': 8, 'OD': 8, 'SV': 8, 'UV': 8, 'OV': 8}


def little_endian(value, vr, is_little):
    unit = SWAP.get(vr, 1) if not is_little else 1
    if unit == 1:
        return value
    whole = len(value) - len(value) % unit
    out = bytearray(value)
    for i in range(0, whole, unit):
        out[i:i + unit] = value[i:i + unit][::-1]
    return bytes(out)


def items(value, is_little):
    """The items of encapsulated pixel data: (length, bytes) up to the delimiter."""
    fmt = '<HHL' if is_little else '>HHL'
    pos, found = 0, []
    while pos + 8 <= len(value):
        group, elem, length = struct.unpack(fmt, value[pos:pos + 8])
        pos += 8
        if (group, elem) != (0xFFFE, 0xE000):
            break
        found.append((length, value[pos:pos + length]))
        pos += length
    return found


def native_bytes(ds):
    try:
        rows, cols = int(ds.Rows), int(ds.Columns)
        spp = max(int(ds.get('SamplesPerPixel', 1) or 1), 1)
        bits = int(ds.BitsAllocated)
        # an IS text read as far as it is a number ("1A" in badVR.dcm is one frame)
        match = re.match(r'\s*\+?(\d+)', str(ds.get('NumberOfFrames', 1) or 1))
        frames = int(match.group(1)) if match else 1
    except Exception:
        return 0
    size = rows * cols * spp * bits // 8
    if str(ds.get('PhotometricInterpretation', '')).strip() == 'YBR_FULL_422':
        size = size * 2 // 3
    return size * max(frames, 1)


def line(*fields):
    print('\t'.join(str(f) for f in fields))


def dump_element(tag, elem, ds, is_little, encapsulated):
    tagtext = '%08X' % tag
    if not isinstance(elem, RawDataElement):
        if elem.VR == 'SQ':
            line('S', tagtext, 'SQ', len(elem.value))
        elif tag == 0x00080005 and elem.VR == 'CS':
            # pydicom decodes the character set while reading; its text is plain ASCII
            values = elem.value if isinstance(elem.value, (list, pydicom.multival.MultiValue)) else [elem.value]
            text = '\\'.join(v or '' for v in values).encode('latin-1')
            line('E', tagtext, 'CS', len(text), hashlib.sha1(text).hexdigest())
        else:
            line('X', tagtext)
        return
    vr = elem.VR or '-'
    if vr == 'SQ' or (vr == '-' and pydicom.datadict.dictionary_has_tag(tag)
                      and pydicom.datadict.dictionary_VR(tag) == 'SQ'):
        # pydicom keeps sequences of defined length raw until they are used
        try:
            converted = DataElement_from_raw(elem, encoding=ds._character_set, dataset=ds)
            line('S', tagtext, 'SQ', len(converted.value))
        except Exception:
            line('X', tagtext)
        return
    value = elem.value or b''
    if tag == 0x7FE00010 and (elem.length == 0xFFFFFFFF or encapsulated):
        found = items(value, is_little)
        digest = hashlib.sha1()
        for length, data in found:
            digest.update(struct.pack('<L', length) + data)
        line('P', tagtext, 'E', len(found), digest.hexdigest())
        return
    if tag == 0x7FE00010:
        # Native samples of 32 bits are reversed whole in a big-endian file, narrower ones in
        # 16-bit words (pydicom reads them with the dtype of Bits Allocated).
        bits = int(ds.get('BitsAllocated', 8))
        unit_vr = {32: 'UL', 64: 'FD'}.get(bits, 'OW')
        value = little_endian(value, unit_vr if vr in ('OW', '-', 'OB or OW') and bits > 8 else vr, is_little)
        count = min(native_bytes(ds), len(value))
        line('P', tagtext, 'N', count, hashlib.sha1(value[:count]).hexdigest())
        return
    value = little_endian(value, vr, is_little)
    line('E', tagtext, vr, elem.length, hashlib.sha1(value).hexdigest())


def dump(path, label):
    try:
        ds = pydicom.dcmread(path, force=True)
        elements = list(ds._dict.items())
        if not elements:
            raise ValueError('empty')
        meta = []
        with open(path, 'rb') as fp:
            fp.seek(128)
            if fp.read(4) == b'DICM':
                raw_meta = read_dataset(fp, False, True, stop_when=lambda tag, vr, length: tag.group != 2)
                meta = list(raw_meta._dict.items())
    except Exception:
        line('F', label, 'FAIL')
        return
    line('F', label, 'OK')
    syntax = str(ds.file_meta.get('TransferSyntaxUID', '')) if hasattr(ds, 'file_meta') else ''
    encapsulated = syntax not in ('', '1.2.840.10008.1.2', '1.2.840.10008.1.2.1', '1.2.840.10008.1.2.2',
                                  '1.2.840.10008.1.2.1.99')
    for tag, elem in meta:
        dump_element(tag, elem, ds, True, False)
    for tag, elem in elements:
        dump_element(tag, elem, ds, ds.is_little_endian, encapsulated)


def main():
    root = os.path.join(os.path.dirname(pydicom.__file__), 'data')
    for folder in ('test_files', 'charset_files'):
        directory = os.path.join(root, folder)
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                dump(path, folder + '/' + name)
    sys.stdout.flush()


if __name__ == '__main__':
    main()
