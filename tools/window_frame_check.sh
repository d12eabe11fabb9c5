#!/bin/bash
# window_frame_check.sh PROGRAM MOVIE.swf REFERENCE.png [DISPLAY_NUMBER [FILE...]]
# (no DISPLAY_NUMBER, or an empty one: the first free display from 97 up)
# Runs the program under Xvfb (1920x1080, no window manager) with the movie as its launch movie,
# dumps the screen until the stage shown matches the reference image (at most 30 s)
# (tools/window_frame_check.py). The FILEs (files the movie loads, such as a video) are copied beside
# the movie under their own names. Needs Xvfb and xwd (x11-apps). Ends only the processes it started.
set -u
program=$(realpath "$1"); movie=$(realpath "$2"); reference=$(realpath "$3"); display=${4:-}
# Without a number: the first display from 97 up that no server holds.
if [[ -z $display ]]; then
  display=97
  while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
fi
shift $(($# < 4 ? $# : 4))
work=$(mktemp -d)
cp "$movie" "$work/test.swf"
for file in "$@"; do
  cp "$file" "$work/" || { rm -rf "$work"; exit 2; }
done
Xvfb ":$display" -screen 0 1920x1080x24 > "$work/xvfb.log" 2>&1 &
xvfb=$!
# The server is up when its socket is there.
for _ in $(seq 100); do
  [[ -e /tmp/.X11-unix/X$display ]] && break
  sleep 0.1
done
shot() { DISPLAY=":$display" xwd -root -silent -out "$1" 2> /dev/null; }
shot "$work/black.xwd"
( cd "$work" && DISPLAY=":$display" SDL_VIDEODRIVER=x11 HOME="$work" XDG_DATA_HOME="$work/data" \
  exec "$program" -launchTo test.swf > "$work/program.log" 2>&1 ) &
app=$!
# The screen is compared once it has been drawn and has held still for a moment (two dumps alike,
# unlike the empty screen), again after every later change, until it shows the reference or 30 s
# have passed: the program draws its first frame only after its start-up, which a loaded machine
# makes slow.
result=1
echo "nothing shown: the screen is black" > "$work/check.log"
: > "$work/last.xwd"
: > "$work/checked.xwd"
deadline=$((SECONDS + 30))
while ((SECONDS < deadline)); do
  sleep 0.5
  shot "$work/shot.xwd" || continue
  if ! cmp -s "$work/shot.xwd" "$work/black.xwd" && cmp -s "$work/shot.xwd" "$work/last.xwd" &&
    ! cmp -s "$work/shot.xwd" "$work/checked.xwd"; then
    cp "$work/shot.xwd" "$work/checked.xwd"
    if python3 "$(dirname "$0")/window_frame_check.py" "$work/shot.xwd" "$reference" > "$work/check.log" 2>&1; then
      result=0
      break
    fi
  fi
  cp "$work/shot.xwd" "$work/last.xwd"
done
# Nothing held still in time: the last screen is what is compared.
if ((result != 0)) && [[ -s $work/shot.xwd ]] && ! cmp -s "$work/shot.xwd" "$work/checked.xwd"; then
  python3 "$(dirname "$0")/window_frame_check.py" "$work/shot.xwd" "$reference" > "$work/check.log" 2>&1 && result=0
fi
kill "$app" 2> /dev/null; wait "$app" 2> /dev/null
kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null
cat "$work/check.log"
rm -rf "$work"
exit $result
