#!/usr/bin/python3
"""Images whose values must come back as they went in, made with pydicom, and pydicom's and
numpy's view of what the batch program and the main program wrote for them.

    value_cases.py make FOLDER            writes the cases (below)
    value_cases.py identity SOURCE OUTPUT OUTPUT holds SOURCE's values: prints "ok" or the faults
    value_cases.py same A B               two outputs hold the same samples: "ok" or the faults
    value_cases.py kept SOURCE OUTPUT     OUTPUT is SOURCE itself: every data element, the pixel
                                          data's bytes, the instance and the transfer syntax kept
    value_cases.py padded SOURCE OUTPUT TWIN DEGREE PERCENT
                                          OUTPUT, a low-pass (2D, DEGREE, PERCENT) of the padded
                                          SOURCE, kept the padding out of the filter and put it
                                          back (below): "ok" or the faults
    value_cases.py shown FILE RAW         writes what a viewer shows of FILE (pydicom, palette
                                          applied) as R, G, B bytes, row by row

Every check of an output also checks that it is a new derived instance: a SOP Instance UID of
the form 2.25.<integer below 2^128> equal to the file meta one, Image Type DERIVED (with
SECONDARY when the source has none), the implementation class UID of the same form, and for a
palette colour source RGB without any palette element.

Cases:
    s16.dcm     64 x 64 signed CT, air -1000 around a body
    rgb.dcm     64 x 64 RGB
    rgbwin.dcm  the same RGB with Window Center 128 / Width 64, which colour does not use
    ybr.dcm     64 x 64 YBR_FULL
    pal.dcm     32 x 32 8-bit PALETTE COLOR, 16-bit tables, no Image Type
    pad.dcm     64 x 64 signed CT, Pixel Padding Value -2000 outside the body
    twin.dcm    pad.dcm with the padding replaced by the body's minimum and no padding value
    upad.dcm    64 x 64 unsigned MONOCHROME1, padding 0 outside a body of 500..3000
    uflat.dcm   64 x 64 unsigned MONOCHROME1, padding 0 outside a uniform body of 2000
    spadr.dcm   60 x 40 signed CT (padded to be filtered), padding -2000
    uflatr.dcm  60 x 40 unsigned MONOCHROME1, padding 0 outside a uniform body of 2000
    srange.dcm  64 x 64 signed CT, padding -2000 up to the Pixel Padding Range Limit -1000, the
                padding samples spread over that range
    urange.dcm  60 x 40 unsigned, padding 100 down to the range limit 0, spread over it
    nopad.dcm   64 x 64 unsigned, 0 outside a body of 500..3000 and no padding value
    NAME_twin.dcm  for each padded NAME (but pad.dcm, whose twin is twin.dcm): the frame with its
                padding replaced by the body's minimum, and no padding elements
    m1pad.dcm   32 x 32 MONOCHROME1, 12 bits, body 100..4000, padding 0 (below the range) around it
    m2pad.dcm   32 x 32 MONOCHROME2, 12 bits, body 100..4000, padding 4095 (above the range)

The padded check: every padding element of SOURCE is in OUTPUT with its value; each padding
sample of SOURCE (the Pixel Padding Value, or any value between it and the range limit) is in
OUTPUT as it was; the other samples equal TWIN's (TWIN: what the same program wrote for the
padded frame's twin); and they are within 1 of numpy's own filter of the filled frame (the
padding replaced by the body's minimum): the low-pass of batch_tree.py, at any size.
"""
import os
import re
import sys

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixel"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "batch"))
from make_fixtures import base  # noqa: E402
from batch_tree import filtered  # noqa: E402

UUID_UID = re.compile(r"2\.25\.(0|[1-9][0-9]{0,38})")
PALETTE_TAGS = [0x00281101, 0x00281102, 0x00281103, 0x00281199, 0x00281201, 0x00281202, 0x00281203,
                0x00281211, 0x00281212, 0x00281213, 0x00281221, 0x00281222, 0x00281223]


