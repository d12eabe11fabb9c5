#!/usr/bin/env bash
# Writes the mix of a scripted scene of the example audio bank (two events, a VCA move, a fade-out) to
# a WAV file to listen to: tools/listen_event_mix.sh [out.wav]  (default: event-mix.wav)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-event-mix.wav}")
build=${BUILD_DIR:-$here/build/main}
[[ -f $build/build.ninja ]] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target test_port_audio >/dev/null
LS_AUDIO_MIX_OUT=$out "$build/tests/port/audio/test_port_audio" --gtest_filter='Events.ScriptedEventMixGoesToAWavFile' \
  | grep -E '^mix written to'
