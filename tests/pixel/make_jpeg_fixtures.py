#!/usr/bin/python3
"""Small uncompressed DICOM files for the JPEG peer tests.

    make_jpeg_fixtures.py OUTDIR

writes gray8.dcm, gray12.dcm (16 allocated, 12 stored), gray16.dcm, rgb8.dcm and
multi8.dcm (three frames): smooth patterns with an edge and a little noise.
"""
import sys

import numpy as np

from make_fixtures import base


def write(path, arr, samples, bits, stored, photometric):
    frames = arr.shape[0] if (samples == 1 and arr.ndim == 3) else 1
    rows = arr.shape[-2] if samples == 1 else arr.shape[-3]
    cols = arr.shape[-1] if samples == 1 else arr.shape[-2]
    ds = base(rows, cols, samples, bits, photometric, frames, stored=stored, planar=0 if samples > 1 else None)
    ds.PixelData = arr.astype(np.uint8 if bits == 8 else "<u2").tobytes()
    ds.save_as(path, write_like_original=False)


def pattern(h, w, top, seed):
    y, x = np.mgrid[0:h, 0:w]
    rng = np.random.default_rng(seed)
    v = 0.5 + 0.3 * np.sin(x * 0.21) * np.cos(y * 0.17) + np.where(x > w // 2, 0.15, 0.0)
    return np.clip(np.round(v * top) + rng.integers(0, 3, (h, w)), 0, top)


def main():
    out = sys.argv[1]
    write(f"{out}/gray8.dcm", pattern(30, 41, 255, 1), 1, 8, 8, "MONOCHROME2")
    write(f"{out}/gray12.dcm", pattern(30, 41, 4095, 2), 1, 16, 12, "MONOCHROME2")
    write(f"{out}/gray16.dcm", pattern(30, 41, 65535, 3), 1, 16, 16, "MONOCHROME2")
    rgb = np.stack([pattern(30, 40, 255, 4), pattern(30, 40, 255, 5)[:, ::-1], pattern(30, 40, 200, 6)], axis=-1)
    write(f"{out}/rgb8.dcm", rgb, 3, 8, 8, "RGB")
    write(f"{out}/multi8.dcm", np.stack([pattern(64, 64, 255, s) for s in (7, 8, 9)]), 1, 8, 8, "MONOCHROME2")


if __name__ == "__main__":
    main()
