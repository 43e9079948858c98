#!/usr/bin/env bash
# Runs every fuzz target for a fixed number of executions, starting from its seed corpus in
# fuzz/corpus/<target>/. The targets come from the ASan+UBSan build (scripts/sanitize.sh asan,
# folder build-asan). New interesting inputs go to a scratch folder; a crash leaves its
# reproducer in fuzz/corpus/<target>/ (file name crash-...), where the ordinary test run replays
# it from then on.
#
#   fuzz/run.sh [runs per target] [target ...]      default 20000 runs, every target
#
# Environment: BUILD (default build-asan), MAX_LEN (default 4096), TIMEOUT (seconds per input,
# default 10; raise it on a loaded machine, where a starved process passes it on ordinary inputs), MAX_TIME (seconds per target, whichever of it and the runs comes first; default no
# limit), MERGE=1 to add to fuzz/corpus/<target>/ the new inputs that reach code the corpus
# does not, no larger than MERGE_MAX_LEN bytes (default 512) so the corpus stays small; LOGS=<folder>
# to keep each target's libFuzzer output there (<target>.log, <target>.merge.log) after the run.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-asan}"
runs="${1:-20000}"
shift || true
targets=("$@")
# Every target the build knows (tests/native/fuzz/CMakeLists.txt) unless some are named.
[ ${#targets[@]} -eq 0 ] &&
    read -ra targets <<< "$(sed -n 's/^set(VELMORA_FUZZ_TARGETS \(.*\))$/\1/p' "$root/tests/native/fuzz/CMakeLists.txt")"

# No leak checks while fuzzing: JUCE keeps objects for the whole process (the replay in the
# sanitizer stage checks leaks, with its suppressions). libFuzzer is told as well (-detect_leaks=0),
# or it runs every input that ends with more allocations than frees a second time to look for one.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

scratch="$(mktemp -d /tmp/velmora-fuzz-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

failed=0
for target in "${targets[@]}"; do
    exe="$build/tests/fuzz/velmora-fuzz-$target"
    seeds="$root/fuzz/corpus/$target"
    if [ ! -x "$exe" ]; then
        echo "$target: $exe is missing (run scripts/sanitize.sh asan first)" >&2
        failed=1
        continue
    fi
    mkdir -p "$scratch/$target"
    start=$(date +%s)
    "$exe" -runs="$runs" -max_total_time="${MAX_TIME:-0}" -max_len="${MAX_LEN:-4096}" -timeout="${TIMEOUT:-10}" \
        -artifact_prefix="$seeds/" -print_final_stats=1 -detect_leaks=0 -report_slow_units="${TIMEOUT:-10}" \
        "$scratch/$target" "$seeds" > "$scratch/$target.log" 2>&1
    status=$?
    done_runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$target.log" | grep -o '[0-9]*$')
    # Coverage after the seed corpus ran and at the last status line: edges (cov) and features (ft).
    initial=$(grep -oE 'INITED cov: [0-9]+ ft: [0-9]+' "$scratch/$target.log" | grep -oE 'cov.*')
    coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$scratch/$target.log" | tail -n 1)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$scratch/$target.log" | grep -o '[0-9]*$')
    echo "$target: ${done_runs:-?} executions in $(( $(date +%s) - start )) s (${rate:-?}/s)," \
        "${initial:-no coverage line} at start, ${coverage:-no coverage line} at the end, exit $status"
    if [ $status -ne 0 ]; then
        failed=1
        grep -E 'ERROR|SUMMARY|fuzz property broken|runtime error' "$scratch/$target.log" | head -5
    fi
    # What the run found before it stopped is kept, whatever stopped it.
    if [ "${MERGE:-0}" = 1 ]; then
        before=$(ls "$seeds" | wc -l)
        "$exe" -merge=1 -max_len="${MERGE_MAX_LEN:-512}" "$seeds" "$scratch/$target" > "$scratch/$target.merge.log" 2>&1
        echo "$target: corpus $before -> $(ls "$seeds" | wc -l) files"
    fi
    [ -n "${LOGS:-}" ] && mkdir -p "$LOGS" && cp "$scratch/$target".*log "$LOGS/"
done
exit $failed
