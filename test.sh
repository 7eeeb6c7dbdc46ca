#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh             the normal build
#   ./test.sh --sanitize  a second build with AddressSanitizer and UndefinedBehaviorSanitizer
#   ./test.sh --fuzz [seconds]  the fuzz targets built with clang and libFuzzer, each run for a while
#   ./test.sh --sanitize=thread
#                         a third build with ThreadSanitizer, running every test
set -euo pipefail
cd "$(dirname "$0")"

if [[ "${1:-}" == "--fuzz" ]]; then
    exec fuzz/run.sh "${2:-30}"
fi

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
ctest_args=()
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir=build-sanitize
    cmake_args+=(-DHIVEMESH_SANITIZE=address,undefined)
    export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp"
    # Undefined behaviour fails the test that shows it instead of leaving a line in its output.
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
elif [[ "${1:-}" == "--sanitize=thread" ]]; then
    build_dir=build-tsan
    cmake_args+=(-DHIVEMESH_SANITIZE=thread)
    # Qt, libcurl, OpenSSL and glibc are not built with ThreadSanitizer, so it cannot see their locks: the
    # memory they touch through the functions it intercepts (memcpy, malloc, free) is left unchecked there,
    # while every access of our own code stays checked.
    export TSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/tsan.supp:ignore_noninstrumented_modules=1"
fi

scripts/install-packages.sh
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300 "${ctest_args[@]}"
