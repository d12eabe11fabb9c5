#!/usr/bin/env bash
# as3run loads none of the player's libraries for a headless run, linked or opened at start-up: no
# window, sound, decoder, device, GPU, transfer or TLS library (they cost most of a short run's
# start-up).
# Usage: as3run_libraries.sh AS3RUN MOVIE
set -euo pipefail
as3run=$1 movie=$2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
out=$(LD_DEBUG=files LD_DEBUG_OUTPUT="$log" "$as3run" "$movie")
[[ $out == "one trace" ]] || { echo "as3run printed: $out" >&2; exit 1; }
loaded=$(cat "$log".* | grep -o 'file=[^ ]*' | sort -u)
rm -f "$log".*
if bad=$(grep -E 'file=lib(SDL|curl|ssl|crypto|sndfile|mpg123|GL|EGL|OpenGL|X11|wayland|pulse|asound)' <<<"$loaded"); then
  echo "as3run loaded: $bad" >&2
  exit 1
fi
# The check sees the loader's log at all.
grep -q 'file=libc\.so' <<<"$loaded" || { echo "no loader log" >&2; exit 1; }
