#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh             the normal build
#   ./test.sh --sanitize  a second build with AddressSanitizer and UndefinedBehaviorSanitizer
#   ./test.sh --fuzz [seconds]  the fuzz targets built with clang and libFuzzer, each run for a while
set -euo pipefail
cd "$(dirname "$0")"

if [[ "${1:-}" == "--fuzz" ]]; then
    exec fuzz/run.sh "${2:-30}"
fi

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir=build-sanitize
    cmake_args+=(-DHIVEMESH_SANITIZE=address,undefined)
    export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp"
fi

scripts/install-packages.sh
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300
