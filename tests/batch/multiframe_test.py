#!/usr/bin/python3
"""Tavisco on multi-frame files: each kind written as one multi-frame file and, beside it, as
one single-frame file per frame (the same samples, compressed by the same tool), both trees
filtered by the program, and the checks:

- every frame of a multi-frame output equals the output of that frame run alone (0 samples
  differ), for a low-pass and for a step that changes nothing;
- the step that changes nothing gives every frame of a lossless file back exactly;
- each output holds all its frames as pydicom, GDCM (gdcmconv --raw) and DCMTK (dcmdump) read
  it, keeps the functional groups, and says DERIVED in Image Type and every Frame Type;
- dciodvfy finds no error in an output that it does not find in its input;
- the log line and the report say how many frames.

    multiframe_test.py TAVISCO

Exits 77 (skipped, with the reason) when a peer tool is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import generate_uid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from batch_tree import dataset, pattern  # noqa: E402

SKIP = 77
ENHANCED_CT = "1.2.840.10008.5.1.4.1.1.2.1"
US_MULTI_FRAME = "1.2.840.10008.5.1.4.1.1.3.1"
LOSSY = {"jpeg", "jpegrgb"}


def run(args, deadline=120):
    return subprocess.run(args, timeout=deadline, capture_output=True, text=True)


def save(path, ds, arr, dtype):
    ds.PixelData = arr.astype(dtype).tobytes()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ds.save_as(path, write_like_original=False)


def compress(path, how):
    """Compresses path in place with a peer tool; how None keeps it native."""
    if how is None:
        return
    tmp = path + ".tmp"
    command = {
        "rle": ["dcmcrle", path, tmp],
        "jpeg": ["dcmcjpeg", "+eb", path, tmp],  # baseline, lossy: colour as YBR_FULL_422
        "jpegrgb": ["dcmcjpeg", "+eb", "+cr", path, tmp],  # baseline, lossy, colour kept RGB
        "jls": ["dcmcjpls", path, tmp],
        "j2k": ["gdcmconv", "--j2k", path, tmp],
    }[how]
    subprocess.run(command, check=True, capture_output=True)
    os.replace(tmp, path)


def enhanced_ct(frames, rows, cols):
    """A signed enhanced CT with shared and per-frame functional groups: per-frame rescale and
    window, and a Frame Type per frame."""
    ds = dataset(rows, cols, signed=1, frames=frames)
    ds.SOPClassUID = ENHANCED_CT
    ds.file_meta.MediaStorageSOPClassUID = ENHANCED_CT
    ds.Modality = "CT"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL", "NONE"]
    shared = Dataset()
    measures = Dataset()
    measures.PixelSpacing = [0.5, 0.5]
    measures.SliceThickness = 1.0
    shared.PixelMeasuresSequence = Sequence([measures])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    per_frame = []
    for i in range(frames):
        item = Dataset()
        transform = Dataset()
        transform.RescaleIntercept = -1024 + i
        transform.RescaleSlope = 1
        transform.RescaleType = "HU"
        item.PixelValueTransformationSequence = Sequence([transform])
        voi = Dataset()
        voi.WindowCenter = 40 + 10 * i
        voi.WindowWidth = 400
        item.FrameVOILUTSequence = Sequence([voi])
        frame_type = Dataset()
        frame_type.FrameType = ["ORIGINAL", "PRIMARY", "AXIAL", "NONE"]
        item.CTImageFrameTypeSequence = Sequence([frame_type])
        per_frame.append(item)
    ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    return ds


def cine(ds):
    """ds as an ultrasound cine: a multi-frame class, which the peers ask of lossy colour frames."""
    ds.SOPClassUID = US_MULTI_FRAME
    ds.file_meta.MediaStorageSOPClassUID = US_MULTI_FRAME
    return ds


def kinds():
    """name: (data set of n frames, frames as one array, dtype, compression)."""
    out = {}
    ct = [pattern(48, 40, -1000, 2000, 20 + i) for i in range(6)]
    out["enhanced_ct"] = (lambda n: enhanced_ct(n, 48, 40), np.stack(ct), "<i2", None)
    rgb = [np.stack([pattern(32, 40, 0, 255, 40 + 3 * i + c) for c in range(3)], axis=-1) for i in range(30)]
    out["cine_ybr_jpeg"] = (lambda n: cine(dataset(32, 40, samples=3, bits=8, photometric="RGB", frames=n)),
                            np.stack(rgb), "u1", "jpeg")
    out["cine_rgb_jpegrgb"] = (lambda n: cine(dataset(32, 40, samples=3, bits=8, photometric="RGB", frames=n)),
                               np.stack(rgb), "u1", "jpegrgb")
    xa = [pattern(64, 48, 0, 255, 80 + i) for i in range(8)]
    out["xa_rle"] = (lambda n: dataset(64, 48, bits=8, frames=n), np.stack(xa), "u1", "rle")
    nm = [pattern(32, 32, 0, 60000, 90 + i) for i in range(10)]
    out["nm16"] = (lambda n: dataset(32, 32, frames=n), np.stack(nm), "<u2", None)
    ct5 = [pattern(40, 56, -2000, 3000, 100 + i) for i in range(5)]
    out["ct_signed"] = (lambda n: dataset(40, 56, signed=1, frames=n), np.stack(ct5), "<i2", None)
    rle_rgb = [np.stack([pattern(24, 32, 0, 255, 110 + 3 * i + c) for c in range(3)], axis=-1) for i in range(2)]
    out["rgb_rle"] = (lambda n: dataset(24, 32, samples=3, bits=8, photometric="RGB", frames=n),
                      np.stack(rle_rgb), "u1", "rle")
    jls = [pattern(32, 48, 0, 4000, 120 + i) for i in range(4)]
    out["jls16"] = (lambda n: dataset(32, 48, frames=n), np.stack(jls), "<u2", "jls")
    j2k = [pattern(40, 32, 0, 4000, 130 + i) for i in range(3)]
    out["j2k16"] = (lambda n: dataset(40, 32, frames=n), np.stack(j2k), "<u2", "j2k")
    return out


def make(folder_multi, folder_single):
    counts = {}
    for name, (make_ds, frames, dtype, how) in kinds().items():
        n = len(frames)
        counts[name] = n
        path = os.path.join(folder_multi, name + ".dcm")
        save(path, make_ds(n), frames, dtype)
        compress(path, how)
        for i in range(n):
            single = make_ds(1)
            for keyword in ("NumberOfFrames", "PerFrameFunctionalGroupsSequence"):
                if keyword in single:
                    delattr(single, keyword)
            path = os.path.join(folder_single, name, "f%02d.dcm" % i)
            save(path, single, frames[i], dtype)
            compress(path, how)
    return counts


def late_count_files(folder):
    """Files whose Number of Frames stands after the pixel data (out of order), each with four
    frames' samples: name -> (the late count or None, the outcome, a reason part, frames)."""
    frames = np.stack([pattern(24, 32, 0, 3000, 140 + i) for i in range(4)])
    cases = {
        "late_agrees": (4, "written", None),
        "late_disagrees": (3, "skipped", "the pixel data hold 4 frames, 1 counted before them"),
        "late_missing": (None, "skipped", "the pixel data hold 4 frames, 1 counted before them"),
    }
    for name, (count, _, _) in cases.items():
        path = os.path.join(folder, name + ".dcm")
        save(path, dataset(24, 32), frames, "<u2")
        if count is not None:
            text = str(count).encode()
            text += b" " * (len(text) % 2)
            with open(path, "ab") as f:
                f.write(b"\x28\x00\x08\x00IS" + len(text).to_bytes(2, "little") + text)
    return cases, frames


