#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh             the normal build, the check of the lock annotations (scripts/check-thread-safety)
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
# A sanitizer build serves the tests only: no benchmarks and no program that no test starts, and less
# optimisation with line tables in place of full debug information, which builds in about 40% less time;
# the reports still name every function and line. GCC 12 at -O1 reports false positives of
# -Wmaybe-uninitialized in the standard library's optional code (the normal build keeps that warning).
sanitizer_flags="-O1 -g1 -DNDEBUG -Wno-maybe-uninitialized"
sanitizer_build_args=(-DHIVEMESH_BUILD_BENCH=OFF -DHIVEMESH_BUILD_PROGRAMS=OFF
                      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$sanitizer_flags"
                      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$sanitizer_flags")
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir=build-sanitize
    cmake_args+=(-DHIVEMESH_SANITIZE=address,undefined "${sanitizer_build_args[@]}")
    export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp"
    # Undefined behaviour fails the test that shows it instead of leaving a line in its output.
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
elif [[ "${1:-}" == "--sanitize=thread" ]]; then
    build_dir=build-tsan
    cmake_args+=(-DHIVEMESH_SANITIZE=thread "${sanitizer_build_args[@]}")
    # Qt, libcurl, OpenSSL and glibc are not built with ThreadSanitizer, so it cannot see their locks: the
    # memory they touch through the functions it intercepts (memcpy, malloc, free) is left unchecked there,
    # while every access of our own code stays checked.
    export TSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/tsan.supp:ignore_noninstrumented_modules=1"
fi

scripts/install-packages.sh
# An include that points up a layer fails here, before anything is built (include_rules.txt).
python3 scripts/check-includes.py
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)"
# The lock annotations are the same in every build: the normal one checks them.
if [[ "$build_dir" == build ]]; then
    scripts/check-thread-safety "$build_dir"
fi
# Two tests for each core: the tests spend about half their time waiting (on their servers, the programs they
# start and their timers), and they give the same result on a busy machine. The time-out only ends a test
# that hangs: far beyond the longest test's time on a loaded machine (a few minutes under a sanitizer with
# twice as many tests running as there are cores).
ctest --test-dir "$build_dir" --output-on-failure -j "$((2 * $(nproc)))" --timeout 900
