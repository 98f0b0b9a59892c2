#!/usr/bin/env bash
# Builds every target with clang (ASan + UBSan, fuzzer coverage) in build-fuzz/ and runs each
# libFuzzer target for a bounded, seeded number of executions over pydicom's files as seed
# corpus: the DICOM reader, then the whole pixel path.
#   tools/fuzz.sh [runs]     default 40000 executions per target, at most 120 s each
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh test

runs=${1:-40000}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFREMORA_FUZZ=ON -DFREMORA_TESTS=OFF -DFREMORA_BENCH=OFF >/dev/null
cmake --build "$dir"

# The seeds are copied for each target, so the fuzzer's additions never touch the corpus and
# one target's additions never seed the next.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
data=$(/usr/bin/python3 -c 'import os, pydicom; print(os.path.join(os.path.dirname(pydicom.__file__), "data"))')

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
for target in dicom_fuzz pixel_fuzz; do
    echo "== $target"
    seeds="$scratch/$target"
    mkdir -p "$seeds"
    find "$data/test_files" "$data/charset_files" -maxdepth 1 -type f -name '*.dcm' -exec cp {} "$seeds/" \;
    "$dir/fuzz/$target" -seed=1 -runs="$runs" -max_len=65536 -timeout=10 -max_total_time=120 \
        -print_final_stats=1 "$seeds"
done
