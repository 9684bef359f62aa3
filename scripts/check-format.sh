#!/usr/bin/env bash
# Fails when a C++ file of the tree is not in the house style (.clang-format).
# With --fix, formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -d .git ] || [ -f .git ]; then
    files=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    files=$(find . \( -path './build*' -o -path './.git' \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
if [ "${1:-}" = "--fix" ]; then
    printf '%s\n' $files | xargs clang-format -i
else
    printf '%s\n' $files | xargs clang-format --dry-run -Werror
fi
