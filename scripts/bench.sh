#!/usr/bin/env bash
# Builds the release preset and runs every benchmark with fixed sizes, then prints one table
# (benchmark, figure, value, unit) so that two runs compare line by line. Every rate is
# wall-clock unless its name says CPU; data and packet rates are also given as a share of a
# saturated USB 2.0 bus (60 MB/s, 4 M short packets/s). The load of the machine is printed
# before, after and with every benchmark: absolute figures change with it.
#   scripts/bench.sh                 all benchmarks
#   scripts/bench.sh ingest viewdb   only these (names as in bench/)
#   scripts/bench.sh idle            the program's CPU use over 60 s idle (empty window, a log
#                                    open, a log open with the software unit attached)
# PELMOR_JOBS sets the build's parallel jobs (default 3); PELMOR_BENCH_OUT the folder of the
# JSON results (default build/release/bench-results).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELMOR_JOBS:-3}
out=${PELMOR_BENCH_OUT:-build/release/bench-results}

all=(idle ingest viewdb fileconv storage capture logfile logview render export search statistics vbus devicemodel)
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${all[@]}")

targets=()
idle=0
for n in "${names[@]}"; do
  if [ "$n" = idle ]; then
    idle=1
    targets+=(pelmor QrxRes pelmor_data host_res_images qvcapture fileconv unitsim)
    continue
  fi
  targets+=("${n}_bench")
  [ "$n" = devicemodel ] && targets+=(devicemodel_scanner_bench)
done
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target "${targets[@]}"

# Fixed sizes, so that runs compare.
export PELMOR_INGEST_MB=1024 PELMOR_CAPTURE_MB=1024 PELMOR_LOGFILE_MB=256 PELMOR_VBUS_BENCH_MIB=64
export PELMOR_EXPORT_ROWS=10000000

mkdir -p "$out"
run() {  # name, binary, extra arguments...
  local name=$1 bin=$2
  shift 2
  local runner=()
  if [ -z "${DISPLAY:-}" ]; then runner=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"); fi
  echo "== $name (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  "${runner[@]}" "build/release/bench/$bin" --benchmark_format=json --benchmark_out_format=json \
    --benchmark_out="$out/$name.json" "$@" >/dev/null || echo "$name failed" >&2
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$idle" = 1 ]; then
  idle_runner=()
  if [ -z "${DISPLAY:-}" ]; then idle_runner=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"); fi
  log=../shared/captures/hs-flash-drive.dt
  [ -f "$log" ] || log=tests/fixtures/captures/hs-flash-drive.dt
  for mode in "" "--log $log" "--log $log --unit"; do
    # shellcheck disable=SC2086
    "${idle_runner[@]}" python3 scripts/idle_cpu.py build/release/bin $mode || echo "idle $mode failed" >&2
  done
fi
for t in "${targets[@]}"; do
  case "$t" in *_bench) ;; *) continue ;; esac
  run "${t%_bench}" "$t"
  # The bulk mix also at 4 GiB: the database's memory must stay flat.
  if [ "$t" = ingest_bench ]; then PELMOR_INGEST_MB=4096 run ingest-4GiB "$t" --benchmark_filter=Bulk; fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" "${targets[@]}" <<'EOF'
import json, os, re, sys
out, targets = sys.argv[1], [t for t in sys.argv[2:] if t.endswith("_bench")]
files = []
for t in targets:
    n = t[:-len("_bench")]
    files.append(n)
    if n == "ingest":
        files.append("ingest-4GiB")
skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "family_index", "per_family_instance_index", "time_unit", "cpu_time", "aggregate_name",
        "error_occurred", "error_message", "label"}
rows = []
for f in files:
    path = os.path.join(out, f + ".json")
    if not os.path.exists(path):
        continue
    with open(path) as h:
        data = json.load(h)
    for b in data.get("benchmarks", []):
        name = re.sub(r"/(iterations:\d+|manual_time|real_time)", "", b["name"])
        if f == "ingest-4GiB":
            name += "@4GiB"
        if b.get("error_occurred"):
            rows.append((name, "error", b.get("error_message", ""), ""))
            continue
        rows.append((name, "time", "%.4g" % b["real_time"], b.get("time_unit", "ns")))
        for k, v in b.items():
            if k in skip or k == "real_time" or not isinstance(v, (int, float)):
                continue
            if k == "bytes_per_second":
                rows.append((name, "throughput", "%.4g" % (v / 1e6), "MB/s"))
            elif k == "items_per_second":
                rows.append((name, "items", "%.4g" % v, "1/s"))
            elif "/" in k:  # a rate: its name is its unit
                rows.append((name, k.split("/")[0], "%.4g" % v, k))
                # Data and packet rates against a saturated USB 2.0 bus.
                if k == "MB/s":
                    rows.append((name, "bus share", "%.3g" % (v / 60.0), "x 60 MB/s"))
                elif k == "packets/s":
                    rows.append((name, "bus share", "%.3g" % (v / 4e6), "x 4M packets/s"))
            else:
                unit = k.split("_")[-1] if "_" in k else ""
                rows.append((name, k, "%.4g" % v, unit))
w = max([len(r[0]) for r in rows] + [9])
print("%-*s  %-14s %12s  %s" % (w, "benchmark", "figure", "value", "unit"))
for r in rows:
    print("%-*s  %-14s %12s  %s" % (w, r[0], r[1], r[2], r[3]))
EOF
