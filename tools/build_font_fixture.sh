#!/usr/bin/env bash
# Rebuilds the embedded-font fixture of the font tag tests: compiles tests/fx/load/data/fonts/FontFixture.hx
# with Debian's haxe (SWF version 10, uncompressed) over DejaVu Sans from fonts-dejavu-core; the
# compiler turns the @:font class into one DefineFont3 tag (65 glyphs: a-z, A-Z, 0-9 and the ones the
# compiler adds). The movie is committed with its source. A second movie, the text layout tests' fixture,
# holds Basic Latin, Latin-1, the bullet and the combining marks U+0300-U+036F.
# Usage: tools/build_font_fixture.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v haxe >/dev/null || [[ ! -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ]]; then
  apt-get install -y haxe fonts-dejavu-core
fi
cd tests/fx/load/data/fonts
haxe -swf-version 10 -swf dejavu-sans-font3.swf -main FontFixture -D no-swf-compress
cd ../../../text/data
haxe -swf-version 10 -swf dejavu-sans-layout.swf -main LayoutFontFixture -D no-swf-compress
