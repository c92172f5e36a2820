#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each of them for a while. For developers; not part of the test run.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# seconds: run time of each target (default 60); PELMOR_FUZZ_RUNS, when set, ends a target
# earlier once it has run that many inputs; PELMOR_FUZZ_PARALLEL targets run at a time
# (default 2), PELMOR_JOBS build jobs (default 2). Targets are named as in fuzz/*/CMakeLists.txt
# (e.g. storage_fuzz); without names every target runs. Each target keeps its corpus in
# build/fuzz/corpus/<name> (the target's name without "_fuzz"), grown from run to run
# (the kept corpus fuzz/<folder>/corpus/ or corpus-<x>/, fuzz/<folder>/seeds/ and the settings
# fixtures seed it; fuzz/make_corpora.sh makes the kept corpora; fuzz/<folder>/<folder>.dict is passed
# as a dictionary), and writes what it found (crash-*, leak-*, timeout-*, oom-*) to
# build/fuzz/artifacts/<name>/. The exit status is 1 when a target found something, 0 when all
# ran clean.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
jobs=${PELMOR_JOBS:-2}
build=build/fuzz

case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds] [target...]" >&2; exit 2 ;;
esac
case "${PELMOR_FUZZ_RUNS:-0}" in
  ''|*[!0-9]*) echo "PELMOR_FUZZ_RUNS must be a number of runs" >&2; exit 2 ;;
esac

# target name -> its folder under fuzz/
declare -A folder_of=()
for list in fuzz/*/CMakeLists.txt; do
  dir=$(basename "$(dirname "$list")")
  for name in $(sed -n 's/^[[:space:]]*pelmor_fuzz(\([A-Za-z0-9_]*\).*/\1/p' "$list"); do
    folder_of[$name]=$dir
  done
done
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(printf '%s\n' "${!folder_of[@]}" | sort)
fi
for t in "${targets[@]}"; do
  if [ -z "${folder_of[$t]:-}" ]; then
    echo "unknown fuzz target: $t" >&2
    exit 2
  fi
done

cmake --preset fuzz >/dev/null || exit 2
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}" || exit 2

# The targets write scratch files (compound files, settings files): a folder in memory keeps
# them off the disk, and takes whatever a crashing run leaves behind.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/pelmor-fuzz.XXXXXX) && export TMPDIR=$scratch
  trap '[ -n "${scratch:-}" ] && rm -rf "$scratch"' EXIT
fi

# A small quarantine and no filling of new blocks: the targets make and free many large buffers
# per input, and a fresh page for each costs more than the run itself (ASAN_OPTIONS given by the
# caller win).
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0}

# Runs one target; its outcome goes to its artifact folder (last-run.log, last-status).
run_one() {
  local t=$1 dir name corpus artifacts kept log status
  dir=${folder_of[$t]}
  name=${t%_fuzz}  # a folder may hold several targets: each keeps its own corpus
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  # Inputs kept in the source tree seed the corpus (read only; new inputs go to $corpus).
  local seeds=()
  kept=fuzz/$dir/corpus
  [ "$name" != "$dir" ] && kept=fuzz/$dir/corpus-${name#"${dir}"_}
  [ -d "$kept" ] && seeds+=("$kept")
  [ -d "fuzz/$dir/seeds" ] && seeds+=("fuzz/$dir/seeds")
  [ "$dir" = settings ] && [ -d tests/fixtures/settings ] && seeds+=(tests/fixtures/settings)
  # A dictionary of the format's words, when the target has one.
  local dict=()
  [ -f "fuzz/$dir/$dir.dict" ] && dict+=(-dict="fuzz/$dir/$dir.dict")
  local runs=()
  [ -n "${PELMOR_FUZZ_RUNS:-}" ] && runs+=(-runs="$PELMOR_FUZZ_RUNS")
  log=$artifacts/last-run.log
  "$build/fuzz/$t" -max_total_time="$seconds" "${runs[@]}" -timeout=20 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1
  status=$?
  echo $status >"$artifacts/last-status"
}

# The targets run side by side, PELMOR_FUZZ_PARALLEL at a time (default 2).
parallel=${PELMOR_FUZZ_PARALLEL:-2}
echo "running ${#targets[@]} targets for ${seconds}s each, $parallel at a time"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  artifacts=$build/artifacts/$name
  log=$artifacts/last-run.log
  status=$(cat "$artifacts/last-status" 2>/dev/null || echo 2)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    echo "== $t: FAILED (exit $status, ${runs:-?} runs); see $log and $artifacts/"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix)' "$log" | head -n 5 | sed 's/^/   /'
  else
    echo "== $t: ok, ${runs:-?} runs, ${rate:-?} per second, ${cov:-no coverage line}"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that found something: ${failed[*]}"
  exit 1
fi
echo "all ${#targets[@]} fuzz targets ran clean"
