#!/usr/bin/env bash
# vxmmux --audio: a WAV made by ffmpeg goes into a movie through each encoder; what is not 16-bit PCM
# WAV is refused by name.
set -euo pipefail
vxmmux=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
  -ac 2 -c:a pcm_s16le "$work/tone.wav"
for codec in apx hqa; do
  "$vxmmux" -o "$work/$codec.vxm" --audio "$work/tone.wav" --codec "$codec" >"$work/out.txt"
  grep -q "chunks" "$work/out.txt"
  [[ $(stat -c %s "$work/$codec.vxm") -gt 10000 ]]
done
# Both sounds in one movie.
"$vxmmux" -o "$work/both.vxm" --audio "$work/tone.wav" --codec apx --audio "$work/tone.wav" --codec hqa >/dev/null
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
  -c:a pcm_f32le "$work/float.wav"
for bad in float.wav out.txt; do
  if "$vxmmux" -o "$work/bad.vxm" --audio "$work/$bad" --codec apx 2>"$work/err.txt"; then
    echo "vxmmux took $bad"; exit 1
  fi
  grep -qE "only 16-bit integer PCM|not a RIFF WAVE file" "$work/err.txt"
done
# --audio without its --codec is a usage error.
if "$vxmmux" -o "$work/x.vxm" --audio "$work/tone.wav" 2>/dev/null; then exit 1; fi
echo ok
