#!/bin/bash
# window_frame_check.sh PROGRAM MOVIE.swf REFERENCE.png [DISPLAY_NUMBER [FILE...]]
# (no DISPLAY_NUMBER, or an empty one: the first free display from 97 up)
# Runs the program under Xvfb (1920x1080, no window manager) with the movie as its launch movie,
# dumps the screen after a few seconds and compares the stage shown with the reference image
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
sleep 2
( cd "$work" && DISPLAY=":$display" SDL_VIDEODRIVER=x11 HOME="$work" XDG_DATA_HOME="$work/data" \
  exec "$program" -launchTo test.swf > "$work/program.log" 2>&1 ) &
app=$!
sleep 10
DISPLAY=":$display" xwd -root -silent -out "$work/shot.xwd"
kill "$app" 2> /dev/null; wait "$app" 2> /dev/null
kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null
python3 "$(dirname "$0")/window_frame_check.py" "$work/shot.xwd" "$reference"
result=$?
rm -rf "$work"
exit $result
