#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the repository's .clang-format.
#   tools/format.sh           rewrites every file in place
#   tools/format.sh --check   changes nothing; lists the files that differ, exit 1 if any
# The files are the tracked *.h and *.cpp of the libraries, the programs, the benchmarks, the
# fuzz targets, the tests, docs/ and packaging/, so build folders are never touched. A case table whose rows
# the tool would spread over many lines (each field of a row on a line of its own once the row
# holds a lambda) stands between "// clang-format off" and "// clang-format on". The generated
# dicom/DicomTags.h is left as tools/gen_dictionary.py writes it. The style is set for
# the clang-format 14 of Debian 12 (tools/deps.sh test); another version may format differently.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
FOLDERS=(platform dicom pixel engine ui netprint app batch bench fuzz tests docs packaging)
GENERATED=(dicom/DicomTags.h)

if ! command -v "$CLANG_FORMAT" >/dev/null; then
    echo "$CLANG_FORMAT not found; tools/deps.sh test installs it" >&2
    exit 2
fi

pathspecs=()
for d in "${FOLDERS[@]}"; do
    pathspecs+=("$d/*.h" "$d/*.cpp")
done
for f in "${GENERATED[@]}"; do
    pathspecs+=(":(exclude)$f")
done
mapfile -d '' files < <(git ls-files -z -- "${pathspecs[@]}")

if [ "${1:-}" != --check ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" -i --style=file
    exit 0
fi

# One clang-format run per batch of files; each difference is reported as
# "file:line:col: error: code should be clang-formatted", so the file names are the first field.
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
if printf '%s\0' "${files[@]}" \
        | xargs -0 -n 50 "$CLANG_FORMAT" --dry-run -Werror --style=file 2>"$tmp"; then
    exit 0
fi
differ=$(grep -E '^[^: ]+:[0-9]+:[0-9]+: error: code should be clang-formatted' "$tmp" \
    | cut -d: -f1 | sort -u || true)
if [ -z "$differ" ]; then
    cat "$tmp" >&2 # clang-format failed for another reason
    exit 2
fi
echo "$differ"
echo "These files differ from .clang-format; tools/format.sh formats them." >&2
exit 1
