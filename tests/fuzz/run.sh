#!/usr/bin/env bash
# One run of the binding layer's fuzz target on a sanitizer build, from the
# repository's root:
#   tests/fuzz/run.sh PKG SECONDS OUT [MODE]
# PKG is the build's pkg/ folder, OUT a folder for the run (OUT/corpus holds
# the engine's new inputs, OUT/findings a crashing input, OUT/log the output
# with the sanitizer's report). MODE is "engine" (atheris's libFuzzer, from
# the checked-in seeds) or "random" (uniformly random inputs). The engine
# needs COVERAGE_FORWARD, the built tests/fuzz/coverage_forward.c. Prints
# "<executions> executions, exit <status>, <seconds> s" and exits with the
# fuzzer's status. The library's exposure check is on, as in the test suite
# (OUT/exposure): a line logged during an input is a finding. FUZZ_TESTS names
# another tests/ folder to run the target of (an earlier commit's, say).
set -u
pkg=$(realpath "$1") seconds=$2 out=$(realpath -m "$3") mode=${4:-engine}
py=$PWD/.venv/bin/python
cxx=${CXX:-c++}
preload="$($cxx -print-file-name=libasan.so) $($cxx -print-file-name=libstdc++.so)"
[ "$mode" = random ] || preload="$(realpath "$COVERAGE_FORWARD") $preload"
mkdir -p "$out/corpus" "$out/findings"
rm -f "$out/exposure"
start=$SECONDS
if [ "$mode" = random ]; then
  set -- --random "$seconds" "$out/findings/"
else
  set -- -max_total_time="$seconds" -timeout=30 -rss_limit_mb=6144 -print_final_stats=1 \
    -artifact_prefix="$out/findings/" "$out/corpus" fuzz/corpus
fi
# Freed memory is overwritten (up to 4 KiB of each block), so that the interpreter's own read of a
# freed object (its code is not instrumented) crashes rather than pass unseen.
(cd "${FUZZ_TESTS:-tests}" && ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0:max_free_fill_size=4096:free_fill_byte=85 UBSAN_OPTIONS=print_stacktrace=1:abort_on_error=1 \
  PYTHONMALLOC=malloc PYTHONPATH="$pkg" LD_PRELOAD="$preload" KORVANE_EXPOSURE_LOG="$out/exposure" "$py" -m fuzz "$@") \
  > "$out/log" 2>&1
status=$?
# A random input that crashed is the last one written.
if [ -f "$out/findings/current" ]; then
  if [ $status -ne 0 ]; then mv "$out/findings/current" "$out/findings/crash-$(sha1sum "$out/findings/current" | cut -c1-40)"
  else rm "$out/findings/current"; fi
fi
executions=$(grep -o "number_of_executed_units: *[0-9]*" "$out/log" | grep -o "[0-9]*$")
echo "${executions:-0} executions, exit $status, $((SECONDS - start)) s"
exit $status
