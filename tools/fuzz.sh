#!/usr/bin/env bash
# Builds every target with clang (ASan + UBSan, fuzzer coverage) in build-fuzz/ and runs each
# libFuzzer target for a bounded, seeded number of executions over pydicom's files as seed
# corpus: the DICOM reader, the whole pixel path and the DIMSE response readers.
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
# Each target: its seeds, its largest input and its time bound.
#   dicom_fuzz, pixel_fuzz: pydicom's files; net_fuzz: DIMSE answers captured from a print server.
for spec in dicom_fuzz:65536:120 pixel_fuzz:65536:120 net_fuzz:4096:60; do
    IFS=: read -r target maxlen seconds <<<"$spec"
    echo "== $target"
    seeds="$scratch/$target"
    mkdir -p "$seeds"
    if [ "$target" = net_fuzz ]; then
        cp tests/netprint/data/*.bin "$seeds/"
    else
        find "$data/test_files" "$data/charset_files" -maxdepth 1 -type f -name '*.dcm' -exec cp {} "$seeds/" \;
    fi
    "$dir/fuzz/$target" -seed=1 -runs="$runs" -max_len="$maxlen" -timeout=10 \
        -max_total_time="$seconds" -print_final_stats=1 "$seeds"
done
