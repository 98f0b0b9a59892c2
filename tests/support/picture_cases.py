#!/usr/bin/python3
"""PIL's and numpy's view of the pictures the main program wrote.

    picture_cases.py samples FILE RAW   prints PIL's format and mode of FILE, then "ok" when its
                                        gray samples are the little-endian 16-bit ones in RAW
                                        (row by row), or what differs
"""
import sys

import numpy as np
from PIL import Image


def samples(path, raw):
    im = Image.open(path)
    got = np.array(im).astype(np.int64)
    expected = np.fromfile(raw, "<u2").astype(np.int64)
    head = "%s %s " % (im.format, im.mode)
    if got.ndim != 2 or got.size != expected.size:
        return head + "shape %s, %d samples expected" % (got.shape, expected.size)
    expected = expected.reshape(got.shape)
    differ = np.argwhere(got != expected)
    if len(differ) == 0:
        return head + "ok"
    y, x = differ[0]
    return head + "%d samples differ, first at (%d, %d): %d, not %d" % (
        len(differ), x, y, got[y, x], expected[y, x])


def main():
    if sys.argv[1] == "samples":
        print(samples(sys.argv[2], sys.argv[3]))
        return 0
    print("unknown command " + sys.argv[1])
    return 2


if __name__ == "__main__":
    sys.exit(main())
