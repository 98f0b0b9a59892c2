"""Prints pydicom's own properties of each transfer syntax UID given as an argument.

One line per UID, tab-separated: the UID, its keyword, then 0 or 1 for implicit VR, little
endian, deflated, encapsulated and compressed. A UID pydicom does not know as a transfer
syntax prints only itself.
"""
import sys

from pydicom.uid import UID


def main():
    for text in sys.argv[1:]:
        uid = UID(text)
        if uid.is_private or not uid.is_transfer_syntax:
            print(text)
            continue
        flags = [uid.is_implicit_VR, uid.is_little_endian, uid.is_deflated, uid.is_encapsulated,
                 uid.is_compressed]
        print('\t'.join([text, uid.keyword] + [str(int(f)) for f in flags]))


if __name__ == '__main__':
    main()
