#!/usr/bin/env bash
# Source-based coverage of the fuzz targets: builds them with coverage instrumentation (the fuzz
# preset with PELMOR_FUZZ_COVERAGE, in build/fuzz-coverage; the sanitizers stay
# on because the libraries built for fuzzing take their callbacks from the sanitizer runtime),
# runs each target once over its inputs (the kept corpus and seeds, and the corpus
# scripts/fuzz.sh grew in build/fuzz/corpus/<name> when there is one) and writes llvm-cov's
# summary of the project's own sources each target reaches to fuzz/coverage.txt (or the file
# given): the total, and the lines reached per folder.
#
#   fuzz/coverage.sh [output] [target...]      (PELMOR_JOBS build jobs, default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-fuzz/coverage.txt}
shift || true
build=build/fuzz-coverage
jobs=${PELMOR_JOBS:-2}
profraw=$(mktemp -d)
# The project's own sources: not the targets, the tests' helpers or the system's headers.
src=$(pwd)
skip="^($src/)?(\.\./)*(fuzz|tests)/|^/usr/"
trap 'rm -rf "$profraw"' EXIT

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

# Configured on every run (quick when nothing changed): a folder configured once would keep the
# preset's settings of that day and miss the ones added to the preset since.
cmake --preset fuzz -B "$build" -DPELMOR_FUZZ_COVERAGE=ON >/dev/null
# A target that does not build is reported as such; the others still run.
cmake --build "$build" -j "$jobs" --target "${targets[@]}" -- -k 0 || echo "some targets did not build" >&2

{
  echo "Coverage of the fuzz targets over their inputs ($(date -u +%Y-%m-%d), llvm-cov report; the"
  echo "project's own sources each target links, without fuzz/ and tests/)."
} >"$out"
for t in "${targets[@]}"; do
  dir=${folder_of[$t]}
  name=${t%_fuzz}
  inputs=()
  kept=fuzz/$dir/corpus
  [ "$name" != "$dir" ] && kept=fuzz/$dir/corpus-${name#"${dir}"_}
  for d in "$kept" "fuzz/$dir/seeds" "build/fuzz/corpus/$name"; do
    [ -d "$d" ] && [ -n "$(ls -A "$d")" ] && inputs+=("$d")
  done
  if [ ${#inputs[@]} -eq 0 ] || [ ! -x "$build/fuzz/$t" ]; then
    printf '\n== %s: %s\n' "$t" "$([ -x "$build/fuzz/$t" ] && echo "no inputs" || echo "not built")" >>"$out"
    continue
  fi
  LLVM_PROFILE_FILE="$profraw/$name.profraw" "$build/fuzz/$t" -runs=0 -timeout=60 -rss_limit_mb=4096 \
    "${inputs[@]}" >"$profraw/$name.log" 2>&1 || echo "$t: exit $? (see the summary anyway)" >&2
  llvm-profdata merge -sparse "$profraw/$name.profraw" -o "$profraw/$name.profdata"
  files=$(ls "${inputs[@]}" | wc -l)
  {
    echo
    echo "== $t ($files inputs)"
    llvm-cov report "$build/fuzz/$t" -instr-profile="$profraw/$name.profdata" \
      -ignore-filename-regex="$skip" | awk 'NR == 1 || /^TOTAL/ || /^-+$/ && NR < 3'
    # Per folder of the code under test: lines reached.
    llvm-cov report "$build/fuzz/$t" -instr-profile="$profraw/$name.profdata" \
      -ignore-filename-regex="$skip" |
      awk -v src="$src/" '$1 ~ /\// { if (index($1, src) == 1) $1 = substr($1, length(src) + 1); sub(/^(\.\.\/)+/, "", $1); n = split($1, p, "/"); f = p[1]; for (i = 2; i < n; ++i) f = f "/" p[i];
                       lines[f] += $8; missed[f] += $9 }
           END { for (f in lines) if (lines[f]) printf "   %-60s lines %6d  reached %5.1f%%\n", f, lines[f],
                 100 * (lines[f] - missed[f]) / lines[f] }' | sort
  } >>"$out"
done
echo "written: $out"
