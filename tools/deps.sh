#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs. The one list of them.
#   tools/deps.sh build   what building and running the programs needs
#   tools/deps.sh test    that, plus the test peers and fixture corpus
set -euo pipefail

BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev           # Qt 6 Core, Gui, Widgets, PrintSupport, Test
    libxcb1-dev                      # X11 close requests a modal dialog would hide (DICOM print)
    qt6-image-formats-plugins        # Qt's TIFF reader and writer (libtiff)
    libtbb-dev                       # parallel loops
    libopenjp2-7-dev libcharls-dev   # JPEG 2000, JPEG-LS
    libgdcm-dev                      # only its IJG libjpeg builds (8, 12, 16 bits)
    zlib1g-dev
    xvfb                             # tools/fremora.sh without a display
)
TEST_PACKAGES=(
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
    libdcmtk-dev                     # DCMTK decoders, reference of the RLE bench only
    dcmtk libgdcm-tools dicom3tools libopenjp2-tools libjpeg-tools
    orthanc curl                     # a real archive for the storage tests, read back over its REST API
    poppler-utils                    # pdftoppm, pdfinfo: printed pages read back
    python3 python3-pydicom python3-numpy python3-gdcm python3-pil
    clang libclang-rt-14-dev         # libFuzzer targets (tools/fuzz.sh)
    clang-format                     # tools/format.sh, tools/format-check.sh (version 14)
    slurmctld slurmd slurm-client munge  # the Slurm array job test (private daemons, as root)
    dpkg-dev file                    # the Debian package: cpack's dependency list (dpkg-shlibdeps)
    lintian desktop-file-utils appstream xdg-utils man-db  # tools/package-check.sh
)

packages=("${BUILD_PACKAGES[@]}")
if [ "${1:-build}" = test ]; then
    packages+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
