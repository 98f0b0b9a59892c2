#!/usr/bin/python3
"""The reference the batch benchmark measures ours against: the same job written with pydicom
and numpy. Every 16-bit gray file of a folder is read, transformed with numpy.fft.rfft2,
multiplied by the same Butterworth low-pass mask (built once per size), transformed back,
rounded and clamped to the frame's own range the way our final-image rows do it, and written
under the same name into the output folder with a new SOP Instance UID.

    batch_reference.py [--jobs N] [--degree D] [--cutoff PERCENT] INPUT_FOLDER OUTPUT_FOLDER

--jobs 1 runs in this process; more runs a multiprocessing.Pool of that many workers (0: all
cores), made before the clock starts. Prints the seconds the files took, nothing else.
"""
import argparse
import os
import sys
import time
from multiprocessing import Pool

import numpy as np
import pydicom
from pydicom.uid import generate_uid

_masks = {}
_job = {}


def lowpass_mask(height, width, degree, percent):
    """The half-plane of the centred 2D low-pass mask, in numpy's unshifted rfft2 order."""
    key = (height, width, degree, percent)
    mask = _masks.get(key)
    if mask is None:
        cx, cy = width // 2, height // 2
        cut = min(cx, cy) * percent // 100
        y = np.arange(height, dtype=np.int64)[:, None]
        x = np.arange(width, dtype=np.int64)[None, :]
        # Distance from the zero frequency rounded to whole samples, as our masks take it.
        r = np.floor(np.sqrt(((cx - x) ** 2 + (cy - y) ** 2).astype(np.float64)) + 0.5)
        if cut == 0:
            gain = np.where(r == 0, 1.0, 0.0)
        else:
            q = (r / cut) ** 2
            gain = 1.0 / (0.414 * q ** degree + 1.0)
        mask = np.ascontiguousarray(np.fft.ifftshift(gain)[:, : width // 2 + 1])
        _masks[key] = mask
    return mask


def filter_file(name):
    source = os.path.join(_job["input"], name)
    ds = pydicom.dcmread(source)
    samples = ds.pixel_array
    lo, hi = int(samples.min()), int(samples.max())
    height, width = samples.shape
    spectrum = np.fft.rfft2(samples.astype(np.float64))
    spectrum *= lowpass_mask(height, width, _job["degree"], _job["cutoff"])
    image = np.fft.irfft2(spectrum, s=samples.shape)
    # Values round half up, then the frame's range bounds the value.
    result = np.clip(np.floor(image + 0.5), lo, hi).astype(samples.dtype)
    ds.PixelData = result.tobytes()
    uid = generate_uid()
    ds.SOPInstanceUID = uid
    ds.file_meta.MediaStorageSOPInstanceUID = uid
    ds.save_as(os.path.join(_job["output"], name))
    return name


def set_job(job):
    _job.update(job)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--degree", type=int, default=3)
    parser.add_argument("--cutoff", type=int, default=50)
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    job = {"input": args.input, "output": args.output, "degree": args.degree, "cutoff": args.cutoff}
    os.makedirs(args.output, exist_ok=True)
    names = sorted(n for n in os.listdir(args.input)
                   if os.path.isfile(os.path.join(args.input, n)) and "_flt" not in n)
    set_job(job)
    if args.jobs == 1:
        start = time.perf_counter()
        for name in names:
            filter_file(name)
        elapsed = time.perf_counter() - start
    else:
        jobs = args.jobs if args.jobs > 0 else os.cpu_count()
        with Pool(jobs, initializer=set_job, initargs=(job,)) as pool:
            pool.map(abs, range(jobs))  # the workers are up before the clock starts
            start = time.perf_counter()
            chunk = max(1, len(names) // (4 * jobs))
            for _ in pool.imap_unordered(filter_file, names, chunksize=chunk):
                pass
            elapsed = time.perf_counter() - start
    print(f"{elapsed:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
