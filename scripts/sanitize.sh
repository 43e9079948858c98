#!/usr/bin/env bash
# Sanitizer builds with clang.
#
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan),
#                              runs the native tests, the host torture and the fuzz corpus. The
#                              same folder carries the libFuzzer executables (fuzz/run.sh).
#   scripts/sanitize.sh tsan   ThreadSanitizer build (build-tsan), runs the host torture.
#   scripts/sanitize.sh ci     the CI stage after the ordinary tests (build-asan-ci): ASan + UBSan
#                              built for a cold machine's time budget (-O1, line tables only, no
#                              coverage instrumentation, no libFuzzer executables: the corpus
#                              replay needs none), running the native, host torture and
#                              fuzz-corpus tests; with SANITIZE_GUI=1 also the GUI tests.
#   scripts/sanitize.sh all    asan and tsan (the default).
#
# Any sanitizer report fails the run. Each build and test step prints its time. Environment:
# JOBS (default 2), CTEST_ARGS (extra ctest arguments, e.g. -R torture).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-2}"
what="${1:-all}"
clangxx="$(command -v clang++-14 || command -v clang++)"
clangc="$(command -v clang-14 || command -v clang)"
suppressions="$root/scripts/sanitize-suppressions"

configure() { # folder, sanitizer flags, extra cmake arguments...
    local dir="$1" flags="$2"
    shift 2
    cmake -S "$root" -B "$dir" -DVELMORA_TESTS=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$clangc" -DCMAKE_CXX_COMPILER="$clangxx" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" \
        "$@"
}

# Only what the runs need: the test executables, the web view helper and the real page (the
# editor and end-to-end tests drive it). The plug-in formats are not built; see excluded below.
native_targets=(velmora-processor-tests velmora-engine-tests velmora-engine-realtime-tests
                velmora-editor-tests velmora-update-tests velmora-torture-tests velmora-fuzz-replay
                velmora-webview-frames-tests)
gui_targets=(velmora-editor-page-tests velmora-webview-bridge-tests velmora-webview-helper-life-tests
             velmora-webview-painting-tests velmora-e2e-tests velmora-webview)
# The tests of those, by CTest name: they open windows and the web view, which allocate through
# Xlib and GTK, built without frame pointers; their leak reports need full stacks to be told
# apart (see lsan.txt).
gui='^(webview-(bridge|helper-life|painting|at-shutdown)|editor-with-page|end-to-end)$'

# What cannot run in a sanitizer build, by CTest name:
# - lv2-*, standalone-*, real-input-*: they need the built LV2 bundle and standalone app, and an
#   instrumented plug-in cannot be loaded into a host that is not (jalv, lilv would need the
#   sanitizer runtime preloaded). The same processor runs in-process in the torture and
#   end-to-end tests here.
# - hosting: compiles a second, hosting-enabled copy of JUCE and loads the built formats; the
#   formats are not built here (see above).
# - installed-package: packs the built formats and apps, which are not built here.
# - contract-tables and the page tests (label "page") run JavaScript in Node and Chromium: nothing
#   of ours there is instrumented.
# - <executable>_NOT_BUILT: the placeholders CTest lists for test executables not built here.
excluded='^(lv2-.*|standalone-.*|hosting|real-input-.*|installed-package|contract-tables)$|_NOT_BUILT$'

# The fuzz targets, as the build lists them (fuzz/CMakeLists.txt).
fuzz_targets() {
    sed -n 's/^set(VELMORA_FUZZ_TARGETS \(.*\))$/\1/p' "$root/tests/native/fuzz/CMakeLists.txt"
}

export_asan_options() {
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$suppressions/lsan.txt:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.txt"
}

# Builds the targets named, printing the time under `what`.
build_timed() { # folder, what, targets...
    local dir="$1" what="$2" start=$SECONDS
    shift 2
    cmake --build "$dir" -j "$jobs" --target "$@"
    echo "sanitizer build ($what) took $((SECONDS - start)) s"
}

# Runs the native, torture and fuzz-corpus tests, then (with gui=1) the GUI tests.
test_timed() { # folder, with the GUI tests (1) or not
    local dir="$1" status=0 start=$SECONDS
    (cd "$dir" && ctest --output-on-failure -j "$jobs" -LE page -E "$excluded|$gui" ${CTEST_ARGS:-}) || status=1
    echo "sanitizer native, torture and fuzz-corpus tests took $((SECONDS - start)) s"
    if [ "$2" = 1 ]; then
        start=$SECONDS
        (cd "$dir" && ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
            ctest --output-on-failure -j "$jobs" -R "$gui" ${CTEST_ARGS:-}) || status=1
        echo "sanitizer GUI tests took $((SECONDS - start)) s"
    fi
    return $status
}

run_asan() {
    local dir="$root/build-asan"
    # fuzzer-no-link instruments everything for coverage; only the fuzz executables link libFuzzer.
    configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link" \
        -DVELMORA_FUZZ=ON
    local fuzzers=()
    for t in $(fuzz_targets); do fuzzers+=("velmora-fuzz-$t"); done
    build_timed "$dir" "all" "${native_targets[@]}" "${gui_targets[@]}" "${fuzzers[@]}"
    export_asan_options
    test_timed "$dir" 1
}

# The CI stage: a cold machine builds every JUCE module again with clang and the sanitizers.
# -O1 with line tables only (the reports keep file and line) and no coverage instrumentation
# keep that build to about 1,030 s of CPU, within CI's hour after the ordinary build and tests.
run_ci() {
    local dir="$root/build-asan-ci"
    configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=undefined" \
        -DVELMORA_FUZZ=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
    local with_gui=${SANITIZE_GUI:-0}
    build_timed "$dir" "native" "${native_targets[@]}"
    [ "$with_gui" = 1 ] && build_timed "$dir" "GUI" "${gui_targets[@]}"
    export_asan_options
    test_timed "$dir" "$with_gui"
}

run_tsan() {
    local dir="$root/build-tsan"
    configure "$dir" "-fsanitize=thread" -DVELMORA_FUZZ=OFF
    cmake --build "$dir" -j "$jobs" --target velmora-torture-tests
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.txt"
    (cd "$dir" && ctest --output-on-failure -R 'HostTorture|EditorTorture' ${CTEST_ARGS:-})
}

case "$what" in
    asan) run_asan ;;
    ci) run_ci ;;
    tsan) run_tsan ;;
    all) run_asan; run_tsan ;;
    *) echo "usage: $0 [asan|tsan|ci|all]" >&2; exit 2 ;;
esac