def dataset(rows, cols, samples=1, bits=16, signed=0, photometric="MONOCHROME2", image_type=True):
    ds = base(rows, cols, samples, bits, photometric, 1, signed, planar=0 if samples > 1 else None)
    ds.PatientName = "VALUES^TEST"
    if image_type:
        ds.ImageType = ["ORIGINAL", "PRIMARY"]
    return ds


def write(path, ds, arr, dtype):
    ds.PixelData = np.ascontiguousarray(arr).astype(dtype).tobytes()
    ds.save_as(path, write_like_original=False)


def body(rows, cols, low, high, seed):
    """Smooth tissue with noise inside an ellipse; the mask of the ellipse."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    inside = ((x - cols / 2) / (cols * 0.4)) ** 2 + ((y - rows / 2) / (rows * 0.35)) ** 2 <= 1
    tissue = np.sin(x / 4.0) * np.cos(y / 6.0) + rng.normal(0, 0.4, (rows, cols))
    tissue = low + (tissue - tissue.min()) / (tissue.max() - tissue.min()) * (high - low)
    return np.round(tissue).astype(np.int64), inside


def colours(rows, cols, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    planes = [(x * 4 + 40 * np.sin(y / 5.0)), (y * 4 + 30 * np.cos(x / 7.0)), (x + y) * 2.0]
    arr = np.stack([p + rng.normal(0, 6, (rows, cols)) for p in planes], axis=-1)
    return np.clip(np.round(arr), 0, 255).astype(np.int64)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    tissue, inside = body(64, 64, -200, 1500, 1)
    ct = np.where(inside, tissue, -1000)
    s16 = dataset(64, 64, signed=1)
    s16.Modality = "CT"
    write(os.path.join(folder, "s16.dcm"), s16, ct, "<i2")

    rgb = colours(64, 64, 2)
    write(os.path.join(folder, "rgb.dcm"), dataset(64, 64, 3, 8, photometric="RGB"), rgb, "u1")
    windowed = dataset(64, 64, 3, 8, photometric="RGB")
    windowed.WindowCenter = 128
    windowed.WindowWidth = 64
    write(os.path.join(folder, "rgbwin.dcm"), windowed, rgb, "u1")
    ybr = dataset(64, 64, 3, 8, photometric="YBR_FULL")
    write(os.path.join(folder, "ybr.dcm"), ybr, colours(64, 64, 3), "u1")

    pal = dataset(32, 32, bits=8, photometric="PALETTE COLOR", image_type=False)
    ramp = np.arange(256, dtype=np.uint32)
    for colour, table in (("Red", ramp * 257), ("Green", (255 - ramp) * 257), ("Blue", (ramp * 7 % 256) * 257)):
        setattr(pal, colour + "PaletteColorLookupTableDescriptor", [256, 0, 16])
        setattr(pal, colour + "PaletteColorLookupTableData", table.astype("<u2").tobytes())
    indices = (np.add.outer(np.arange(32) * 5, np.arange(32) * 3) + np.arange(32)[:, None] % 7) % 256
    write(os.path.join(folder, "pal.dcm"), pal, indices, "u1")

    for name, rows, cols, signed, photometric, value, limit, low, high, seed in (
            ("pad", 64, 64, 1, "MONOCHROME2", -2000, None, -1000, 1000, 4),
            ("upad", 64, 64, 0, "MONOCHROME1", 0, None, 500, 3000, 6),
            ("uflat", 64, 64, 0, "MONOCHROME1", 0, None, 2000, 2000, 7),
            ("spadr", 40, 60, 1, "MONOCHROME2", -2000, None, -1000, 1000, 8),
            ("uflatr", 40, 60, 0, "MONOCHROME1", 0, None, 2000, 2000, 9),
            ("srange", 64, 64, 1, "MONOCHROME2", -2000, -1000, -900, 1000, 10),
            ("urange", 40, 60, 0, "MONOCHROME2", 100, 0, 200, 3000, 11)):
        padded_case(folder, name, rows, cols, signed, photometric, value, limit, (low, high), seed)
    tissue, inside = body(64, 64, 500, 3000, 12)
    write(os.path.join(folder, "nopad.dcm"), dataset(64, 64), np.where(inside, tissue, 0), "<u2")

    tissue, inside = body(32, 32, 100, 4000, 5)
    for name, photometric, padding in (("m1pad.dcm", "MONOCHROME1", 0), ("m2pad.dcm", "MONOCHROME2", 4095)):
        ds = dataset(32, 32, photometric=photometric)
        ds.BitsStored = 12
        ds.HighBit = 11
        ds.PixelPaddingValue = padding
        ds["PixelPaddingValue"].VR = "US"
        write(os.path.join(folder, name), ds, np.where(inside, tissue, padding), "<u2")


def padded_case(folder, name, rows, cols, signed, photometric, value, limit, levels, seed):
    """A frame with padding outside its body (spread between value and limit when there is a
    limit), and its twin: the padding replaced by the body's minimum, no padding elements."""
    tissue, inside = body(rows, cols, levels[0], levels[1], seed)
    low, high = sorted((value, value if limit is None else limit))
    padding = np.random.default_rng(seed).integers(low, high + 1, (rows, cols))
    dtype = "<i2" if signed else "<u2"
    ds = dataset(rows, cols, signed=signed, photometric=photometric)
    twin = dataset(rows, cols, signed=signed, photometric=photometric)
    if signed:
        ds.Modality = twin.Modality = "CT"
    ds.PixelPaddingValue = value
    ds["PixelPaddingValue"].VR = "SS" if signed else "US"
    if limit is not None:
        ds.PixelPaddingRangeLimit = limit
        ds["PixelPaddingRangeLimit"].VR = "SS" if signed else "US"
    write(os.path.join(folder, name + ".dcm"), ds, np.where(inside, tissue, padding), dtype)
    twin_name = "twin.dcm" if name == "pad" else name + "_twin.dcm"
    write(os.path.join(folder, twin_name), twin, np.where(inside, tissue, tissue[inside].min()), dtype)


