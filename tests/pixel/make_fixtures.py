#!/usr/bin/python3
"""Small uncompressed DICOM fixtures and the pixels each must decode to.

    make_fixtures.py fixtures OUTDIR   writes generated files
    make_fixtures.py corpus OUTDIR     lists pydicom's own native files

OUTDIR receives NAME.dcm (generated only), NAME.expect (the expected samples of every frame,
in image order: gray bytes, R G B triples, R G B A quads, little-endian 16- or 32-bit words)
and manifest.txt, one line a file:

    path expect frames width height bits tolerance center width

expect is "ok" or "none" (no frame may be built); tolerance is the largest allowed difference
of a byte (colour conversions may differ by one level); center and width are the expected
window of the last frame, or "-" when not checked. Expected samples come from pydicom's
pixel_array wherever pydicom decodes the layout, else from numpy formulas.
"""
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
from pydicom.pixel_data_handlers.util import convert_color_space

SC = "1.2.840.10008.5.1.4.1.1.7"


def base(rows, cols, samples, bits, photometric, frames=1, signed=0, stored=None, planar=None):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SC
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = SC
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.PatientName = "FIXTURE"
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    if planar is not None:
        ds.PlanarConfiguration = planar
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.Rows = rows
    ds.Columns = cols
    ds.BitsAllocated = bits
    ds.BitsStored = stored if stored is not None else bits
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = signed
    return ds


def to_bytes(arr, bits, signed):
    if bits <= 8:
        return arr.astype(np.uint8).tobytes()
    if bits <= 16:
        return arr.astype("<i2" if signed else "<u2").tobytes()
    return arr.astype("<i4" if signed else "<u4").tobytes()


def ycc_full_to_rgb(ycc):
    y, cb, cr = (ycc[..., i].astype(np.float64) for i in range(3))
    cb -= 128
    cr -= 128
    rgb = np.stack([y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb], axis=-1)
    return np.clip(np.trunc(rgb), 0, 255).astype(np.uint8)


def ycc_partial_to_rgb(ycc):
    y = (ycc[..., 0].astype(np.float64) - 16) * 255 / 219
    cb = (ycc[..., 1].astype(np.float64) - 128) * 255 / 224
    cr = (ycc[..., 2].astype(np.float64) - 128) * 255 / 224
    rgb = np.stack([y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb], axis=-1)
    return np.clip(np.round(rgb), 0, 255).astype(np.uint8)


