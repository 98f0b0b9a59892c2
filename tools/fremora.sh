#!/usr/bin/env bash
# Installs what is needed, builds Fremora and Tavisco (and the manual beside Fremora) and starts
# Fremora (arguments are passed on). Without a file it opens a sample image it makes itself.
# Without a display it runs under Xvfb, saves a screenshot of the window in the build folder and
# says where.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DFREMORA_TESTS=OFF -DFREMORA_BENCH=OFF >/dev/null
cmake --build build-run --target Fremora Tavisco fremora_sample

args=("$@")
if [ ${#args[@]} -eq 0 ]; then
    build-run/app/fremora_sample build-run/sample.dcm
    args=(build-run/sample.dcm)
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build-run/app/Fremora "${args[@]}"
fi
shot="$PWD/build-run/fremora-screenshot.png"
rm -f "$shot"
FREMORA_SCREENSHOT="$shot" xvfb-run -a -s "-screen 0 1280x900x24" build-run/app/Fremora "${args[@]}"
if [ -f "$shot" ]; then
    echo "No display: Fremora ran under Xvfb. Screenshot of its window: $shot"
else
    echo "No display: Fremora ran under Xvfb but left no screenshot." >&2
    exit 1
fi
