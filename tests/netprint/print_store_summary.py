#!/usr/bin/python3
"""Summarises what the print server stored in its database folder, as JSON on stdout.

Each stored print (SP_*.dcm) gives its originator, the attributes of its film box and its
image boxes (position and the SOP Instance UID of the stored image); each hardcopy image
(HG_*.dcm) gives its size, photometric interpretation, pixel aspect ratio and the MD5 of its
pixel bytes without the pad byte. Usage: print_store_summary.py FOLDER
"""
import glob
import hashlib
import json
import os
import sys

import pydicom

FILM_BOX_KEYWORDS = [
    "ImageDisplayFormat", "FilmOrientation", "FilmSizeID", "MagnificationType", "BorderDensity",
    "EmptyImageDensity", "Trim", "ConfigurationInformation", "RequestedResolutionID",
]


def text(value):
    if isinstance(value, pydicom.multival.MultiValue):
        return "\\".join(str(v) for v in value)
    return str(value)


def summarise_print(path):
    ds = pydicom.dcmread(path)
    summary = {"file": os.path.basename(path), "originator": "", "filmBox": {}, "imageBoxes": []}
    for item in ds[0x2130, 0x0015].value if (0x2130, 0x0015) in ds else []:
        if (0x2100, 0x0070) in item:
            summary["originator"] = text(item[0x2100, 0x0070].value)
    for item in ds[0x2130, 0x0030].value if (0x2130, 0x0030) in ds else []:
        for keyword in FILM_BOX_KEYWORDS:
            if keyword in item:
                summary["filmBox"][keyword] = text(item.data_element(keyword).value)
    for item in ds[0x2130, 0x0040].value if (0x2130, 0x0040) in ds else []:
        refs = item[0x0008, 0x1140].value if (0x0008, 0x1140) in item else []
        summary["imageBoxes"].append({
            "position": int(item[0x2020, 0x0010].value),
            "image": str(refs[0][0x0008, 0x1155].value) if refs else "",
        })
    summary["imageBoxes"].sort(key=lambda box: box["position"])
    return summary


def summarise_image(path):
    ds = pydicom.dcmread(path)
    size = int(ds.Rows) * int(ds.Columns) * int(ds.SamplesPerPixel) * ((int(ds.BitsAllocated) + 7) // 8)
    return str(ds.SOPInstanceUID), {
        "rows": int(ds.Rows),
        "columns": int(ds.Columns),
        "photometric": str(ds.PhotometricInterpretation),
        "aspect": text(ds.get("PixelAspectRatio", "")),
        "md5": hashlib.md5(bytes(ds.PixelData)[:size]).hexdigest(),
    }


def main():
    folder = sys.argv[1]
    prints = [summarise_print(p) for p in sorted(glob.glob(os.path.join(folder, "SP_*.dcm")))]
    images = dict(summarise_image(p) for p in sorted(glob.glob(os.path.join(folder, "HG_*.dcm"))))
    json.dump({"prints": prints, "images": images}, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
