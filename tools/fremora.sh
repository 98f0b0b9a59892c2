#!/usr/bin/env bash
# Installs what is needed, builds everything and starts Fremora (arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh build
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DFREMORA_TESTS=OFF -DFREMORA_BENCH=OFF >/dev/null
cmake --build build-run

if [ -x build-run/app/Fremora ]; then
    exec build-run/app/Fremora "$@"
fi
echo "Built the libraries in build-run/. Fremora is not part of the build yet; tools/test.sh runs the tests."