class Writer:
    def __init__(self, outdir):
        self.outdir = outdir
        self.lines = []

    def add(self, name, ds, pixel_bytes, expected, frames, bits, tol=0, window=None, expect="ok"):
        ds.PixelData = pixel_bytes
        ds["PixelData"].VR = "OB" if ds.BitsAllocated <= 8 or ds.BitsAllocated == 12 else "OW"
        path = os.path.join(self.outdir, name + ".dcm")
        ds.save_as(path, write_like_original=False)
        self.record(path, name, expected, frames, ds.Columns, ds.Rows, bits, tol, window, expect)

    def record(self, path, name, expected, frames, width, height, bits, tol=0, window=None, expect="ok"):
        with open(os.path.join(self.outdir, name + ".expect"), "wb") as f:
            f.write(expected)
        center, width_w = window if window else ("-", "-")
        self.lines.append(f"{path} {expect} {frames} {width} {height} {bits} {tol} {center} {width_w}")

    def finish(self):
        with open(os.path.join(self.outdir, "manifest.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def interleave(planes):
    """Planar configuration 1 bytes of an (rows, cols, samples) array."""
    return np.ascontiguousarray(np.moveaxis(planes, -1, 0)).tobytes()


def fixtures(outdir):
    w = Writer(outdir)
    rng = np.random.default_rng(7)

    gray8 = rng.integers(0, 256, (5, 4), dtype=np.uint8)
    for photometric in ("MONOCHROME1", "MONOCHROME2"):
        ds = base(5, 4, 1, 8, photometric)
        ds.PixelData = gray8.tobytes()
        ds["PixelData"].VR = "OB"
        w.add(photometric.lower() + "_8", ds, gray8.tobytes(), ds.pixel_array.tobytes(), 1, 8)

    # 12 bits allocated: two samples in three bytes; pydicom has no such layout.
    for rows, cols in ((3, 4), (3, 3)):
        samples = rng.integers(0, 4096, rows * cols, dtype=np.uint16)
        packed = bytearray()
        for i in range(0, len(samples) - 1, 2):
            a, b = int(samples[i]), int(samples[i + 1])
            packed += bytes([a & 0xFF, (a >> 8) | ((b & 0x0F) << 4), b >> 4])
        if len(samples) % 2:
            a = int(samples[-1])
            packed += bytes([a & 0xFF, a >> 8])
            # The frame of an odd count is 1.5 x n rounded down: the last nibble is not in it.
            samples[-1] &= 0xFF
        ds = base(rows, cols, 1, 12, "MONOCHROME2")
        w.add(f"monochrome2_12_{rows}x{cols}", ds, bytes(packed), samples.astype("<u2").tobytes(), 1, 16)

    for signed in (0, 1):
        dtype = np.int16 if signed else np.uint16
        lo, hi = (-2000, 3000) if signed else (0, 65535)
        arr = rng.integers(lo, hi, (6, 5), dtype=dtype)
        ds = base(6, 5, 1, 16, "MONOCHROME2", signed=signed)
        ds.PixelData = arr.tobytes()
        w.add(f"monochrome2_16{'s' if signed else 'u'}", ds, arr.tobytes(), to_bytes(ds.pixel_array, 16, signed), 1, 16)

    for signed in (0, 1):
        dtype = np.int32 if signed else np.uint32
        lo, hi = (-100000, 100000) if signed else (0, 4000000)
        arr = rng.integers(lo, hi, (3, 4), dtype=dtype)
        ds = base(3, 4, 1, 32, "MONOCHROME2", signed=signed)
        ds.PixelData = arr.tobytes()
        w.add(f"monochrome2_32{'s' if signed else 'u'}", ds, arr.tobytes(), to_bytes(ds.pixel_array, 32, signed), 1, 32)

    # Palette colour: the image keeps the indexes; tables short and long.
    for bits, entries in ((8, 16), (16, 4096)):
        ds = base(4, 6, 1, bits, "PALETTE COLOR")
        for i, tag in enumerate(("Red", "Green", "Blue")):
            setattr(ds, f"{tag}PaletteColorLookupTableDescriptor", [entries, 0, 16])
            table = (np.arange(entries, dtype=np.uint32) * (i + 1) * 257 % 65536).astype("<u2")
            setattr(ds, f"{tag}PaletteColorLookupTableData", table.tobytes())
        arr = rng.integers(0, entries, (4, 6)).astype(np.uint8 if bits == 8 else np.uint16)
        ds.PixelData = arr.tobytes()
        w.add(f"palette_{bits}_{entries}", ds, arr.tobytes(), to_bytes(ds.pixel_array, bits, 0), 1, bits)

    rgb = rng.integers(0, 256, (3, 4, 3), dtype=np.uint8)
    for planar in (0, 1):
        data = rgb.tobytes() if planar == 0 else interleave(rgb)
        ds = base(3, 4, 3, 8, "RGB", planar=planar)
        ds.PixelData = data
        w.add(f"rgb_planar{planar}", ds, data, ds.pixel_array.tobytes(), 1, 24)

        ds = base(3, 4, 3, 8, "YBR_FULL", planar=planar)
        ds.PixelData = data
        ybr = ds.pixel_array
        w.add(f"ybr_full_planar{planar}", ds, data, convert_color_space(ybr, "YBR_FULL", "RGB").tobytes(), 1, 24, tol=1)

    # 4:2:2: Y0 Y1 Cb Cr for every pair of pixels.
    ycc = rng.integers(16, 236, (3, 4, 3), dtype=np.uint8)
    ycc[:, 1::2, 1:] = ycc[:, 0::2, 1:]
    packed = bytearray()
    for r in range(3):
        for k in range(0, 4, 2):
            packed += bytes([ycc[r, k, 0], ycc[r, k + 1, 0], ycc[r, k, 1], ycc[r, k, 2]])
    ds = base(3, 4, 3, 8, "YBR_FULL_422", planar=0)
    ds.PixelData = bytes(packed)
    full = convert_color_space(ds.pixel_array, "YBR_FULL", "RGB")
    w.add("ybr_full_422", ds, bytes(packed), full.tobytes(), 1, 24, tol=1)
    ds = base(3, 4, 3, 8, "YBR_PARTIAL_422", planar=0)
    w.add("ybr_partial_422", ds, bytes(packed), ycc_partial_to_rgb(ycc).tobytes(), 1, 24, tol=1)

    four = rng.integers(0, 256, (2, 3, 4), dtype=np.uint8)
    for planar in (0, 1):
        data = four.tobytes() if planar == 0 else interleave(four)
        ds = base(2, 3, 4, 8, "ARGB", planar=planar)
        ds.PixelData = data
        argb = ds.pixel_array
        w.add(f"argb_planar{planar}", ds, data, argb[..., [1, 2, 3, 0]].tobytes(), 1, 32)
        ds = base(2, 3, 4, 8, "CMYK", planar=planar)
        ds.PixelData = data
        cmyk = ds.pixel_array.astype(np.int32)
        k = cmyk[..., 3:4]
        out = np.clip(255 - k - cmyk[..., :3], 0, 255)
        out = np.concatenate([out, np.zeros_like(k)], axis=-1).astype(np.uint8)
        w.add(f"cmyk_planar{planar}", ds, data, out.tobytes(), 1, 32)

    # Padding value: skipped by the range, so the window covers the other samples only.
    arr = np.array([[0, 0, 100, 300], [0, 200, 250, 0]], dtype=np.uint16)
    ds = base(2, 4, 1, 16, "MONOCHROME2")
    ds.PixelPaddingValue = 0
    w.add("padding_16u", ds, arr.tobytes(), arr.tobytes(), 1, 16, window=(200, 201))

    # Window elements in rescaled values, brought back to stored values.
    arr = np.array([[-1024, 0], [1000, 3071]], dtype=np.int16)
    ds = base(2, 2, 1, 16, "MONOCHROME2", signed=1)
    ds.WindowCenter = "40"
    ds.WindowWidth = "400"
    ds.RescaleIntercept = "-1024"
    ds.RescaleSlope = "1"
    w.add("window_rescale_16s", ds, arr.tobytes(), arr.tobytes(), 1, 16, window=(1064, 400))
    ds = base(2, 2, 1, 16, "MONOCHROME2", signed=1)
    ds.WindowCenter = "0"
    ds.WindowWidth = "500"
    ds.RescaleIntercept = "100"
    ds.RescaleSlope = "2"
    # The centre element is 0, so the default centre of the stored range stays as it is.
    w.add("window_default_center_16s", ds, arr.tobytes(), arr.tobytes(), 1, 16, window=(1023, 250))

    # Frames of different ranges: each image carries its own window; the last one is checked.
    frames = [np.full((2, 3), v, dtype=np.uint16) for v in (10, 1000, 50000)]
    for i, f in enumerate(frames):
        f[0, 0] = 300 * i + 256
    ds = base(2, 3, 1, 16, "MONOCHROME2", frames=3)
    data = b"".join(f.tobytes() for f in frames)
    lo, hi = 856, 50000
    w.add("multiframe_16u", ds, data, data, 3, 16, window=(lo + (hi - lo) // 2, hi - lo + 1))

    w.finish()


def corpus(outdir):
    """pydicom's own native files with a single plain layout."""
    import glob

    root = os.path.dirname(pydicom.__file__)
    w = Writer(outdir)
    native = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}
    for path in sorted(glob.glob(os.path.join(root, "data", "test_files", "*.dcm"))):
        try:
            ds = pydicom.dcmread(path)
            if "PixelData" not in ds or ds.file_meta.TransferSyntaxUID not in native:
                continue
            arr = ds.pixel_array
        except Exception:
            continue
        name = "corpus_" + os.path.basename(path)[:-4]
        bits = int(ds.BitsAllocated)
        samples = int(ds.SamplesPerPixel)
        frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
        signed = int(ds.PixelRepresentation)
        photometric = str(ds.PhotometricInterpretation).strip()
        spacing = getattr(ds, "PixelSpacing", None)
        aspect = getattr(ds, "PixelAspectRatio", None)
        ratio = 1.0
        if spacing is not None and len(spacing) == 2 and float(spacing[1]) != 0:
            ratio = float(spacing[0]) / float(spacing[1])
        elif aspect is not None and len(aspect) == 2 and int(aspect[1]) != 0:
            ratio = int(aspect[0]) / int(aspect[1])
        if not 0.1 < ratio < 10:
            ratio = 1.0
        if ratio != 1.0:
            continue  # resampled: not comparable sample for sample
        if frames == 1:
            arr = arr[np.newaxis, ...]
        if bits not in (8, 16, 32) or (samples > 1 and bits != 8):
            w.record(path, name, b"", frames, ds.Columns, ds.Rows, bits, expect="none")
            continue
        tol = 0
        if samples == 1:
            out = to_bytes(arr, bits, signed)
            depth = bits
        elif photometric == "RGB":
            out = arr.astype(np.uint8).tobytes()
            depth = 24
        elif photometric in ("YBR_FULL", "YBR_FULL_422"):
            out = convert_color_space(arr, "YBR_FULL", "RGB").tobytes()
            depth, tol = 24, 1
        else:
            continue
        w.record(path, name, out, frames, ds.Columns, ds.Rows, depth, tol)
    w.finish()


if __name__ == "__main__":
    mode, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    {"fixtures": fixtures, "corpus": corpus}[mode](outdir)
