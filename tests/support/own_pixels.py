#!/usr/bin/python3
"""An independent computation of what the programs make of an image of any size: the image in
the centre of the power-of-two frame (left margin (W2 - W) // 2, top (H2 - H) // 2), the margins
mirrored with the edge sample repeated (numpy's pad mode 'symmetric'), the centred spectrum
multiplied by a Butterworth mask whose axes are each measured in units of their own half size
scaled to the shorter one, the inverse, the centre W x H cut out, floor(v + 0.5) and clipped.

    own_pixels.py filter JOBS   JOBS holds one line a job:
                                "in out rows cols channels dtype lo hi kind degree cut1 cut2"
                                in: raw samples (dtype u8, s8, u16 or s16, little endian, channels
                                interleaved); kind: lowpass, bandpass, bandreject, highpass or
                                none; cut1 and cut2 in percent. out receives the expected samples
                                as little-endian int32, same layout.
    own_pixels.py round RAW ROWS COLS
                                RAW: int32 samples of a low-pass result. Prints "ok" when its
                                power spectrum is the same along normalised row and column
                                frequencies (the filter is round on the image), else the fault.
"""
import sys

import numpy as np

TYPES = {"lowpass": 0, "bandpass": 1, "bandreject": 2, "highpass": 3}


def power_of_two(n):
    p = 1
    while p < n:
        p *= 2
    return p


def gain(r, kind, degree, cut1, cut2):
    r = r.astype(np.float64)
    m = (cut2 - cut1) * 0.5 + cut1
    hw = (cut2 - cut1) * 0.5
    with np.errstate(divide="ignore", invalid="ignore"):
        if kind == "lowpass":
            q = (r / cut1) ** 2
        elif kind == "bandpass":
            q = ((r - m) / hw) ** 2
        elif kind == "bandreject":
            q = (hw / np.where(r - m == 0, 1.0, r - m)) ** 2
        else:
            q = (cut1 / np.where(r == 0, 1.0, r)) ** 2
    g = 1.0 / (0.414 * q ** degree + 1.0)
    # 0/0 at the centre of a low-pass that passes nothing else, or of an empty band: 1.
    return np.where(np.isnan(g), 1.0, g)


def mask(rows, cols, kind, degree, p1, p2):
    cx, cy = cols // 2, rows // 2
    base = min(cx, cy)
    cut1, cut2 = base * p1 // 100, base * p2 // 100
    x = np.arange(cols, dtype=np.float64)[None, :]
    y = np.arange(rows, dtype=np.float64)[:, None]
    ux = (cx - x) * base / cx if cx else 0 * x
    uy = (cy - y) * base / cy if cy else 0 * y
    r = np.floor(np.sqrt(ux * ux + uy * uy) + 0.5)
    return gain(r, kind, degree, cut1, cut2)


def own_filter(plane, lo, hi, kind, degree, p1, p2):
    rows, cols = plane.shape
    h2, w2 = power_of_two(rows), power_of_two(cols)
    top, left = (h2 - rows) // 2, (w2 - cols) // 2
    padded = np.pad(plane.astype(np.float64), ((top, h2 - rows - top), (left, w2 - cols - left)), mode="symmetric")
    spectrum = np.fft.fftshift(np.fft.fft2(padded))
    if kind != "none":
        spectrum = spectrum * mask(h2, w2, kind, degree, p1, p2)
    image = np.real(np.fft.ifft2(np.fft.ifftshift(spectrum)))[top:top + rows, left:left + cols]
    return np.clip(np.floor(image + 0.5), lo, hi)


def filter_jobs(jobs):
    dtypes = {"u8": "<u1", "s8": "<i1", "u16": "<u2", "s16": "<i2"}
    with open(jobs) as lines:
        for line in lines:
            if not line.strip():
                continue
            src, out, rows, cols, channels, dtype, lo, hi, kind, degree, p1, p2 = line.split()
            rows, cols, channels = int(rows), int(cols), int(channels)
            samples = np.fromfile(src, dtype=dtypes[dtype]).reshape(rows, cols, channels)
            result = np.stack([own_filter(samples[..., c], int(lo), int(hi), kind, int(degree), int(p1), int(p2))
                               for c in range(channels)], axis=-1)
            result.astype("<i4").tofile(out)


def round_check(raw, rows, cols):
    image = np.fromfile(raw, dtype="<i4").reshape(rows, cols).astype(np.float64)
    # A Hann window keeps the jump between opposite edges out of the spectrum.
    window = np.outer(np.hanning(rows), np.hanning(cols))
    power = np.abs(np.fft.fft2((image - image.mean()) * window)) ** 2
    # Mean power over cells of normalised frequency |f| in [0, 0.5) along each axis.
    cells = 16
    fy = np.minimum(np.abs(np.fft.fftfreq(rows)) * 2 * cells, cells - 1).astype(int)
    fx = np.minimum(np.abs(np.fft.fftfreq(cols)) * 2 * cells, cells - 1).astype(int)
    grid = np.zeros((cells, cells))
    count = np.zeros((cells, cells))
    np.add.at(grid, (fy[:, None].repeat(cols, 1), fx[None, :].repeat(rows, 0)), power)
    np.add.at(count, (fy[:, None].repeat(cols, 1), fx[None, :].repeat(rows, 0)), 1)
    grid = grid / count
    # Compared where the filter passes a noticeable share of the power, in decibels.
    level = 10 * np.log10(grid / grid.max() + 1e-12)
    where = (level > -30) | (level.T > -30)
    worst = float(np.abs(level - level.T)[where].max())
    print("ok" if worst < 1.5 else "not round: %.2f dB between swapped frequencies" % worst)


def main():
    if sys.argv[1] == "filter":
        filter_jobs(sys.argv[2])
    elif sys.argv[1] == "round":
        round_check(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
