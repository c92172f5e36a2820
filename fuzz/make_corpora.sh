#!/usr/bin/env bash
# Builds the kept corpus of each fuzz target, fuzz/<folder>/corpus/ (corpus-<x>/ for a second
# target <folder>_<x>_fuzz of a folder), from real inputs: the kept
# captures, the shipped description, template, settings and history files, the fixtures of the
# tests, the inputs kept in fuzz/<folder>/seeds/ and a few files the engines write themselves.
# Inputs get the leading mode byte their target expects. libFuzzer's merge (-merge=1) then keeps
# only the inputs that add coverage. Run after `cmake --build --preset fuzz`; the corpus folders
# are written anew.
#
#   fuzz/make_corpora.sh [target...]     (names as in fuzz/*/CMakeLists.txt; default: all below)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/fuzz/fuzz
captures=${PELMOR_CAPTURES:-tests/fixtures/captures}
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT

# prefixed BYTE FILE OUT: OUT is the byte (two hex digits) followed by the file.
prefixed() {
  { printf "\\x$1"; cat "$2"; } >"$3"
}

# What each target is fed before the merge; folder $raw/<target>.
collect() {
  local t=$1 out=$raw/$1 dir
  mkdir -p "$out"
  dir=$(dirname "$(grep -l "pelmor_fuzz($t " fuzz/*/CMakeLists.txt)")
  [ -d "$dir/seeds" ] && cp "$dir"/seeds/* "$out"/
  case $t in
    fileconv_fuzz)  # bit 0 set: the file as it stands; clear: the signature is put in front.
      # The captures' first 12 KiB (a cut file is read up to its cut) keep the corpus small.
      for c in "$captures"/*.dt; do
        n=$(basename "$c" .dt)
        head -c 12288 "$c" >"$raw/cut.dt"
        for m in 01 03 07 0f; do prefixed $m "$raw/cut.dt" "$out/$n-$m"; done
        { printf '\x00'; tail -c +17 "$raw/cut.dt"; } >"$out/$n-body"
      done ;;
    descparse_fuzz)  # modes 0 to 3 (1 with bit 7: the second language column); pieces of 2 KiB
      # of the shipped descriptions (the first three of each file) keep the inputs short: the
      # reader's time grows with the text, and short inputs let the fuzzer try more of them
      for f in data/*.zuz data/usb.if; do
        n=$(basename "$f")
        for piece in 0 1 2; do
          dd if="$f" of="$raw/piece" bs=2048 skip=$piece count=1 status=none
          [ -s "$raw/piece" ] || continue
          for m in 00 01 81 02 03; do prefixed $m "$raw/piece" "$out/$n-$piece-$m"; done
        done
      done ;;
    descparse_run_fuzz)  # table runs over captured bytes
      for c in "$captures"/*.dt; do
        n=$(basename "$c" .dt)
        for at in 0 4096 20000; do head -c $((at + 600)) "$c" | tail -c 600 >"$out/$n-$at"; done
      done ;;
    settings_fuzz)  # bit 0: loaded from a file; bit 1: saved and loaded again
      for f in data/LogSettings.qrx tests/fixtures/settings/*.qrx; do
        n=$(basename "$f" .qrx)
        for m in 00 01 03; do prefixed $m "$f" "$out/$n-$m"; done
      done ;;
    storage_fuzz)  # files written by the engine (bit 0; bit 1: version 4), some patched
      printf '\x01\x00\x00\x10' >"$out/one-small"
      printf '\x03\x03\x00\x10\x20\x00\x80\x00\x01\x00\x01\x30' >"$out/v4-four-streams-sub"
      printf '\x01\x01\x20\x00\x00\x08\x01\x10\x00\x00\x00\x00\xff\xff' >"$out/patched-header"
      printf '\x03\x02\x40\x00\x00\x30\x01\x05\x00\x02\x00\xfe\xff\xff' >"$out/v4-patched-fat" ;;
    findhistory_fuzz)  # the shipped empty history, and histories of every form
      cp data/finddata.his "$out/shipped"
      python3 - "$out" <<'EOF'
import struct, sys
def record(form, values, masks):
    return struct.pack('<ii', form, len(values)) + bytes(values) + bytes(masks)
end = struct.pack('<i', -1)
out = sys.argv[1]
open(out + '/four-forms', 'wb').write(
    record(0, [0x55, 0x53, 0x42, 0x43], [0xFF] * 4) + record(1, [0x12], [0x0F]) + record(2, [200, 0], [0xFF, 0xFF]) +
    record(3, list(b'USBC'), [0xFF] * 4) + end)
open(out + '/longest', 'wb').write(record(0, list(range(64)), [0xF0] * 64) + end)
open(out + '/twenty', 'wb').write(b''.join(record(i % 4, [i], [0xFF]) for i in range(20)) + end)
EOF
      ;;
    tlv_fuzz)  # even: tagged records (the area of a stored log head); odd: stream programs
      for f in fuzz/logfile/seeds/records; do { printf '\x00'; tail -c +2 "$f"; } >"$out/records"; done
      for c in "$captures"/ls-mouse-enumeration.dt; do { printf '\x01'; head -c 400 "$c"; } >"$out/program"; done ;;
    findtemplate_fuzz)
      for f in data/*.find_template; do cp "$f" "$out/"; done ;;
  esac
}

# A folder's target named after it keeps corpus/; another target <folder>_<x>_fuzz keeps corpus-<x>/.
corpus_of() {
  local short=${1%_fuzz} folder
  folder=$(basename "$2")
  if [ "$short" = "$folder" ]; then echo "$2/corpus"; else echo "$2/corpus-${short#"${folder}"_}"; fi
}

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fileconv_fuzz descparse_fuzz descparse_run_fuzz settings_fuzz storage_fuzz
  findhistory_fuzz tlv_fuzz findtemplate_fuzz ucs_fuzz logfile_fuzz devicemodel_fuzz usbdbsnap_fuzz usbdblists_fuzz
  usbdbblocks_fuzz analysers_fuzz)
for t in "${targets[@]}"; do
  collect "$t"
  dir=$(dirname "$(grep -l "pelmor_fuzz($t " fuzz/*/CMakeLists.txt)")
  corpus=$(corpus_of "$t" "$dir")
  rm -rf "$corpus"
  mkdir -p "$corpus"
  "$bin/$t" -merge=1 -timeout=20 "$corpus" "$raw/$t" >"$raw/$t.log" 2>&1 || {
    echo "$t: merge failed, see below" >&2
    tail -n 20 "$raw/$t.log" >&2
    exit 1
  }
  echo "$t: $(ls "$corpus" | wc -l) inputs, $(du -sk "$corpus" | cut -f1) KiB"
done
