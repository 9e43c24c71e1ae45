#!/usr/bin/env bash
# Runs the .reg importer over many generated files (deep nesting, long names, every
# escape, NUL characters, invalid UTF-16, truncated lines): each file must be taken whole
# or refused naming one of its lines, and nothing may crash. The suite runs 300 files;
# this runs ROUNDS (default 20000) for each of the seeds given (default 1 2 3).
#   scripts/fuzz-reg.sh [ROUNDS] [SEED...]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20000}
shift || true
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)
cmake --build build --target test_env
for seed in "${seeds[@]}"; do
    echo "seed $seed, $rounds files"
    DOLVANE_FUZZ_SEED=$seed DOLVANE_FUZZ_ROUNDS=$rounds \
        build/tests/test_env --gtest_filter='RegFuzz.*' --gtest_brief=1
done
