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
#   scripts/bench.sh memory          the program's memory over three rounds of opening 30 logs as
#                                    tabs and closing them all, driven as a user does on a display
#                                    of its own with a window manager (resident size, Pss and its
#                                    anonymous part at the start, with all open and all closed)
#   scripts/bench.sh export          the export bench, and tshark on the same traffic: its open,
#                                    text and CSV figures as ratios to tshark's, per packet and
#                                    per line written. tshark is not built here: install it from
#                                    the distribution (Debian/Ubuntu: apt-get install tshark).
#                                    Without it the export figures are printed alone.
# PELMOR_JOBS sets the build's parallel jobs (default 3); PELMOR_BENCH_OUT the folder of the
# JSON results (default build/release/bench-results); PELMOR_TSHARK_PACKETS the packets tshark
# reads (default 500000: the first ones of the export bench's traffic; tshark keeps every
# packet in memory, so it gets a slice and the comparison is of rates per packet and per line).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELMOR_JOBS:-3}
out=${PELMOR_BENCH_OUT:-build/release/bench-results}

all=(idle ingest viewdb fileconv storage capture logfile logview render export search statistics vbus devicemodel)
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${all[@]}")

targets=()
idle=0
memory=0
for n in "${names[@]}"; do
  if [ "$n" = idle ]; then
    idle=1
    targets+=(pelmor QrxRes pelmor_data host_res_images qvcapture fileconv unitsim)
    continue
  fi
  if [ "$n" = memory ]; then
    memory=1
    targets+=(pelmor QrxRes pelmor_data host_res_images qvcapture fileconv)
    continue
  fi
  targets+=("${n}_bench")
  [ "$n" = devicemodel ] && targets+=(devicemodel_scanner_bench)
done
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target "${targets[@]}"

# Fixed sizes, so that runs compare.
export PELMOR_INGEST_MB=1024 PELMOR_CAPTURE_MB=1024 PELMOR_LOGFILE_MB=256 PELMOR_VBUS_BENCH_MIB=64
export PELMOR_EXPORT_ROWS=${PELMOR_EXPORT_ROWS:-10000000}  # smaller for a quick look

mkdir -p "$out"
rm -f "$out/tshark.json"
tshark_packets=${PELMOR_TSHARK_PACKETS:-500000}
have_tshark=0
if command -v tshark >/dev/null; then have_tshark=1; fi

# tshark on the export bench's traffic, each way timed with its output written to a file:
# reading and dissecting every packet without output (open), the full dissection of every
# packet as text (-V) and one CSV line of fields a packet. Wall seconds, packets, lines and the
# load go to tshark.json, with tshark's start-up (reading a file without packets).
tshark_runs() {
  local pcap=$1 file="$out/tshark-output.txt" fields=()
  for f in frame.number frame.time_relative usbll.pid usbll.device_addr usbll.endp usbll.crc5 usbll.data \
    usbll.crc16 usbll.crc16.status; do fields+=(-e "$f"); done
  local -A how=([open]="-q" [text]="-V" [csv]="-T fields -E separator=, -E quote=d ${fields[*]}")
  local packets=0 start end startup=()
  head -c 24 "$pcap" >"$out/tshark-empty.pcap"
  for _ in 1 2 3; do  # the least of three: the start-up alone, with as little of the load as may be
    start=$EPOCHREALTIME
    tshark -r "$out/tshark-empty.pcap" -q >/dev/null 2>&1 || echo "tshark failed on an empty file" >&2
    end=$EPOCHREALTIME
    startup+=("$end - $start")
  done
  rm -f "$out/tshark-empty.pcap"
  {
    echo "{"
    printf '"startup": %s,\n' "$(python3 -c "print(min(${startup[0]}, ${startup[1]}, ${startup[2]}))")"
    local first=1
    for k in csv text open; do  # CSV first: its lines are the packets
      local load lines
      load=$(cut -d' ' -f1 /proc/loadavg)
      echo "== tshark $k: tshark -r <$packets packets> ${how[$k]} (load $load)" >&2
      start=$EPOCHREALTIME
      # shellcheck disable=SC2086
      tshark -r "$pcap" ${how[$k]} >"$file" 2>/dev/null || echo "tshark $k failed" >&2
      end=$EPOCHREALTIME
      lines=$(wc -l <"$file")
      [ "$k" = csv ] && packets=$lines
      [ $first = 1 ] || echo ","
      first=0
      printf '"%s": {"seconds": %s, "packets": %s, "lines": %s, "load": %s}' \
        "$k" "$(python3 -c "print($end - $start)")" "$packets" "$lines" "$load"
    done
    echo "}"
  } >"$out/tshark.json"
  rm -f "$file"
}

