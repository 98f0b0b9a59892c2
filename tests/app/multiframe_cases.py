"""Multi-frame files for Fremora's tests, and each frame alone as a single-frame file:

    multiframe_cases.py FOLDER FRAMES ROWS COLS

writes FOLDER/ct.dcm (a signed enhanced CT with shared and per-frame functional groups, its
own rescale and window per frame) and FOLDER/ct_1.dcm ... (frame i alone, the same samples).

    multiframe_cases.py kinds FOLDER

writes FOLDER/NAME.dcm and FOLDER/NAME_1.dcm ... for each kind below (compressed by a peer tool,
each frame alone compressed by the same tool) and prints "NAME FRAMES PHOTOMETRIC" a line.
Exits 77 with the reason when a peer tool is missing.

    multiframe_cases.py check FILE FRAMES [SOURCE]

prints the problems of a saved file, none when pydicom, GDCM (gdcmconv --raw) and DCMTK
(dcmdump +P) each read FRAMES frames and, with SOURCE, dciodvfy finds no error in FILE that it
does not find in SOURCE.
"""
import os
import shutil
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "batch"))
from batch_tree import dataset, pattern  # noqa: E402
from multiframe_test import compress, dciodvfy_errors, enhanced_ct, raw, run, save  # noqa: E402

SKIP = 77


def cases(folder, frames, rows, cols):
    arr = np.stack([pattern(rows, cols, -1000 + 50 * i, 3000 - 40 * i, 10 + i) for i in range(frames)])
    save(os.path.join(folder, "ct.dcm"), enhanced_ct(frames, rows, cols), arr, "<i2")
    for i in range(frames):
        save(os.path.join(folder, "ct_%d.dcm" % (i + 1)), dataset(rows, cols, signed=1), arr[i], "<i2")


def rgb_frames(n, rows, cols, seed):
    return np.stack([np.stack([pattern(rows, cols, 0, 255, seed + 3 * i + c) for c in range(3)], axis=-1)
                     for i in range(n)])


US_MULTI = "1.2.840.10008.5.1.4.1.1.3.1"
XA = "1.2.840.10008.5.1.4.1.1.12.1"
SC_MULTI_COLOUR = "1.2.840.10008.5.1.4.1.1.7.4"
NM = "1.2.840.10008.5.1.4.1.1.20"
SC_MULTI_WORD = "1.2.840.10008.5.1.4.1.1.7.3"


def of_class(ds, sop_class):
    """A data set of several frames takes a class that allows them (the peers judge by it)."""
    if int(getattr(ds, "NumberOfFrames", 1) or 1) > 1:
        ds.SOPClassUID = sop_class
        ds.file_meta.MediaStorageSOPClassUID = sop_class
    return ds


def kinds():
    """name: (data set of n frames, frames as one array, dtype, compression)."""
    rgb = lambda n, rows, cols, c: of_class(  # noqa: E731
        dataset(rows, cols, samples=3, bits=8, photometric="RGB", frames=n), c)
    return {
        "cine_rgb": (lambda n: rgb(n, 32, 40, US_MULTI), rgb_frames(30, 32, 40, 40), "u1", None),
        "cine_jpeg": (lambda n: rgb(n, 32, 40, US_MULTI), rgb_frames(30, 32, 40, 70), "u1", "baseline"),
        "xa_rle": (lambda n: of_class(dataset(64, 48, bits=8, frames=n), XA),
                   np.stack([pattern(64, 48, 0, 255, 80 + i) for i in range(8)]), "u1", "rle"),
        "rgb_rle": (lambda n: rgb(n, 24, 32, SC_MULTI_COLOUR), rgb_frames(2, 24, 32, 110), "u1", "rle"),
        "nm16": (lambda n: of_class(dataset(32, 32, frames=n), NM),
                 np.stack([pattern(32, 32, 0, 60000, 90 + i) for i in range(10)]), "<u2", None),
        "jls16": (lambda n: of_class(dataset(32, 48, frames=n), SC_MULTI_WORD),
                  np.stack([pattern(32, 48, 0, 4000, 120 + i) for i in range(4)]), "<u2", "jls"),
        "j2k16": (lambda n: of_class(dataset(40, 32, frames=n), SC_MULTI_WORD),
                  np.stack([pattern(40, 32, 0, 4000, 130 + i) for i in range(3)]), "<u2", "j2k"),
    }


def squeeze(path, how):
    """Compresses path in place; baseline is lossy JPEG in YBR_FULL_422."""
    if how != "baseline":
        compress(path, how)
        return
    subprocess.run(["dcmcjpeg", "+eb", path, path + ".tmp"], check=True, capture_output=True)
    os.replace(path + ".tmp", path)


def make_kinds(folder):
    for tool in ("dcmcrle", "dcmcjpeg", "dcmcjpls", "gdcmconv"):
        if shutil.which(tool) is None:
            print("%s is missing" % tool)
            sys.exit(SKIP)
    import pydicom
    for name, (make_ds, frames, dtype, how) in kinds().items():
        path = os.path.join(folder, name + ".dcm")
        save(path, make_ds(len(frames)), frames, dtype)
        squeeze(path, how)
        for i in range(len(frames)):
            single = make_ds(1)
            if "NumberOfFrames" in single:
                del single.NumberOfFrames
            one = os.path.join(folder, "%s_%d.dcm" % (name, i + 1))
            save(one, single, frames[i], dtype)
            squeeze(one, how)
        print(name, len(frames), pydicom.dcmread(path, stop_before_pixels=True).PhotometricInterpretation)


def check(path, frames, source):
    import pydicom
    problems = []
    ds = pydicom.dcmread(path)
    if int(getattr(ds, "NumberOfFrames", 1) or 1) != frames or len(ds.pixel_array) != frames:
        problems.append("pydicom reads %s frames" % getattr(ds, "NumberOfFrames", 1))
    dump = run(["dcmdump", "+P", "0028,0008", path]).stdout
    if "[%d]" % frames not in dump:
        problems.append("dcmdump reads %s" % dump.strip())
    try:
        _, arr = raw(path)
        if arr.shape[0] != frames:
            problems.append("GDCM reads %d frames" % arr.shape[0])
    except RuntimeError as error:
        problems.append(str(error))
    if source:
        new_errors = dciodvfy_errors(path) - dciodvfy_errors(source)
        if new_errors:
            problems.append("dciodvfy: %s" % sorted(new_errors))
    for problem in problems:
        print(problem)


def main():
    if sys.argv[1] == "kinds":
        make_kinds(sys.argv[2])
    elif sys.argv[1] == "check":
        for tool in ("gdcmconv", "dcmdump", "dciodvfy"):
            if shutil.which(tool) is None:
                print("%s is missing" % tool)
                sys.exit(SKIP)
        check(sys.argv[2], int(sys.argv[3]), sys.argv[4] if len(sys.argv) > 4 else None)
    else:
        cases(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))


if __name__ == "__main__":
    main()
