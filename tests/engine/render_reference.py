#!/usr/bin/python3
"""An independent rendering of single-frame DICOM files, gray ones through a given window, for
comparison with the engine's frame renderer. Colour frames (palette, RGB, YBR) show their own
colours: a window applies to monochrome data only.

    render_reference.py JOBS

JOBS holds one line a file: "dcm_path out_path center width min max", the window and sample
range the renderer's image header carries. For each file whose layout is handled here
(MONOCHROME1/2, PALETTE COLOR, RGB, YBR_FULL, YBR_FULL_422) out_path receives the expected
picture as blue, green, red bytes a pixel, rows top first; other files get no output. Samples
and palettes come from pydicom; the window arithmetic is numpy in double precision.
"""
import sys

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space


def window_levels(values, center, width, vmin, vmax):
    """Levels 0..255 of values: L = min(a, b) + 1 at most vmax - 1, U = max(b, vmin) + 1,
    with a window of width 0 or 1 widened to one step; both 0 take the sample range."""
    half = int(width / 2)
    a, b = center - half, center + half
    low = min(min(a, b) + 1, vmax - 1)
    top = max(a, b)
    if top + 1 == low:
        top += 1
    upper = max(top, vmin) + 1
    if low == 0 and upper == 0:
        low, upper = vmin, vmax
    values = values.astype(np.float64)
    if upper == low:
        levels = values
    else:
        levels = np.trunc((values - low) / (upper - low) * 255 + 0.5)
    return np.clip(levels, 0, 255).astype(np.uint8)


def render(ds, center, width, vmin, vmax):
    photometric = str(ds.PhotometricInterpretation).strip()
    arr = ds.pixel_array
    if photometric in ("MONOCHROME1", "MONOCHROME2"):
        bits = int(ds.BitsAllocated)
        values = arr.astype(np.int64)
        samples = values
        if bits > 8:
            hi = max(vmax, vmin)
            values = np.clip(values, vmin, hi)
        levels = window_levels(values, center, width, vmin, vmax)
        if photometric == "MONOCHROME1":
            levels = 255 - levels
        # Padding is black wherever it lies against the range, MONOCHROME1 too.
        padding = getattr(ds, "PixelPaddingValue", None)
        if bits > 8 and padding is not None:
            levels[samples == int(padding)] = 0
        rgb = np.stack([levels] * 3, axis=-1)
    elif photometric == "PALETTE COLOR":
        lut = apply_color_lut(arr, ds)
        if lut.dtype != np.uint8:
            lut = lut >> 8
        rgb = lut
    elif photometric == "RGB":
        rgb = arr
    elif photometric in ("YBR_FULL", "YBR_FULL_422"):
        rgb = convert_color_space(arr, "YBR_FULL", "RGB")
    else:
        return None
    return np.ascontiguousarray(rgb[..., ::-1]).astype(np.uint8).tobytes()


def main(jobs):
    with open(jobs) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 6:
                continue
            path, out = fields[0], fields[1]
            center, width, vmin, vmax = (int(v) for v in fields[2:])
            try:
                ds = pydicom.dcmread(path)
                if int(getattr(ds, "NumberOfFrames", 1) or 1) != 1:
                    continue
                picture = render(ds, center, width, vmin, vmax)
            except Exception as e:  # a layout pydicom cannot give: no reference
                print(f"{path}: {e}", file=sys.stderr)
                continue
            if picture is not None:
                with open(out, "wb") as f:
                    f.write(picture)


if __name__ == "__main__":
    main(sys.argv[1])
