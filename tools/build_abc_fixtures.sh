#!/usr/bin/env bash
# Rebuilds the ABC reader's fixtures: compiles the Haxe sources in tests/fx/as3/vm/data/haxe with
# Debian's haxe (SWF version 10, uncompressed and compressed), writes each movie's golden dump
# (<movie>.dump, from abcdump --golden) and copies the blocks into the fuzz seeds. Compiler output is
# not byte-stable (the boot class name changes), so movies and dumps are always committed together.
# Usage: tools/build_abc_fixtures.sh [BUILD_DIR]   (BUILD_DIR holds tools/abcdump; default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
data=tests/fx/as3/vm/data
seeds=tests/fx/as3/vm/corpus/AbcRead

if ! command -v haxe >/dev/null; then
  apt-get install -y haxe
fi
cmake --build "$build" --target abcdump

(
  cd "$data/haxe"
  haxe -swf-version 10 -swf features-fws.swf -main Features -D no-swf-compress -D swf-protected
  haxe -swf-version 10 -swf features-cws.swf -main Features -D swf-protected
)
for swf in "$data"/*/*.swf; do
  "$build/tools/abcdump" --golden --save "$seeds" "$swf" > "$swf.dump"
done
echo "fixtures rebuilt; commit $data and $seeds together"
