#!/usr/bin/env bash
# Rebuilds the script engine's fixtures: compiles the Haxe sources in tests/fx/as3/vm/data/haxe with
# Debian's haxe (SWF version 10, uncompressed and compressed) and the AS3 sources in
# tests/fx/as3/vm/data/royale with the Royale 0.9.12 compiler from npm on Debian's JDK 17 (mxmlc,
# uncompressed, against the player library the package ships, with an empty configuration so no
# framework is pulled in), writes each movie's golden dump (<movie>.dump, from abcdump --golden) and
# copies the blocks into the fuzz seeds of the reader and of the loader. The split hierarchy is two
# movies: splitbase.swf holds split.Shape, splitleaf.swf its subclass (with its own copy of Shape,
# which a loader that has the first block reuses). intloop and calls (with their Haxe twins intloop-hx and
# calls-hx) are the interpreter's benchmark programs; lookup (with its package lookup/) holds the members
# that property lookup and calls are tested on; globals holds what the class library serves a
# program (script Error and Object subclasses, prototype members, apply and call, the global
# functions, Number formatting), compiled without strict checks because the player library declares
# none of the package functions it calls by qualified name; dates traces the Date class's results
# from script initialisation, which its test runs under several time zones. The speed programs of bench/as3 (each a
# class and script-initialisation code tracing one checksum) take their size as BENCH::size: each is
# compiled at its measured size and at a small one for the runner's test (<name>-small.swf); the
# sizes match bench/as3/Programs.h. onetrace.abc, the bare block of OneTrace.as, is the runner's
# start-up program. arrays, math, vectors and strings trace the edges of Array, its sorts, Math,
# the vector classes, String and RegExp from script initialisation (xml, from XMLEdges.as, those of
# E4X, against the XML class declarations in data/stubs, compiled without strict checks since they
# declare no members); their recorded output
# (<movie>.txt) is checked by hand. The main classes of arrays, math, dates and the speed programs
# extend Sprite (a movie's main timeline is a display object); the player library declares no
# display or event classes, so they compile against the stubs in data/stubs, which stay out of the
# movies. events traces the edges of Event and EventDispatcher (its listeners' errors are reported,
# so its run ends with status 1). systemui traces the edges of the flash.system and flash.ui classes;
# utils those of Dictionary and Proxy, against the flash.utils stubs in data/stubs; timer traces
# the ticks of Timers whose listeners restart, retarget and stop them, and its test plays it on a
# manual clock (timer.txt).
# tests/fx/as3/data/bridge/bridge.swf is the host value bridge's movie (no dump).
# tests/fx/media/data/ime/ime.swf is the IME manager's IME movie (no dump).
# tests/fx/media/data/video/video.swf is the video test movie, videoframe.swf the video picture movie
# and playvideo.swf the video example movie of the README (no dumps).
# tests/app/data/party/party.swf is the party test movie, compiled with haxe because it embeds a
# TrueType font (DejaVu Sans from fonts-dejavu-core), a PNG and a WAV, and the Royale compiler refuses
# to embed fonts; its expected trace and frames come from the program that plays it, so they are
# rewritten with it: LS_PARTY_UPDATE=1 BUILD_DIR/tests/app/app_PartyTest (then look at the PNGs).
# Compiler output is not byte-stable (Haxe's boot class name changes), so movies
# and dumps are always committed together.
# Usage: tools/build_abc_fixtures.sh [BUILD_DIR]   (BUILD_DIR holds tools/abcdump; default build)
# ROYALE_DIR names a folder for the npm install (default: a temporary folder, removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build}")
data=tests/fx/as3/vm/data
seeds=tests/fx/as3/vm/corpus/AbcRead
load_seeds=tests/fx/as3/vm/corpus/AbcLoad
stubs=$(realpath "$data/stubs")

if ! command -v haxe >/dev/null || ! command -v java >/dev/null ||
  [[ ! -f /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ]]; then
  apt-get install -y haxe openjdk-17-jre-headless fonts-dejavu-core
fi
royale=${ROYALE_DIR:-}
if [[ -z $royale ]]; then
  royale=$(mktemp -d)
  trap 'rm -rf "$royale"' EXIT
fi
asjs=$royale/node_modules/@apache-royale/royale-js/royale-asjs
if [[ ! -x $asjs/bin/mxmlc && ! -f $asjs/bin/mxmlc ]]; then
  (cd "$royale" && npm install --no-audit --no-fund @apache-royale/royale-js@0.9.12)
fi
cmake --build "$build" --target abcdump

