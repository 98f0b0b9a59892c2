#!/usr/bin/env bash
# Checks that the C++ sources are formatted as .clang-format says (clang-format --dry-run
# -Werror over the files tools/format.sh formats). Prints the files that differ and exits 1
# if there are any.
set -euo pipefail
exec bash "$(dirname "$0")/format.sh" --check
