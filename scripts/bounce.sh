#!/usr/bin/env bash
# Renders a Standard MIDI File to audio with the built-in synth: the file
# becomes the only song of a library of its own (kaltool import), the
# program loads and plays it on the simulated clock with a wav: sink, and
# the run ends when the song has played to its end.
#   scripts/bounce.sh FILE.mid OUT.wav [PROGRAM OPTIONS...]
# A song whose tracks all loop never ends: give it --max-time MS.
# KALIMBORATRON and KALTOOL name other builds of the two programs.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: scripts/bounce.sh FILE.mid OUT.wav [PROGRAM OPTIONS...]" >&2
  exit 2
fi
midi=$1
wav=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
program=${KALIMBORATRON:-$root/build/release/shell/kalimboratron}
kaltool=${KALTOOL:-$root/build/release/tools/kaltool}
if [ ! -x "$program" ] || [ ! -x "$kaltool" ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release >/dev/null)
fi

library=$(mktemp -d "${TMPDIR:-/tmp}/kal-bounce-XXXXXX")
trap 'rm -rf "$library"' EXIT
cp "$root/data/config.kal" "$root/data/COLOR.PAL" "$root/data/4x6.fon" "$library/"
mkdir "$library/kal"
"$kaltool" import "$midi" "$library/kal" BOUNCE >/dev/null

# Past the title, the first song of the LOAD menu, play.
cat >"$library/bounce.txt" <<'SCRIPT'
wait 200
key Space
wait 100
key l
key s
key Right
key Enter
wait 1000
key p
SCRIPT
status=0
"$program" --start-dir "$library" --script "$library/bounce.txt" --midi-out "wav:$wav" "$@" ||
  status=$?
exit $status