def check_late_counts(program, work):
    """A Number of Frames after the pixel data that agrees with their length is taken; any other
    file whose pixel data hold uncounted frames is skipped, saying why: no output drops samples."""
    problems = []
    folder = os.path.join(work, "late")
    cases, frames = late_count_files(folder)
    output = os.path.join(work, "late-out")
    report = os.path.join(work, "late.jsonl")
    tavisco(program, folder, output, report, ["--delete-rect", "-1,-1,0,0"])
    with open(report) as f:
        entries = {os.path.basename(e["input"]): e for e in map(json.loads, f) if "input" in e}
    for name, (_, outcome, reason) in cases.items():
        entry = entries.get(name + ".dcm", {})
        if entry.get("outcome") != outcome or (reason and reason not in (entry.get("reason") or "")):
            problems.append("%s: report %s" % (name, entry))
        target = os.path.join(output, name + "_flt.dcm")
        if outcome == "written":
            if not os.path.isfile(target):
                problems.append("%s: no output" % name)
                continue
            _, out = raw(target)
            if out.shape[0] != len(frames) or np.count_nonzero(out != frames):
                problems.append("%s: the frames did not come back (%s)" % (name, out.shape))
        elif os.path.exists(target):
            problems.append("%s: written" % name)
    return problems


def raw(path):
    """The file's frames as GDCM decodes them to native, read by pydicom; a native file that
    GDCM will not write (its input neither) is read by pydicom alone."""
    tmp = path + ".raw"
    result = run(["gdcmconv", "--raw", path, tmp])
    if result.returncode == 0:
        ds = pydicom.dcmread(tmp)
        os.remove(tmp)
    else:
        ds = pydicom.dcmread(path)
        if ds.file_meta.TransferSyntaxUID.is_compressed:
            raise RuntimeError("gdcmconv --raw %s: %s" % (path, result.stderr.strip()))
    arr = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    if frames == 1:
        arr = arr[np.newaxis]
    return ds, arr.astype(np.int64)


def dciodvfy_errors(path):
    result = run(["dciodvfy", path])
    lines = (result.stdout + result.stderr).splitlines()
    return {re.sub(r"\d+", "#", line) for line in lines if line.startswith("Error")}


def tavisco(program, tree, output, report, step):
    args = [program, "--threads", "4", "--output", output, "--report", report] + step + [tree]
    return run(args, deadline=300)


