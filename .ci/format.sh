#!/usr/bin/env bash
# format.sh - the format check of CI: clang-format with the repository's
# .clang-format on the C and C++ lines changed since the branch left main
# (the merge base with FORMAT_BASE, default main), never on the rest of the
# tree. Prints the changes it asks for and fails when there are any; run
# `git clang-format $(git merge-base HEAD main)` to make them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh format

base_ref=${FORMAT_BASE:-main}
base=""
for ref in "$base_ref" "origin/$base_ref"; do
  if base=$(git merge-base HEAD "$ref" 2>/dev/null); then break; fi
  base=""
done
if [ -z "$base" ]; then
  echo "format check skipped: no merge base with $base_ref"
  exit 0
fi

set +e
report=$(git clang-format --diff --extensions c,h,cpp "$base" 2>&1)
set -e
case "$report" in
  "no modified files to format" | "clang-format did not modify any files")
    echo "format check: the lines changed since ${base:0:12} are formatted"
    ;;
  *)
    echo "$report"
    echo "format check: the lines above are not formatted as .clang-format says"
    exit 1
    ;;
esac
