#!/usr/bin/env bash
# Installs what is needed, builds the release preset and starts the sequencer
# in a window, in the user's library directory. The library is created from
# the bundled data/ on first run and never overwritten after.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
# A user's build never stops on a warning of another compiler version.
cmake --preset release -DKAL_WERROR=OFF >/dev/null
cmake --build --preset release

library="${XDG_DATA_HOME:-$HOME/.local/share}/kalimboratron"
if [ ! -e "$library" ]; then
  mkdir -p "$(dirname "$library")"
  cp -r data "$library"
  echo "Created your library in $library"
fi
exec build/release/shell/kalimboratron --start-dir "$library" "$@"
