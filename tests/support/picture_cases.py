#!/usr/bin/python3
"""PIL's and numpy's view of the pictures the main program wrote, and pictures only PIL makes.

    picture_cases.py samples FILE RAW   prints PIL's format and mode of FILE, then "ok" when its
                                        gray samples are the little-endian 16-bit ones in RAW
                                        (row by row), or what differs
    picture_cases.py sideways FILE      writes a 32 x 16 JPEG, left half red, right half blue,
                                        whose EXIF orientation (6) says to turn it a quarter
                                        clockwise to be seen upright
    picture_cases.py gif FILE           writes a 60 x 40 GIF of 64 colours
    picture_cases.py pages FILE         writes a TIFF of three 24 x 16 gray pages, page n all 80 n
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


def sideways(path):
    im = Image.new("RGB", (32, 16), (255, 0, 0))
    im.paste((0, 0, 255), (16, 0, 32, 16))
    exif = Image.Exif()
    exif[0x0112] = 6  # Orientation: the 0th row is the right side, the 0th column the top
    im.save(path, "JPEG", quality=95, exif=exif.tobytes())


def gif(path):
    y, x = np.mgrid[0:40, 0:60]
    rgb = np.dstack([(x * 7) % 256, (y * 11) % 256, (x + y) % 256]).astype(np.uint8)
    Image.fromarray(rgb, "RGB").quantize(64).save(path, "GIF")


def pages(path):
    first, *rest = [Image.new("L", (24, 16), 80 * n) for n in (1, 2, 3)]
    first.save(path, "TIFF", save_all=True, append_images=rest)


def main():
    if sys.argv[1] == "samples":
        print(samples(sys.argv[2], sys.argv[3]))
        return 0
    if sys.argv[1] == "sideways":
        sideways(sys.argv[2])
        return 0
    if sys.argv[1] == "gif":
        gif(sys.argv[2])
        return 0
    if sys.argv[1] == "pages":
        pages(sys.argv[2])
        return 0
    print("unknown command " + sys.argv[1])
    return 2


if __name__ == "__main__":
    sys.exit(main())
