#!/usr/bin/env bash
# The binding fuzzer's mutation score, from the repository's root:
#   tests/fuzz/mutants/score.sh build     each mutant built on the sanitizer build
#   tests/fuzz/mutants/score.sh run       the fuzzer run on each built mutant; the table
# A mutant (tests/fuzz/mutants/*.patch) removes one safety step of the binding
# layer. `build` copies the tree's files to $DIR/src (only those that differ,
# so one build folder serves every mutant and only the touched files
# recompile), and for each mutant applies it there, builds, keeps the built
# pkg/ as $DIR/pkg/<mutant> and takes the patch off again; the working tree
# is never patched. A mutant that no longer applies or does not build is
# reported and makes the script fail, rather than be scored. `run` runs the
# fuzzer (tests/fuzz/run.sh) RUNS times on each for SECONDS, PARALLEL at a
# time, and prints how many runs found it (a sanitizer report, a crash or a
# hang; an uncaught Python exception is listed apart) and when. "none" is the
# tree as it is, run alike and not scored: a finding there is not a mutant's.
# Environment: DIR (build/mutants), MUTANTS (names, "none" among them if
# wanted; default none and every mutant), RUNS (3),
# SECONDS_EACH (180), PARALLEL (3), MODE (engine or random; see run.sh),
# JOBS (4), COVERAGE_FORWARD (for the engine), FUZZ_TESTS (see run.sh).
set -u
cd "$(dirname "$0")/../../.."
dir=${DIR:-build/mutants}
patches=tests/fuzz/mutants
all=$(ls $patches/*.patch | xargs -n1 basename | sed 's/\.patch$//')
names=${MUTANTS:-$all}
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
failed=0

build() {
  mkdir -p "$dir/src" "$dir/pkg"
  git ls-files -co --exclude-standard | grep -v '^tests/fuzz/mutants/' | while read -r f; do
    cmp -s "$f" "$dir/src/$f" 2>/dev/null || { mkdir -p "$dir/src/$(dirname "$f")"; cp "$f" "$dir/src/$f"; }
  done
  [ -f "$dir/build/build.ninja" ] || cmake -S "$dir/src" -B "$dir/build" -G Ninja \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" -DKORVANE_TESTS=OFF -DKORVANE_STUBS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" > "$dir/configure.log" || return 1
  rm -rf "$dir/pkg/none"
  cmake --build "$dir/build" -j "${JOBS:-4}" > "$dir/build-none.log" 2>&1 || { echo "the tree does not build"; return 1; }
  cp -a "$dir/build/pkg" "$dir/pkg/none"
  for name in $names; do
    [ $name = none ] && continue
    patch=$(realpath "$patches/$name.patch")
    rm -rf "$dir/pkg/$name"
    if ! patch -p1 -s -f --no-backup-if-mismatch --dry-run -d "$dir/src" < "$patch" > /dev/null; then
      echo "$name: does not apply"; failed=1; continue
    fi
    patch -p1 -s -f --no-backup-if-mismatch -d "$dir/src" < "$patch"
    if cmake --build "$dir/build" -j "${JOBS:-4}" > "$dir/build-$name.log" 2>&1; then
      cp -a "$dir/build/pkg" "$dir/pkg/$name"
      echo "$name: built"
    else
      echo "$name: does not build (see $dir/build-$name.log)"; failed=1
    fi
    patch -R -p1 -s -f --no-backup-if-mismatch -d "$dir/src" < "$patch"
  done
}

# One run: "<mutant> <run> <found|error|missed> <seconds>".
one_run() {
  local name=$1 k=$2 out="$dir/runs/$1-$2"
  rm -rf "$out"
  local line; line=$(tests/fuzz/run.sh "$dir/pkg/$name" "${SECONDS_EACH:-180}" "$out" "${MODE:-engine}")
  local seconds=${line##*, }; seconds=${seconds% s}
  if grep -q "ERROR: AddressSanitizer\|runtime error:\|deadly signal\|Fatal Python error: Segmentation\|Fatal Python error: Aborted\|^Timeout (\|ERROR: libFuzzer: timeout" "$out/log"; then
    echo "$name $k found $seconds"
  elif [[ $line == *"exit 0,"* ]]; then
    echo "$name $k missed $seconds"
  else
    echo "$name $k error $seconds"
  fi
}

run() {
  mkdir -p "$dir/runs"
  local jobs=() name k
  for name in ${MUTANTS:-none $all}; do
    [ -d "$dir/pkg/$name" ] || { echo "$name: not built"; failed=1; continue; }
    for k in $(seq 1 "${RUNS:-3}"); do jobs+=("$name $k"); done
  done
  export -f one_run; export dir
  printf '%s\n' "${jobs[@]}" | xargs -P "${PARALLEL:-3}" -L1 bash -c 'one_run "$0" "$1"' > "$dir/results"
  local found=0 total=0
  printf '%-40s %s\n' mutant "found (seconds to find; error = an uncaught exception)"
  for name in ${MUTANTS:-none $all}; do
    grep -q "^$name " "$dir/results" || continue
    local hits; hits=$(grep -c "^$name [0-9]* found" "$dir/results")
    local times; times=$(grep "^$name " "$dir/results" | sort -k2n | awk '{printf " %s%s", $3 == "found" ? "" : $3 " ", $4}')
    printf '%-40s %s/%s:%s\n' "$name" "$hits" "$(grep -c "^$name " "$dir/results")" "$times"
    [ $name = none ] && continue
    total=$((total + 1))
    [ "$hits" -ge $(( (${RUNS:-3} * 2 + 2) / 3 )) ] && found=$((found + 1))
  done
  echo "score: $found of $total mutants found in at least two runs of three, ${SECONDS_EACH:-180} s each, ${MODE:-engine} mode"
}

case ${1:-} in
  build) build ;;
  run) run ;;
  *) echo "usage: $0 build|run" >&2; exit 2 ;;
esac
exit $failed
