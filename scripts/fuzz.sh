#!/usr/bin/env bash
# The libFuzzer targets, built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh --build           only builds them
#   scripts/fuzz.sh [TARGET...]       the test command's run: every input of
#                                     the committed corpus (tests/fuzz/corpus/TARGET),
#                                     then a fixed number of runs from a fixed
#                                     seed; the same answer every time
#   scripts/fuzz.sh --campaign [TARGET...]
#                                     a long search from random seeds
#                                     (FUZZ_SECONDS, 1800 by default, FUZZ_JOBS
#                                     processes per target, 2 by default); the
#                                     inputs that found new coverage and every
#                                     input that failed are copied into the
#                                     committed corpus, for a developer to commit
#
# Without names every target runs, all at once. A failure leaves the input
# that caused it in build/fuzz (crash-*, timeout-*, ...), and a failing input
# of the corpus is named.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}"
need_clang_runtime
mode=test
case "${1:-}" in
--build | --campaign) mode=${1#--}; shift ;;
esac
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DSENSORTEST_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$(nproc)" >/dev/null
[ "$mode" = build ] && exit 0

# Each target and its runs from the fixed seed: about 10 seconds of a core
# each, so that all of them take about a minute beside the sanitizer tests on
# 2 cores.
declare -A fixed_runs=(
    [port_string]=400000 [sim_config]=160000 [emulator_config]=160000 [limits]=220000
    [sensor]=3500000 [program_byte]=7000000 [telnet]=250000
)
# The readers of TOML text are given TOML's tokens and the characters the
# parser library once mishandled.
declare -A dictionary=([sim_config]=toml.dict [emulator_config]=toml.dict [limits]=toml.dict)
seed=20270104
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(port_string sim_config emulator_config limits sensor program_byte telnet)
for target in "${targets[@]}"; do
    [ -n "${fixed_runs[$target]:-}" ] || { echo "fuzz.sh: no target fuzz_$target" >&2; exit 2; }
done
# The fixed runs take the same path every time only with the addresses of
# the process fixed (the fuzzer learns from the values its target compares,
# pointers too) and without rereading their folder on a timer.
fixed_addresses=(setarch "$(uname -m)" -R)
if ! "${fixed_addresses[@]}" true 2>/dev/null; then
    echo "fuzz.sh: the addresses of a process cannot be fixed here: the fixed runs may take another path" >&2
    fixed_addresses=()
fi
# Undefined behaviour is reported with the calls that led to it.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
corpus_of() { echo "$PWD/tests/fuzz/corpus/$1"; }
# The options of every run of a target, into the array options.
set_options() {
    local target=$1
    options=(-timeout=10 -rss_limit_mb=2048)
    [ -z "${dictionary[$target]:-}" ] || options+=(-dict="$PWD/tests/fuzz/${dictionary[$target]}")
}

# The committed corpus input by input, then the fixed runs, which start from
# it in the order of its names and keep what they find in a scratch folder.
test_target() {
    local target=$1 work=build/fuzz/work/$target options inputs=() input
    set_options "$target"
    for input in "$(corpus_of "$target")"/*; do inputs+=("$input"); done
    build/fuzz/bin/fuzz_$target "${options[@]}" "${inputs[@]}" || return 1
    rm -rf "$work" && mkdir -p "$work"
    (IFS=,; echo "${inputs[*]}") >"$work.seeds"
    "${fixed_addresses[@]}" build/fuzz/bin/fuzz_$target "${options[@]}" -artifact_prefix="$PWD/build/fuzz/$target-" \
        -reload=0 -runs="${fixed_runs[$target]}" -seed=$seed -seed_inputs=@"$PWD/$work.seeds" "$work"
}

# A long search from random seeds into a scratch folder, then what it found
# into the committed corpus: the fewest inputs that reach branches it does
# not reach (how often a branch runs does not count, which keeps the corpus
# small), and every input that failed.
campaign_target() {
    local target=$1 work=build/fuzz/campaign/$target options found=0 input
    set_options "$target"
    mkdir -p "$work"
    build/fuzz/bin/fuzz_$target "${options[@]}" -artifact_prefix="$PWD/$work-" -seed=0 \
        -fork="${FUZZ_JOBS:-2}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="${FUZZ_SECONDS:-1800}" "$work" "$(corpus_of "$target")" || true
    build/fuzz/bin/fuzz_$target "${options[@]}" -set_cover_merge=1 -use_counters=0 "$(corpus_of "$target")" "$work" || return 1
    for input in "$work"-*; do
        [ -e "$input" ] || continue
        cp "$input" "$(corpus_of "$target")/${input##*/"$target"-}"
        echo "fuzz_$target: a failing input, tests/fuzz/corpus/$target/${input##*/"$target"-}"
        found=$((found + 1))
    done
    [ $found -eq 0 ]
}

status=0
pids=()
for target in "${targets[@]}"; do
    "${mode}_target" "$target" >"build/fuzz/$target.log" 2>&1 &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log=build/fuzz/$target.log
    if wait "${pids[$i]}"; then
        if [ "$mode" = test ]; then
            echo "fuzz_$target: $(ls "$(corpus_of "$target")" | wc -l) inputs of the corpus, then" \
                "$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | sed -E 's/^#([0-9]+)[[:space:]]+DONE +(cov: [0-9]+ ft: [0-9]+).*/\1 runs from a fixed seed (\2)/')"
        else
            echo "fuzz_$target: corpus of $(ls "$(corpus_of "$target")" | wc -l) inputs"
        fi
    else
        echo "fuzz_$target FAILED:"
        { grep -E '^Running: ' "$log" || true; } | tail -1
        { grep -E -A12 'ERROR|runtime error|deadly signal' "$log" || true; } | head -40
        grep -E 'Test unit written to|failing input' "$log" || true
        status=1
    fi
done
exit $status
