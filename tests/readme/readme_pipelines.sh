#!/usr/bin/env bash
# Runs the shell blocks of README.md's "Trying it without a board" section,
# as the README has them at test time, so that they cannot go stale.
#
# Usage: readme_pipelines.sh <source-dir> <build-dir> <readme_record_check> [readme]
#
# Each fenced sh block runs from the source directory, as the README says,
# with three changes: `build/` paths name <build-dir>, /tmp/ is a scratch
# folder of this run, and the blocks are shortened (num-buffers and ffmpeg's
# -frames:v become 25). A block with a playout element must end by itself; a
# block with a capture element (run with gst-launch-1.0 -e) is interrupted
# once its file holds data and must then end its file. What each produced is
# checked as the table below says:
# - a capture file, by ffprobe: its format, and packets of each stream type;
# - a playout's record of the emulated wire, by readme_record_check (built
#   from tests/readme/readme_record_check.cpp): the pictures that aired, from
#   the slots the board filled from the element's buffers (not its repeated
#   slots or watchdog records), two field records a picture on an interlaced
#   multi-planar node; for SDI the level of the embedded sound line; for ASI
#   the file's packets, decoded from the wire's symbols, in the file's order.
#   A block that airs nothing fails, and says so.
set -euo pipefail

src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
record_check=$3
readme=${4:-$src/README.md}

# What a block that runs each element must produce. The file is the one the
# block names after `key=` (the last one). A capture file must be of the
# format before the colon, with packets of each stream type after it. A
# playout's record ("wire:" and the node's kind) must show at least the
# shortened block's pictures less `start`, what the element's start is
# stated to take; and:
# - sdi: a picture counts once, when it differs from the one aired before
#   (the element airs a picture again when it has no new one, and holds the
#   last after the end: measured, 26 aired on a busy machine, the last one
#   twice; the test pattern's noise patch changes in every picture). Slots
#   the board repeated between the element's first and last buffer mean the
#   element was late (its thread starved), and it then skips the pictures
#   those slots were due ("Each output frame shows the newest queued picture
#   due by then. The older ones are skipped", docs/sdi-playout.md): as many
#   pictures may be missing, but at most `late` of them. The first sound
#   line (channels 1 and 2) must be at `level` dBFS or more (RMS against a
#   full-scale word: a full-scale sine reads -3) over the counted pictures.
# - asi: the pictures are the video PES that start in the aired packets, and
#   every packet of the file the block names after `input`= airs once and in
#   order, null packets aside. The element drops the packets before the
#   file's first PCR ("Packets before the first PCR (PCR mode) ... are
#   dropped", docs/asi-playout.md), which the check allows; it drops nothing
#   else and adds nothing, null packets included (measured: of the 791
#   packets ffmpeg makes for 25 pictures the 3 before the first PCR, its
#   SDT, PAT and PMT, do not air; the 788 after it all do, idle or busy).
#
# start=0 on both. docs/sdi-playout.md has the output start "once `latency`
# ms of pictures are queued, and at least one picture more than the
# `hw-buffers` frames the device takes at once", and "the start of a live
# source's pictures ... never waits for sound": it states no picture that
# the start of a multi-planar run with embedded sound leaves out, and all 25
# air. docs/asi-playout.md states none either: the packets it drops come
# before the first picture.
# late=5: a fifth of the block's pictures. Measured: 4 slots repeated and
# 2 pictures skipped at most with 12 busy loops on 8 cores (2 runs of 20);
# with 8, 12 or 16 busy loops 0 in 10 runs each; beside the whole suite
# under ctest -j16 on 8 cores at most 2 slots (1 picture) in 9 runs. Only
# a machine overloaded three times over (compilers on every core and 12
# busy loops) starved it further: up to 73 slots, and as few as 9
# pictures aired. A run that airs 2 pictures of 25 with 23 slots repeated
# between them fails (tests/readme/test_readme_record_check.cpp).
# level=-20: audiotestsrc's sine (volume 0.8) reads -4.9 where it fills
# every period (measured -4.9, or -5.1 in the runs where the last of the 25
# pictures airs silent). A live source's sound that comes late loses what
# its pictures took without it: with 12 busy loops on 8 cores, 12 of 25
# pictures carried the tone (-8.1). -20 holds while one picture in 25 does,
# and fails on silence and on 16-bit samples not shifted up to 24 bits (48
# dB lower).
# element          kind     key       what the file holds
checks=(
  "vtkrrenderer    playout  record    wire:sdi,start=0,level=-20,late=5"
  "vtkrcapture     capture  location  matroska:video,audio"
  "vtasicapture    capture  location  mpegts:video"
  "vt_asi_renderer playout  record    wire:asi,start=0,input=location"
)
shortened=25          # pictures (num-buffers, -frames:v) of a shortened block
playout_timeout=180   # s a playout block may take to end by itself
capture_bytes=4000000 # bytes a capture file holds before the interrupt
capture_timeout=120   # s to wait for those bytes, then for the end after it

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v ffprobe >/dev/null || fail "ffprobe not found (scripts/setup installs ffmpeg)"
for f in "$readme" "$build/tests/emulator/libvtemu.so" "$build/plugins" "$record_check"; do
  [ -e "$f" ] || fail "$f does not exist"