def padding_mask(ds, arr):
    """Where the frame holds padding: its value, or anything between it and the range limit,
    both taken as samples of the pixel representation."""
    if "PixelPaddingValue" not in ds:
        return np.zeros(arr.shape, dtype=bool)

    def sample(v):
        v = int(v) & 0xFFFF
        return v - 0x10000 if ds.PixelRepresentation == 1 and v & 0x8000 else v
    ends = [sample(ds.PixelPaddingValue), sample(ds.get("PixelPaddingRangeLimit", ds.PixelPaddingValue))]
    return (arr >= min(ends)) & (arr <= max(ends))


def padded_faults(source, output, twin, degree, percent):
    faults = []
    for keyword in ("PixelPaddingValue", "PixelPaddingRangeLimit"):
        if keyword in source and (keyword not in output or output[keyword].value != source[keyword].value):
            faults.append(keyword + " not kept")
    src = source.pixel_array.astype(np.int64)
    out = output.pixel_array.astype(np.int64)
    other = twin.pixel_array.astype(np.int64)
    if out.shape != src.shape or other.shape != src.shape:
        return faults + ["shapes differ"]
    mask = padding_mask(source, src)
    inside = ~mask
    lost = int((out[mask] != src[mask]).sum())
    if lost:
        faults.append("%d padding samples not kept" % lost)
    differ = int((out[inside] != other[inside]).sum())
    if differ:
        diff = int(np.abs(out - other)[inside].max())
        faults.append("%d body samples differ from the twin's, by up to %d" % (differ, diff))
    filled = np.where(mask, src[inside].min(), src) if inside.any() else src
    expected = filtered(filled, filled.min(), filled.max(), "lowpass", degree, percent)
    if expected is not None and inside.any():
        diff = int(np.abs(out - expected)[inside].max())
        if diff > 1:
            faults.append("body differs from numpy's filter of the filled frame by up to %d" % diff)
    return faults