(
  cd "$data/haxe"
  haxe -swf-version 10 -swf features-fws.swf -main Features -D no-swf-compress -D swf-protected
  haxe -swf-version 10 -swf features-cws.swf -main Features -D swf-protected
  haxe -swf-version 10 -swf breadth.swf -main Breadth -D no-swf-compress -D swf-protected
  haxe -swf-version 10 -swf intloop-hx.swf -main IntLoop -D no-swf-compress -D swf-protected
  haxe -swf-version 10 -swf calls-hx.swf -main Calls -D no-swf-compress -D swf-protected
)
(
  # With protected members Haxe declares them in a protected namespace but calls them by their
  # public name, which never finds a protected member, so the movie is compiled with public members.
  # Haxe's prototype extensions stay off the built-in classes: its Date text calls getMonth and the
  # other getters through Date.prototype, which holds only the text and number forms.
  cd tests/app/data/party
  haxe -swf-version 10 -swf party.swf -swf-header 1280:720:30:1b2440 -main Party -D no-swf-compress \
    -D native-trace -D no-flash-override
)
config=$(mktemp --suffix=.xml)
echo '<royale-config></royale-config>' > "$config"
mxmlc() { # output, main source, extra options...
  local out=$1 main=$2
  shift 2
  sh "$asjs/bin/mxmlc" -load-config="$config" -compress=false -target-player=11.7 \
    -external-library-path+="$asjs/frameworks/libs/player/11.7/playerglobal.swc" -source-path+=. \
    -source-path+="$stubs" -externs=flash.display.Sprite \
    -externs=flash.events.Event,flash.events.EventDispatcher,flash.events.EventPhase,flash.events.KeyboardEvent,flash.events.FocusEvent,flash.events.MouseEvent,flash.events.ProgressEvent \
    "$@" -output="$out" "$main"
}
(
  cd "$data/royale"
  mxmlc members.swf Members.as
  mxmlc program.swf Program.as
  mxmlc splitbase.swf SplitBase.as
  mxmlc splitleaf.swf SplitLeaf.as
  mxmlc intloop.swf IntLoop.as
  mxmlc calls.swf Calls.as
  mxmlc lookup.swf Lookup.as
  mxmlc globals.swf Globals.as -strict=false
  mxmlc tracing.swf Tracing.as
  mxmlc dates.swf Dates.as
  mxmlc arrays.swf Arrays.as
  mxmlc math.swf MathClass.as
  mxmlc vectors.swf Vectors.as
  mxmlc strings.swf Strings.as
  mxmlc xml.swf XMLEdges.as -externs=XML,XMLList,QName,Namespace -strict=false
  mxmlc events.swf Events.as
  mxmlc systemui.swf SystemUI.as -strict=false
  mxmlc utils.swf UtilsEdges.as -strict=false -externs=XML,XMLList,QName,Namespace \
    -externs=flash.utils.Dictionary,flash.utils.Proxy,flash.utils.flash_proxy,flash.utils.ByteArray,flash.utils.Endian
  mxmlc timer.swf TimerEdges.as -externs=flash.utils.Timer,flash.events.TimerEvent
)
(
  # The host value bridge's test movie (read by its tests, the override test and the benchmark).
  cd tests/fx/as3/data/bridge
  mxmlc bridge.swf Bridge.as -externs=flash.utils.ByteArray
)
(
  # The IME movie the IME manager's tests load through the Loader.
  cd tests/fx/media/data/ime
  mxmlc ime.swf ImeMovie.as
)
(
  # The video test movie: Video's members, then clip.vxm, which its test writes beside it, played into
  # a Video (the compiler's player library declares neither Video nor NetStream: stubs, no strict checks).
  cd tests/fx/media/data/video
  mxmlc video.swf VideoMovie.as -externs=flash.media.Video,flash.net.NetStream,flash.net.NetConnection -strict=false
  # The video picture movie: clip.vxm paused on a sought frame, drawn 1:1 (its test draws it with swfframe).
  mxmlc videoframe.swf VideoFrameMovie.as -externs=flash.media.Video,flash.net.NetStream,flash.net.NetConnection \
    -strict=false
  # The video example movie: video.vxm beside it played on the whole stage, over and over.
  mxmlc playvideo.swf PlayVideo.as -externs=flash.media.Video,flash.net.NetStream,flash.net.NetConnection \
    -strict=false
)
(
  cd bench/as3
  # source, output stem, measured size, small size
  while read -r main stem size small; do
    mxmlc "$stem.swf" "$main" -define=BENCH::size,"$size" </dev/null
    mxmlc "$stem-small.swf" "$main" -define=BENCH::size,"$small" </dev/null
  done <<'PROGRAMS'
IntLoop.as intloop 10000000 100000
Fib.as fib 32 18
TypedFields.as typedfields 10000000 20000
UntypedFields.as untypedfields 10000000 20000
StringKeys.as stringkeys 300000 5000
PROGRAMS
  # The class-library programs, measured beside their JavaScript twins (<stem>.js) by scripts/bench as3.
  while read -r main stem size; do
    mxmlc "$stem.swf" "$main" -define=BENCH::size,"$size" -strict=false -externs=XML,XMLList,QName,Namespace \
      -externs=flash.utils.Dictionary,flash.utils.ByteArray </dev/null
  done <<'PROGRAMS'
SortCompare.as sortcompare 200000
SortNumeric.as sortnumeric 200000
SplitJoin.as splitjoin 4194304
RegExpReplace.as regexpreplace 1048576
XMLParse.as xmlparse 1048576
VectorPush.as vectorpush 1000000
ByteArrayInts.as bytearrayints 1000000
DictionaryKeys.as dictionarykeys 100000
PROGRAMS
  # The start-up measurement runs a bare block: the one of this movie.
  mxmlc onetrace.swf OneTrace.as
  blocks=$(mktemp -d)
  "$build/tools/abcdump" --save "$blocks" onetrace.swf > /dev/null
  mv "$blocks/onetrace.swf-0.abc" onetrace.abc
  rm -rf "$blocks" onetrace.swf
)
rm -f "$config"
mkdir -p "$load_seeds"
for swf in "$data"/*/*.swf; do
  "$build/tools/abcdump" --golden --save "$seeds" "$swf" > "$swf.dump"
  "$build/tools/abcdump" --golden --save "$load_seeds" "$swf" > /dev/null
done
echo "fixtures rebuilt; commit $data, bench/as3, $seeds and $load_seeds together (and the party test's"
echo "expected trace and frames with its movie)"