done

scratch=$(mktemp -d "$PWD/readme-pipelines.XXXXXX")
job=
cleanup() {
  if [ -n "$job" ]; then kill -KILL -- "-$job" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# Each background block in a process group of its own: the interrupt goes to
# gst-launch-1.0 as Ctrl-C would, and nothing survives a failed wait.
set -m

# The section's fenced sh blocks, one file each.
awk -v dir="$scratch" '
  /^## / { in_section = ($0 ~ /^## Trying it without a board/) }
  in_section && /^```sh[[:space:]]*$/ { n++; file = sprintf("%s/block%d.sh", dir, n); next }
  in_section && file != "" && /^```[[:space:]]*$/ { close(file); file = ""; next }
  file != "" { print > file }
' "$readme"
blocks=("$scratch"/block*.sh)
[ -e "${blocks[0]}" ] || fail "no \`\`\`sh block in the section \"## Trying it without a board\" of $readme"
mapfile -t blocks < <(printf '%s\n' "${blocks[@]}" | sort -V)

# sed replacement text for a path (escapes \, & and the delimiter |).
sed_path() { printf '%s' "$1" | sed -e 's/[\\&|]/\\&/g'; }

# The file a block names after key (location=... or record = ...), under
# the scratch folder once rewritten; the last one when it names several.
named_file() {
  grep -oE "(^|[^[:alnum:]_-]|\\\\n)$2 *= *[^[:space:]\\\\']+" "$1" | tail -n 1 | sed -E "s/^.*$2 *= *//"
}

check_file() { # block-number run-file kind-of-check file
  local n=$1 run=$2 what=$3 file=$4
  case $what in
    wire:*)
      [ -s "$file" ] || fail "block $n: nothing aired: the record $file is missing or empty"
      local wanted=${what#wire:} node item report status=0
      local args=()
      node=${wanted%%,*}
      for item in $(echo "${wanted#"$node"}" | tr , ' '); do
        case $item in
          start=*) args+=("--pictures=$((shortened - ${item#start=}))") ;;
          input=*)
            local input
            input=$(named_file "$run" "${item#input=}")
            [ -n "$input" ] || fail "block $n: no ${item#input=}= file to compare the wire with"
            args+=("--input=$input")
            ;;
          *) args+=("--$item") ;;
        esac
      done
      report=$("$record_check" "$node" "$file" "${args[@]}" 2>&1) || status=$?
      echo "$report" | sed 's/^/  /'
      if [ $status -ne 0 ]; then
        local why
        why=$(echo "$report" | sed -n 's/^FAIL: //p' | awk 'NR > 1 { printf "; " } { printf "%s", $0 }')
        fail "block $n: the wire in $file does not hold what the block played: ${why:-$report}"
      fi
      return
      ;;
  esac
  [ -s "$file" ] || fail "block $n: $file is missing or empty"
  case $what in
    *:*)
      local format=${what%%:*} got types want
      got=$(ffprobe -v fatal -show_entries format=format_name,duration -of csv=p=0 "$file") ||
        fail "block $n: ffprobe cannot read $file"
      [[ $got == *$format* ]] || fail "block $n: $file is not $format: ffprobe gives $got"
      types=$(ffprobe -v fatal -count_packets -show_entries stream=codec_type,nb_read_packets \
        -of csv=p=0 "$file" | sed 's/,$//' | sort -u) ||
        fail "block $n: ffprobe cannot count the packets of $file"
      for want in $(echo "${what#*:}" | tr , ' '); do
        echo "$types" | grep -qE "^$want,[1-9]" ||
          fail "block $n: $file has no $want stream with packets; ffprobe gives: ${types//$'\n'/ }"
      done
      echo "  $file: $got; streams ${types//$'\n'/ } (type,packets)"
      ;;
  esac
}

