#!/usr/bin/python3
"""A folder tree of generated DICOM files for the batch pipeline tests, and the independent
check of what the batch wrote.

    batch_tree.py make FOLDER           writes the tree (compressed files through DCMTK)
    batch_tree.py check FOLDER MODE     MODE lowpass (2D, degree 3, 50 percent) or identity

check prints one line per input that has an output: NAME ok, or NAME followed by what is
wrong. Outputs are compared with numpy's own filter of the input: the same Butterworth gains
on the centred spectrum, the inverse rounded half up, floor(v + 0.5), and clamped to the frame's
range (16 bits) or to 0..255 (8 bits, and each colour channel, which no window touches).
"""
import os
import subprocess
import sys

import numpy as np
import pydicom

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixel"))
from make_fixtures import base  # noqa: E402


def dataset(rows, cols, samples=1, bits=16, signed=0, photometric="MONOCHROME2", frames=1):
    ds = base(rows, cols, samples, bits, photometric, frames, signed, planar=0 if samples > 1 else None)
    ds.PatientName = "BATCH^TEST"
    ds.ImageType = ["ORIGINAL", "PRIMARY"]
    return ds


def pattern(rows, cols, low, high, seed):
    """Smooth shapes with noise, spanning low..high."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    smooth = np.sin(x / 5.0) + np.cos(y / 7.0) + ((x - cols / 2) ** 2 + (y - rows / 2) ** 2 < (rows / 3) ** 2)
    noisy = smooth + rng.normal(0, 0.3, (rows, cols))
    scaled = (noisy - noisy.min()) / (noisy.max() - noisy.min())
    return np.round(low + scaled * (high - low)).astype(np.int64)


def write(path, ds, arr, dtype):
    ds.PixelData = arr.astype(dtype).tobytes()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ds.save_as(path, write_like_original=False)


def make(folder):
    write(os.path.join(folder, "g8.dcm"), dataset(64, 64, bits=8), pattern(64, 64, 0, 255, 1), "u1")
    write(os.path.join(folder, "g16u.dcm"), dataset(64, 128), pattern(64, 128, 20, 4000, 2), "<u2")
    write(os.path.join(folder, "sub", "g16s.dcm"), dataset(128, 64, signed=1), pattern(128, 64, -1000, 3000, 3), "<i2")
    rgb = np.stack([pattern(64, 64, 0, 255, s) for s in (4, 5, 6)], axis=-1)
    write(os.path.join(folder, "rgb.dcm"), dataset(64, 64, samples=3, bits=8, photometric="RGB"), rgb, "u1")
    pal = dataset(32, 32, bits=8, photometric="PALETTE COLOR")
    ramp = np.arange(256, dtype=np.uint16) * 257
    pal.RedPaletteColorLookupTableDescriptor = [256, 0, 16]
    pal.GreenPaletteColorLookupTableDescriptor = [256, 0, 16]
    pal.BluePaletteColorLookupTableDescriptor = [256, 0, 16]
    pal.RedPaletteColorLookupTableData = ramp.astype("<u2").tobytes()
    pal.GreenPaletteColorLookupTableData = ramp[::-1].astype("<u2").tobytes()
    pal.BluePaletteColorLookupTableData = (ramp // 2).astype("<u2").tobytes()
    write(os.path.join(folder, "pal.dcm"), pal, pattern(32, 32, 0, 255, 7), "u1")
    frames = np.concatenate([pattern(32, 32, 0, 1000, s) for s in (8, 9, 10)])
    write(os.path.join(folder, "multi.dcm"), dataset(32, 32, frames=3), frames, "<u2")
    write(os.path.join(folder, "odd.dcm"), dataset(200, 300), pattern(200, 300, 0, 2000, 11), "<u2")
    # Outputs of an earlier batch, and the input whose output name is taken by a folder.
    write(os.path.join(folder, "IM1_flt.dcm"), dataset(32, 32), pattern(32, 32, 0, 100, 12), "<u2")
    write(os.path.join(folder, "IM2_n2"), dataset(32, 32), pattern(32, 32, 0, 100, 13), "<u2")
    write(os.path.join(folder, "blocked.dcm"), dataset(32, 32), pattern(32, 32, 0, 100, 14), "<u2")
    os.makedirs(os.path.join(folder, "blocked_flt.dcm"), exist_ok=True)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not an image\n")
    # Lossless compressed copies of a 16-bit frame, made by DCMTK.
    source = os.path.join(folder, "plain.tmp")
    write(source, dataset(64, 64), pattern(64, 64, 0, 4000, 15), "<u2")
    for name, command in (("jpeg.dcm", ["dcmcjpeg", "+e1"]), ("jls.dcm", ["dcmcjpls"]), ("rle.dcm", ["dcmcrle"])):
        subprocess.run(command + [source, os.path.join(folder, name)], check=True, capture_output=True)
    os.remove(source)


def lowpass(rows, cols, degree=3, percent=50):
    """The 2D low-pass gains: each axis measured in units of its own half size, scaled to the
    shorter one, the distance rounded half up."""
    cx, cy = cols // 2, rows // 2
    base = min(cx, cy)
    cut = base * percent // 100
    y = np.arange(rows, dtype=np.float64)[:, None]
    x = np.arange(cols, dtype=np.float64)[None, :]
    ux = (cx - x) * base / cx if cx else 0 * x
    uy = (cy - y) * base / cy if cy else 0 * y
    r = np.floor(np.sqrt(ux * ux + uy * uy) + 0.5)
    return 1.0 / (0.414 * ((r / cut) ** 2) ** degree + 1.0)


def power_of_two(n):
    p = 1
    while p < n:
        p *= 2
    return p


def filtered(plane, lo, hi, mode, degree=3, percent=50):
    """The centred-spectrum filter of one plane, rounded and clamped as the programs do it: the
    plane in the centre of its power-of-two frame, the margins mirrored (numpy's 'symmetric'),
    and the centre cut out of the inverse."""
    rows, cols = plane.shape
    h2, w2 = power_of_two(rows), power_of_two(cols)
    top, left = (h2 - rows) // 2, (w2 - cols) // 2
    padded = np.pad(plane.astype(np.float64), ((top, h2 - rows - top), (left, w2 - cols - left)), mode="symmetric")
    spectrum = np.fft.fftshift(np.fft.fft2(padded))
    if mode == "lowpass":
        spectrum *= lowpass(h2, w2, degree, percent)
    image = np.real(np.fft.ifft2(np.fft.ifftshift(spectrum)))[top:top + rows, left:left + cols]
    return np.clip(np.floor(image + 0.5), lo, hi)


def expected_frame(src, ds, mode):
    if ds.SamplesPerPixel == 3:
        # Colour frames are filtered on their own samples, channel by channel.
        return np.stack([filtered(src[..., c], 0, 255, mode) for c in range(3)], axis=-1)
    if ds.BitsAllocated == 8:
        return filtered(src, 0, 255, mode)
    return filtered(src, src.min(), src.max(), mode)


def check(folder, mode):
    for root, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            if "_flt" in name or name.endswith("_n2"):
                continue
            source = os.path.join(root, name)
            stem, ext = os.path.splitext(source)
            output = stem + "_flt" + ext if len(ext) == 4 else source + "_n2"
            if not os.path.isfile(output):
                continue
            rel = os.path.relpath(source, folder)
            problems = []
            a = pydicom.dcmread(source)
            b = pydicom.dcmread(output)
            if b.SOPInstanceUID == a.SOPInstanceUID or b.file_meta.MediaStorageSOPInstanceUID != b.SOPInstanceUID:
                problems.append("same instance")
            if list(b.ImageType) != ["DERIVED", "PRIMARY"]:
                problems.append("image type %s" % list(b.ImageType))
            if b.file_meta.TransferSyntaxUID != a.file_meta.TransferSyntaxUID:
                problems.append("transfer syntax %s" % b.file_meta.TransferSyntaxUID)
            if (b.Rows, b.Columns) != (a.Rows, a.Columns):
                problems.append("size %dx%d" % (b.Columns, b.Rows))
            if not problems and a.PhotometricInterpretation != "PALETTE COLOR":
                src = a.pixel_array.astype(np.int64)
                out = b.pixel_array.astype(np.int64)
                frames = int(getattr(a, "NumberOfFrames", 1) or 1)
                if int(getattr(b, "NumberOfFrames", 1) or 1) != frames:
                    problems.append("frames %s" % getattr(b, "NumberOfFrames", 1))
                # Each frame of a multi-frame image is filtered on its own, in its own range.
                expected = np.stack([expected_frame(f, a, mode) for f in (src if frames > 1 else [src])])
                if frames == 1:
                    expected = expected[0]
                diff = int(np.abs(out - expected).max()) if out.shape == expected.shape else 1 << 16
                if diff > 1:
                    problems.append("pixels differ by %d" % diff)
            print(rel, "ok" if not problems else "; ".join(problems))


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main())