def check(program, work, counts):
    problems = []
    steps = {"lowpass": ["--low-pass", "30", "--degree", "2"], "identity": ["--delete-rect", "-1,-1,0,0"]}
    for label, step in steps.items():
        outs = {}
        for tree in ("multi", "single"):
            output = os.path.join(work, "%s-%s-out" % (label, tree))
            report = os.path.join(work, "%s-%s.jsonl" % (label, tree))
            result = tavisco(program, os.path.join(work, tree), output, report, step)
            if result.returncode != 0:
                problems.append("%s %s: status %d: %s%s" % (label, tree, result.returncode, result.stdout,
                                                            result.stderr))
            outs[tree] = (output, report, result.stdout)
        output, report, log = outs["multi"]
        lines = {}
        with open(report) as f:
            for line in f:
                entry = json.loads(line)
                if "input" in entry:  # the run's first and last lines name and sum up its shard
                    lines[os.path.basename(entry["input"])] = entry
        for name, n in counts.items():
            source = os.path.join(work, "multi", name + ".dcm")
            target = os.path.join(output, name + "_flt.dcm")
            entry = lines.get(name + ".dcm", {})
            if entry.get("outcome") != "written" or entry.get("frames") != n:
                problems.append("%s %s: report %s" % (label, name, entry))
            if not re.search(re.escape(name) + r"\.dcm \(%d frames, \d+\.\d\d sec\)" % n, log):
                problems.append("%s %s: no log line with %d frames" % (label, name, n))
            if not os.path.isfile(target):
                problems.append("%s %s: no output" % (label, name))
                continue
            ds = pydicom.dcmread(target)
            if int(ds.NumberOfFrames) != n:
                problems.append("%s %s: pydicom reads %s frames" % (label, name, ds.NumberOfFrames))
            dump = run(["dcmdump", "+P", "0028,0008", target]).stdout
            if "[%d]" % n not in dump:
                problems.append("%s %s: dcmdump reads %s" % (label, name, dump.strip()))
            if ds.ImageType[0] != "DERIVED":
                problems.append("%s %s: image type %s" % (label, name, list(ds.ImageType)))
            # The output is a series of its own that names its source image.
            src = pydicom.dcmread(source, stop_before_pixels=True)
            if ds.get("SeriesInstanceUID", "") in ("", src.get("SeriesInstanceUID", "")):
                problems.append("%s %s: series %s not a derived one" % (label, name, ds.get("SeriesInstanceUID")))
            refs = ds.get("SourceImageSequence", [])
            if len(refs) != 1 or refs[0].get("ReferencedSOPInstanceUID") != src.SOPInstanceUID:
                problems.append("%s %s: source image not named" % (label, name))
            if "PerFrameFunctionalGroupsSequence" in ds:
                items = ds.PerFrameFunctionalGroupsSequence
                if len(items) != n:
                    problems.append("%s %s: %d per-frame items" % (label, name, len(items)))
                for i, item in enumerate(items):
                    if item.CTImageFrameTypeSequence[0].FrameType[0] != "DERIVED":
                        problems.append("%s %s: frame type %d" % (label, name, i))
                    if float(item.PixelValueTransformationSequence[0].RescaleIntercept) != -1024 + i:
                        problems.append("%s %s: rescale of frame %d" % (label, name, i))
                    if float(item.FrameVOILUTSequence[0].WindowCenter) != 40 + 10 * i:
                        problems.append("%s %s: window of frame %d" % (label, name, i))
                if "SharedFunctionalGroupsSequence" not in ds:
                    problems.append("%s %s: shared groups lost" % (label, name))
            try:
                _, frames = raw(target)
                _, before = raw(source)
            except RuntimeError as error:
                problems.append("%s %s: %s" % (label, name, error))
                continue
            if frames.shape[0] != n:
                problems.append("%s %s: GDCM reads %d frames" % (label, name, frames.shape[0]))
                continue
            for i in range(n):
                single = os.path.join(outs["single"][0], name, "f%02d_flt.dcm" % i)
                try:
                    _, alone = raw(single)
                except RuntimeError as error:
                    problems.append("%s %s frame %d alone: %s" % (label, name, i, error))
                    continue
                differ = int(np.count_nonzero(frames[i] != alone[0]))
                if differ:
                    problems.append("%s %s frame %d: %d samples differ from the frame alone" %
                                    (label, name, i, differ))
            if label == "identity" and not any(name.endswith(k) for k in ("_" + x for x in LOSSY)):
                differ = int(np.count_nonzero(frames != before))
                if differ:
                    problems.append("identity %s: %d samples changed" % (name, differ))
            new_errors = dciodvfy_errors(target) - dciodvfy_errors(source)
            if new_errors:
                problems.append("%s %s: dciodvfy: %s" % (label, name, sorted(new_errors)))
    return problems


def main():
    program = sys.argv[1]
    for tool in ("gdcmconv", "dcmdump", "dcmcrle", "dcmcjpeg", "dcmcjpls", "dciodvfy"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    work = tempfile.mkdtemp(prefix="multiframe-")
    try:
        counts = make(os.path.join(work, "multi"), os.path.join(work, "single"))
        problems = check(program, work, counts) + check_late_counts(program, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