seen=
for b in "${blocks[@]}"; do
  n=$(basename "$b" .sh)
  n=${n#block}
  # Where the README lets a block write: /tmp only, never into the tree.
  while read -r target; do
    case $target in
      /tmp/* | /dev/null | \&*) ;;
      *) fail "block $n writes $target, outside /tmp (the README's blocks keep their files under /tmp)" ;;
    esac
  done < <(grep -oE "(location=|record *= *|>[[:space:]]*)[^[:space:]\\\\']+" "$b" |
    sed -E 's/^(location=|record *= *|>[[:space:]]*)//')

  run=$scratch/run$n.sh
  # /tmp/ first: the build folder may lie under /tmp.
  sed -E -e "s|/tmp/|$(sed_path "$scratch")/|g" \
    -e "s|^build/|$(sed_path "$build")/|" \
    -e "s|([[:space:]=:])build/|\\1$(sed_path "$build")/|g" \
    -e "s/num-buffers=[0-9]+/num-buffers=$shortened/g" \
    -e "s/-frames:v [0-9]+/-frames:v $shortened/g" "$b" >"$run"

  element='' kind='' key='' what=''
  for c in "${checks[@]}"; do
    read -r e k f w <<<"$c"
    if grep -qE "(^|[[:space:]])$e([[:space:]]|$)" "$run"; then
      element=$e kind=$k key=$f what=$w
      break
    fi
  done
  echo "block $n: ${element:-no element} (${kind:-prepare})"
  out=
  if [ -n "$element" ]; then
    out=$(named_file "$run" "$key")
    [ -n "$out" ] || fail "block $n: no $key= file to check"
  fi
  sed 's/^/  | /' "$run"
  log=$scratch/run$n.log

  if [ "$kind" = capture ]; then
    grep -q 'gst-launch-1.0 -e' "$run" ||
      fail "block $n: a capture line needs gst-launch-1.0 -e, else Ctrl-C leaves its file unfinished"
    (cd "$src" && exec bash "$run") >"$log" 2>&1 &
    job=$!
    deadline=$((SECONDS + capture_timeout))
    while kill -0 "$job" 2>/dev/null && [ "$(stat -c %s "$out" 2>/dev/null || echo 0)" -lt "$capture_bytes" ]; do
      [ $SECONDS -lt $deadline ] || {
        tail -n 30 "$log" >&2
        fail "block $n: $out did not reach $capture_bytes bytes within ${capture_timeout} s"
      }
      sleep 0.2
    done
    kill -0 "$job" 2>/dev/null || {
      tail -n 30 "$log" >&2
      fail "block $n: the capture ended before it was interrupted"
    }
    kill -INT -- "-$job"
    deadline=$((SECONDS + capture_timeout))
    while kill -0 "$job" 2>/dev/null; do
      [ $SECONDS -lt $deadline ] || {
        tail -n 30 "$log" >&2
        fail "block $n: the capture did not end within ${capture_timeout} s of Ctrl-C"
      }
      sleep 0.2
    done
    rc=0
    wait "$job" || rc=$?
    job=
    [ $rc -eq 0 ] || {
      tail -n 30 "$log" >&2
      fail "block $n: exit status $rc after Ctrl-C"
    }
    # With -e the interrupt sends end-of-stream, and gst-launch-1.0 says so
    # once every sink has it: the muxers and file sinks ended their files.
    grep -q 'Got EOS from element "pipeline0"' "$log" || {
      tail -n 30 "$log" >&2
      fail "block $n: the end-of-stream did not reach every sink after Ctrl-C"
    }
  else
    rc=0
    (cd "$src" && exec timeout -k 10 "$playout_timeout" bash "$run") >"$log" 2>&1 || rc=$?
    if [ $rc -ne 0 ]; then
      tail -n 30 "$log" >&2
      [ $rc -ne 124 ] || fail "block $n: did not end by itself within ${playout_timeout} s"
      fail "block $n: exit status $rc"
    fi
  fi

  if [ -n "$element" ]; then
    check_file "$n" "$run" "$what" "$out"
    seen="$seen $element"
  fi
  echo "block $n: ok"
done

# One pipeline per element.
for c in "${checks[@]}"; do
  read -r e _ <<<"$c"
  [[ " $seen " == *" $e "* ]] || fail "no block of the section runs $e"
done
echo "all ${#blocks[@]} blocks ran"