run() {  # name, binary, extra arguments...
  local name=$1 bin=$2
  shift 2
  local runner=()
  if [ -z "${DISPLAY:-}" ]; then runner=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"); fi
  echo "== $name (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  cut -d' ' -f1 /proc/loadavg >"$out/$name.load"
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
if [ "$memory" = 1 ]; then
  captures=../shared/captures
  [ -d "$captures" ] || captures=tests/fixtures/captures
  echo "== memory (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  rm -f "$out/memory.json"
  tests/support/program/own_display.sh python3 scripts/memory_rounds.py build/release/bin "$captures" \
    "$out/memory.json" --shots "$out/memory-shots" || echo "memory failed" >&2
fi
for t in "${targets[@]}"; do
  case "$t" in *_bench) ;; *) continue ;; esac
  if [ "$t" = export_bench ]; then
    if [ "$have_tshark" = 1 ]; then
      PELMOR_EXPORT_PCAP="$out/export-traffic.pcap" PELMOR_EXPORT_PCAP_PACKETS=$tshark_packets run export "$t"
      tshark_runs "$out/export-traffic.pcap"
      rm -f "$out/export-traffic.pcap"
    else
      echo "tshark is not installed: the export figures are printed without tshark's on the same traffic" \
        "(Debian/Ubuntu: apt-get install tshark)." >&2
      run export "$t"
    fi
    continue
  fi
  run "${t%_bench}" "$t"
  # The bulk mix also at 4 GiB: the database's memory must stay flat.
  if [ "$t" = ingest_bench ]; then PELMOR_INGEST_MB=4096 run ingest-4GiB "$t" --benchmark_filter=Bulk; fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

items=("${targets[@]}")
[ "$memory" = 1 ] && items+=(memory)
python3 - "$out" "${items[@]}" <<'EOF'
import json, os, re, shutil, sys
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
# The memory rounds write their rows as they are.
if "memory" in sys.argv[2:] and os.path.exists(os.path.join(out, "memory.json")):
    rows += [tuple(r) for r in json.load(open(os.path.join(out, "memory.json")))["rows"]]
w = max([len(r[0]) for r in rows] + [9])
print("%-*s  %-14s %12s  %s" % (w, "benchmark", "figure", "value", "unit"))
for r in rows:
    print("%-*s  %-14s %12s  %s" % (w, r[0], r[1], r[2], r[3]))

# The export against tshark on the same traffic: rates per packet of the log and per line
# written, and their ratios (above 1: faster than tshark).
ts_path, ex_path = os.path.join(out, "tshark.json"), os.path.join(out, "export.json")
if "export" in files and not shutil.which("tshark"):
    print("\nexport: no comparison with tshark, which is not installed (Debian/Ubuntu: apt-get install tshark)")
elif "export" in files and os.path.exists(ts_path) and os.path.exists(ex_path):
    ts = json.load(open(ts_path))
    ours = {re.sub(r"/.*", "", b["name"]): b for b in json.load(open(ex_path)).get("benchmarks", [])
            if not b.get("error_occurred")}
    load = open(os.path.join(out, "export.load")).read().strip()
    for mode in ("open", "text", "csv"):  # without the start-up, as our figures have none
        ts[mode]["seconds"] -= ts["startup"]
    pairs = [("open", "Open", "open", "indexing and composing the rows / tshark -q"),
             ("text", "Text", "text", "text export, no tables / tshark -V"),
             ("text+tables", "TextWithTables", "text", "text export with setup tables / tshark -V"),
             ("csv", "Csv", "csv", "CSV export / tshark -T fields (9 fields a packet)")]
    print()
    some = next(iter(ours.values()), {})
    print("export against tshark on the same traffic: ours %d packets (%d rows) at load %s; tshark the first"
          " %d packets at load %s (open), %s (text), %s (csv)" % (
              some.get("packets", 0), some.get("rows", 0), load, ts["csv"]["packets"],
              ts["open"]["load"], ts["text"]["load"], ts["csv"]["load"]))
    print("tshark's times are without its start-up of %.2f s (the least of three reads of a file without packets)" % ts["startup"])
    print("%-12s %14s %14s %7s %14s %14s %7s  %s" % ("figure", "packets/s", "tshark", "ratio", "lines/s",
                                                     "tshark", "ratio", "what"))
    for label, bench, mode, what in pairs:
        b, t = ours.get(bench), ts.get(mode)
        if not b or not t:
            continue
        if t["seconds"] <= 0:
            print("%-12s %14.4g %14s  tshark's time is within its start-up: give it more packets  %s" % (
                label, b["packets/s"], "-", what))
            continue
        tp = t["packets"] / t["seconds"]
        row = "%-12s %14.4g %14.4g %6.3gx" % (label, b["packets/s"], tp, b["packets/s"] / tp)
        if "lines/s" in b and t["lines"]:
            tl = t["lines"] / t["seconds"]
            row += " %14.4g %14.4g %6.3gx" % (b["lines/s"], tl, b["lines/s"] / tl)
        else:
            row += " %14s %14s %7s" % ("-", "-", "-")
        print(row + "  " + what)
    for label, bench, mode, _ in pairs:
        b, t = ours.get(bench), ts.get(mode)
        if b and t and "lines" in b and t["packets"]:
            print("lines a packet, %-12s ours %.3g, tshark %.3g" % (label, b["lines"] / b["packets"],
                                                                  t["lines"] / t["packets"]))
EOF
