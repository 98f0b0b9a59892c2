/*
 * Writes a pydicom script into a temporary directory, runs it once through the peer runner, and
 * hands out the paths of the native DICOM files it writes there, for the JPEG-LS and JPEG 2000
 * peer tests. PeerSources is a lazily built singleton: the first Get() constructs it, and every
 * later call returns the same list. The temporary directory lives as long as that static object,
 * so the files stay on disk for the rest of the process. When the script fails, the list is empty.
 * PydicomTestFile names a file in pydicom's own test_files folder.
 */
#pragma once
// Native peer-test sources for the JPEG-LS and JPEG 2000 tests, made once with pydicom.
#include "PeerRunner.h"

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

namespace codec_test {

// Native files of 64 x 48 pixels (GDCM's coder needs more than a few pixels): 8-bit gray,
// 16-bit with 12 stored, signed 16-bit, RGB and two 16-bit frames; made once with pydicom.
inline constexpr const char* kMakeSources = R"(
import sys, numpy as np, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out = sys.argv[1]
rng = np.random.default_rng(5)
y, x = np.mgrid[0:48, 0:64]
def save(name, arr, samples, bits, stored, signed, photometric, frames=1):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset(); ds.file_meta = meta; ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID; ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"; ds.SamplesPerPixel = samples; ds.PhotometricInterpretation = photometric
    if samples == 3: ds.PlanarConfiguration = 0
    if frames > 1: ds.NumberOfFrames = frames
    ds.Rows = 48; ds.Columns = 64; ds.BitsAllocated = bits; ds.BitsStored = stored
    ds.HighBit = stored - 1; ds.PixelRepresentation = signed
    ds.PixelData = arr.tobytes()
    ds.save_as(out + "/" + name + ".dcm", write_like_original=False)
save("gray8", ((x * 4 + y) % 256 + rng.integers(0, 8, (48, 64))).clip(0, 255).astype(np.uint8), 1, 8, 8, 0, "MONOCHROME2")
save("gray12", (x * 60 + y * 3 + rng.integers(0, 64, (48, 64))).astype(np.uint16) & 4095, 1, 16, 12, 0, "MONOCHROME2")
save("gray16s", (x * 300 - y * 400 + rng.integers(-90, 90, (48, 64))).astype(np.int16), 1, 16, 16, 1, "MONOCHROME2")
rgb = np.stack([x * 4, y * 5, (x + y) * 2], axis=-1) + rng.integers(0, 6, (48, 64, 3))
save("rgb8", rgb.clip(0, 255).astype(np.uint8), 3, 8, 8, 0, "RGB")
save("frames16", np.stack([x * 900 + y, y * 1200 + x]).astype(np.uint16), 1, 16, 16, 0, "MONOCHROME2", 2)
)";

class PeerSources
{
public:
    // C++ runs the static's constructor exactly once, even when threads call Get() at the same
    // time, and every caller gets the same vector, which is empty if making the files failed.
    static const std::vector<std::string>& Get()
    {
        static PeerSources sources;
        return sources.m_paths;
    }

private:
    PeerSources()
    {
        // The script and the files it writes share one directory, which is removed when the static
        // is destroyed at exit.
        const std::string out = m_dir.path().toStdString();
        {
            // The inner scope closes the stream, so the script is flushed to disk before Python is
            // started on it.
            std::ofstream script(out + "/make.py");
            script << kMakeSources;
        }
        // Both paths are shell-quoted because the temporary path is passed through a command line.
        // On failure m_paths stays empty, so a test that loops over the sources runs no cases.
        if (!RunPeer(PythonCommand(ShellQuote(out + "/make.py") + " " + ShellQuote(out))))
            return;
        // The filter lists only the .dcm outputs, which skips make.py itself; QDir sorts the names
        // by default, so the order is the same on every run.
        for (const QString& name : QDir(m_dir.path()).entryList({QStringLiteral("*.dcm")}))
            m_paths.push_back(out + "/" + name.toStdString());
    }
    // Owns the directory that holds the generated files; removing it deletes the files, so it must
    // live as long as m_paths is used.
    QTemporaryDir m_dir;
    std::vector<std::string> m_paths;
};

// Gives the path of a named file in pydicom's test_files folder, through PydicomDataFile.
inline std::string PydicomTestFile(const char* name)
{
    return PydicomDataFile(std::string("test_files/") + name);
}

} // namespace codec_test
