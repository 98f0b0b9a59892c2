#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each for a
# bounded, seeded number of executions over pydicom's files as seed corpus.
#   tools/fuzz.sh [runs]     default 40000 executions per target
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh test

runs=${1:-40000}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFREMORA_FUZZ=ON -DFREMORA_TESTS=OFF -DFREMORA_BENCH=OFF >/dev/null
cmake --build "$dir" --target dicom_fuzz net_fuzz

# The seeds are copied for each run, so the fuzzer's additions never touch the corpus.
seeds=$(mktemp -d)
netseeds=$(mktemp -d)
trap 'rm -rf "$seeds" "$netseeds"' EXIT
data=$(/usr/bin/python3 -c 'import os, pydicom; print(os.path.join(os.path.dirname(pydicom.__file__), "data"))')
find "$data/test_files" "$data/charset_files" -maxdepth 1 -type f -name '*.dcm' -exec cp {} "$seeds/" \;

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
"$dir/fuzz/dicom_fuzz" -seed=1 -runs="$runs" -max_len=65536 -timeout=10 -max_total_time=240 \
    -print_final_stats=1 "$seeds"

# The DIMSE response readers and field decoder, seeded with answers captured from a print server.
cp tests/netprint/data/*.bin "$netseeds/"
"$dir/fuzz/net_fuzz" -seed=1 -runs="$runs" -max_len=4096 -timeout=10 -max_total_time=60 \
    -print_final_stats=1 "$netseeds"