def shown(ds):
    """The image as a viewer shows its colours, or the samples of a gray image."""
    arr = ds.pixel_array
    if ds.PhotometricInterpretation == "PALETTE COLOR":
        return (apply_color_lut(arr, ds) >> 8).astype(np.int64)
    if ds.PhotometricInterpretation.startswith("YBR"):
        return convert_color_space(arr, ds.PhotometricInterpretation, "RGB").astype(np.int64)
    return arr.astype(np.int64)


def instance_faults(source, output):
    faults = []
    uid = str(output.SOPInstanceUID)
    m = UUID_UID.fullmatch(uid)
    if not m or int(m.group(1)) >= 2 ** 128:
        faults.append("instance UID %s" % uid)
    if uid == str(source.SOPInstanceUID) or output.file_meta.MediaStorageSOPInstanceUID != uid:
        faults.append("not a new instance")
    implementation = str(output.file_meta.ImplementationClassUID)
    m = UUID_UID.fullmatch(implementation)
    if not m or int(m.group(1)) >= 2 ** 128:
        faults.append("implementation UID %s" % implementation)
    expected = ["DERIVED"] + (list(source.ImageType)[1:] if "ImageType" in source else ["SECONDARY"])
    if list(output.get("ImageType", [])) != expected:
        faults.append("image type %s" % list(output.get("ImageType", [])))
    if source.PhotometricInterpretation == "PALETTE COLOR":
        if output.PhotometricInterpretation != "RGB" or output.SamplesPerPixel != 3 or output.BitsAllocated != 8:
            faults.append("palette saved as %s, %d samples" % (output.PhotometricInterpretation, output.SamplesPerPixel))
        left = [hex(t) for t in PALETTE_TAGS if t in output]
        if left:
            faults.append("palette elements kept: %s" % left)
    return faults


def report(faults):
    print("ok" if not faults else "; ".join(faults))
    return 0


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
        return 0
    if command == "shown":
        arr = shown(pydicom.dcmread(sys.argv[2]))
        if arr.ndim == 2:
            arr = np.stack([arr] * 3, axis=-1)
        np.clip(arr, 0, 255).astype(np.uint8).tofile(sys.argv[3])
        return 0
    a = pydicom.dcmread(sys.argv[2])
    b = pydicom.dcmread(sys.argv[3])
    if command == "padded":
        return report(padded_faults(a, b, pydicom.dcmread(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])))
    if command == "identity":
        faults = instance_faults(a, b)
        expected, got = shown(a), shown(b)
        if expected.shape != got.shape:
            faults.append("shape %s, not %s" % (got.shape, expected.shape))
        else:
            # YBR frames are turned into RGB by the program and by pydicom, each rounding its own way.
            allowed = 2 if a.PhotometricInterpretation.startswith("YBR") else 0
            diff = int(np.abs(got - expected).max())
            if diff > allowed:
                faults.append("values differ by up to %d (%d samples)" % (diff, int((got != expected).sum())))
        return report(faults)
    if command == "kept":
        faults = [str(e.tag) for e in a if e.tag not in b or b[e.tag] != e]
        faults += [str(e.tag) + " added" for e in b if e.tag not in a]
        if faults:
            faults = ["elements differ: " + " ".join(faults)]
        for keyword in ("MediaStorageSOPInstanceUID", "TransferSyntaxUID"):
            if a.file_meta.get(keyword) != b.file_meta.get(keyword):
                faults.append("%s %s" % (keyword, b.file_meta.get(keyword)))
        return report(faults)
    if command == "same":
        faults = []
        if a.pixel_array.shape != b.pixel_array.shape:
            faults.append("shapes differ")
        else:
            differ = int((a.pixel_array != b.pixel_array).sum())
            if differ:
                diff = int(np.abs(a.pixel_array.astype(np.int64) - b.pixel_array.astype(np.int64)).max())
                faults.append("%d samples differ, by up to %d" % (differ, diff))
        return report(faults)
    print("unknown command " + command)
    return 2


if __name__ == "__main__":
    sys.exit(main())
