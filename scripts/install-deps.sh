#!/usr/bin/env bash
# Installs the Debian packages the sequencer needs: "run" for building and
# running it, "test" for its tests too. Skips what is already there.
set -euo pipefail

RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsdl2-dev libpng-dev libfluidsynth-dev librtmidi-dev libjack-jackd2-dev libasound2-dev
  timgm6mb-soundfont
)
TEST_PACKAGES=(
  googletest libgtest-dev
  clang libclang-rt-14-dev clang-format
  jackd2
  xvfb xdotool
)

wanted=("${RUN_PACKAGES[@]}")
if [ "${1:-run}" = "test" ]; then
  wanted+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
