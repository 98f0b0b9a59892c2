"""Multi-frame files for Fremora's tests, and each frame alone as a single-frame file:

    multiframe_cases.py FOLDER FRAMES ROWS COLS

writes FOLDER/ct.dcm (a signed enhanced CT with shared and per-frame functional groups, its
own rescale and window per frame) and FOLDER/ct_1.dcm ... (frame i alone, the same samples).
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "batch"))
from batch_tree import dataset, pattern  # noqa: E402
from multiframe_test import enhanced_ct, save  # noqa: E402


def main():
    folder, frames, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    arr = np.stack([pattern(rows, cols, -1000 + 50 * i, 3000 - 40 * i, 10 + i) for i in range(frames)])
    save(os.path.join(folder, "ct.dcm"), enhanced_ct(frames, rows, cols), arr, "<i2")
    for i in range(frames):
        save(os.path.join(folder, "ct_%d.dcm" % (i + 1)), dataset(rows, cols, signed=1), arr[i], "<i2")


if __name__ == "__main__":
    main()
