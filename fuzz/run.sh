#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (in
# build-fuzz/) and runs each for the given time on a working copy of its seeds and its reproducers:
#
#   fuzz/run.sh [seconds] [target...]      (./test.sh --fuzz [seconds] runs it for every target)
#
# The working corpus (build-fuzz/fuzz/corpus/<name>/) grows from run to run; a dictionary fuzz/<name>.dict,
# where there is one, is passed to the target. Up to FUZZ_JOBS targets run at once (default: half the
# cores, at most 4), each with its own temporary HOME and TMPDIR. Fails when a target crashed, hung,
# leaked or broke one of its properties; the input that did it is kept in build-fuzz/fuzz/crashes/<name>/
# and the run's output in build-fuzz/fuzz/logs/<name>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/run.sh [seconds] [target...]" >&2
    exit 2
fi
build_dir=build-fuzz
fuzz_dir=$build_dir/fuzz

scripts/install-packages.sh clang libclang-rt-14-dev
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHIVEMESH_SANITIZE=address,undefined,fuzzer-no-link -DHIVEMESH_LIBFUZZER=ON
cmake --build "$build_dir" -j "$(nproc)" --target hivemesh_fuzz

targets=("$@")
if ((${#targets[@]} == 0)); then
    for program in "$fuzz_dir"/*_fuzzer; do
        name=$(basename "$program")
        targets+=("${name%_fuzzer}")
    done
fi
jobs_max=${FUZZ_JOBS:-$(($(nproc) / 2))}
((jobs_max > 4)) && jobs_max=4
((jobs_max < 1)) && jobs_max=1

scratch=$(mktemp -d)
trap 'rm -rf -- "${scratch:?}"' EXIT

run_target() {
    local name=$1
    local corpus=$fuzz_dir/corpus/$name
    local crashes=$fuzz_dir/crashes/$name
    local home=$scratch/$name
    mkdir -p "$corpus" "$crashes" "$fuzz_dir/logs" "$home/tmp" "$home/runtime"
    chmod 700 "$home/runtime"
    local seed
    for seed in "$fuzz_dir/seeds/$name"/*; do
        [[ -e "$corpus/$(basename "$seed")" ]] || cp "$seed" "$corpus/"
    done
    local inputs=("$corpus")
    [[ -d fuzz/reproducers/$name ]] && inputs+=("fuzz/reproducers/$name")
    local options=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$crashes/")
    [[ -f fuzz/$name.dict ]] && options+=(-dict="fuzz/$name.dict")
    local status=0
    HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
        XDG_RUNTIME_DIR=$home/runtime TMPDIR=$home/tmp \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$fuzz_dir/${name}_fuzzer" "${options[@]}" "${inputs[@]}" >"$fuzz_dir/logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$scratch/$name.status"
}

echo "Fuzzing ${#targets[@]} targets for ${seconds} s each, ${jobs_max} at a time"
for name in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs_max)); do
        wait -n || true
    done
    run_target "$name" &
done
wait

failed=0
printf '%-24s %12s %8s %8s %8s  %s\n' target executions cov ft corpus result
for name in "${targets[@]}"; do
    log=$fuzz_dir/logs/$name.log
    status=$(cat "$scratch/$name.status" 2>/dev/null || echo "?")
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corpus=$(find "$fuzz_dir/corpus/$name" -type f | wc -l)
    result=ok
    if [[ "$status" != 0 ]]; then
        result="FAILED (see $log; inputs kept in $fuzz_dir/crashes/$name/)"
        failed=1
    fi
    printf '%-24s %12s %8s %8s %8s  %s\n' "$name" "${executions:--}" "${cov:--}" "${ft:--}" "$corpus" "$result"
done
exit "$failed"
