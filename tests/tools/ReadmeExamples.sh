#!/usr/bin/env bash
# Runs the command examples of README.md: every ```sh block, from a copy of the checkout's layout in a
# temporary folder (its entries linked, build/main/tools and build/program/app linked to this build's
# tools and program), so that whatever the examples write stays there.
#
#   ReadmeExamples.sh --list README.md              one line per block: its number and its name (the
#                                                   program of its first command with a shown line)
#   ReadmeExamples.sh README.md N SOURCE_DIR BUILD_DIR   runs block N
#
# In a block, "# prints: LINE" follows a command and gives its first line of output (standard output
# and error together; "..." stands for any text), "# and later: LINE" a line after it, and "# runs until its
# window is closed" marks a command that is ended, by its pid, once its lines are seen. Every command
# must exit 0 (an ended one: be ended while running). Commands see SDL's windowless driver, a home and
# data folder of their own, LS_RUN_PROGRAM (scripts/run starts the built program, building nothing),
# BUILD_DIR (this build) and LS_CONFORMANCE_DIR (the shared corpus). "my-video.mp4" stands for the
# reader's own video: a short one is made when a block names it.
set -uo pipefail

block_lines() { # readme n: the lines of block n, continuations joined
  awk -v want="$2" '
    /^ *```sh$/ { n++; inside = (n == want); next }
    /^ *```/ { inside = 0; next }
    inside {
      sub(/^ +/, "")
      if (sub(/\\$/, "")) { held = held $0; next }
      print held $0; held = ""
    }' "$1"
}

# The program of a command line, as a test name.
program_of() {
  awk '{ prog = $1; if (prog ~ /=/) prog = $2
         sub(/.*\//, "", prog); sub(/\.(sh|py)$/, "", prog); gsub(/[^A-Za-z0-9_]/, "_", prog); print prog }' <<<"$1"
}

block_name() { # readme n: the program of its first command with a shown line, else of its first one
  local line previous="" fallback=""
  while IFS= read -r line; do
    case $line in
      '# prints: '*) [[ -n $previous ]] && program_of "$previous" && return ;;
      '#'* | '') ;;
      *)
        previous=$line
        [[ -z $fallback && ! $line =~ ^(mkdir|cp|ffmpeg|printf|for|g\+\+)\  ]] && fallback=$line
        ;;
    esac
  done < <(block_lines "$1" "$2")
  program_of "${fallback:-$previous}"
}

if [[ ${1:-} == --list ]]; then
  count=$(grep -c '^ *```sh$' "$2")
  for ((i = 1; i <= count; i++)); do
    echo "$i $(block_name "$2" "$i")"
  done
  exit 0
fi

readme=$1 index=$2 source=$3 build=$4
[[ -x $build/app/bantrel && -d $build/tools ]] || {
  echo "FAIL: $build holds no program or tools"
  exit 1
}
work=$(mktemp -d)
started=()
cleanup() {
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/checkout
mkdir -p "$root/build/main" "$root/build/program" "$work/home" "$work/data"
for entry in "$source"/* "$source"/.clang-format; do
  [[ -e $entry && $(basename "$entry") != build ]] && ln -s "$entry" "$root/$(basename "$entry")"
done
ln -s "$build/tools" "$root/build/main/tools"
ln -s "$build/app" "$root/build/program/app"
corpus=${LS_CONFORMANCE_DIR:-}
if [[ -z $corpus ]]; then
  dir=$(dirname "$source")
  while [[ $dir != / && ! -d $dir/shared/conformance ]]; do dir=$(dirname "$dir"); done
  [[ -d $dir/shared/conformance ]] && corpus=$dir/shared/conformance
fi
export LS_RUN_PROGRAM=$build/app/bantrel BUILD_DIR=$build LS_CONFORMANCE_DIR=$corpus
export SDL_VIDEODRIVER=dummy HOME=$work/home XDG_DATA_HOME=$work/data
unset LS_RUN_FOLDER

lines=$(block_lines "$readme" "$index")
[[ -n $lines ]] || {
  echo "FAIL: README.md has no block $index"
  exit 1
}
if grep -q 'my-video\.mp4' <<<"$lines"; then
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 \
    -f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -c:a aac -shortest "$root/my-video.mp4" || {
    echo "FAIL: ffmpeg (scripts/setup installs it) could not make the stand-in video"
    exit 1
  }
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Commands in order, each with its patterns: the first line, the later lines, whether it is ended.
commands=() firsts=() laters=() ended=()
while IFS= read -r line; do
  case $line in
    '# prints: '*) firsts[${#commands[@]} - 1]=${line#'# prints: '} ;;
    '# and later: '*) laters[${#commands[@]} - 1]+=${line#'# and later: '}$'\n' ;;
    '# runs until its window is closed'*) ended[${#commands[@]} - 1]=1 ;;
    '#'* | '') ;;
    *) commands+=("$line") ;;
  esac
done <<<"$lines"

# A line as shown (literal, "..." for any text) as a bash pattern.
glob_of() {
  local escaped
  escaped=$(sed 's/[][\\*?()|!+@]/\\&/g' <<<"$1")
  echo "${escaped//.../*}"
}

matches() { # output first later: the first line matches first, each later pattern a later line in order
  local output=$1 first=$2 later=$3 head rest pattern
  head=${output%%$'\n'*}
  [[ -z $first || $head == $(glob_of "$first") ]] || return 1
  rest=${output#*$'\n'}
  [[ $output == *$'\n'* ]] || rest=
  while IFS= read -r pattern; do
    [[ -z $pattern ]] && continue
    local found=0 l
    while IFS= read -r l; do
      if [[ $rest == *$'\n'* ]]; then rest=${rest#*$'\n'}; else rest=; fi
      if [[ $l == $(glob_of "$pattern") ]]; then
        found=1
        break
      fi
    done <<<"$rest"
    ((found)) || return 1
  done <<<"$later"
  return 0
}

for i in "${!commands[@]}"; do
  cmd=${commands[$i]} first=${firsts[$i]:-} later=${laters[$i]:-}
  log=$work/command-$i.log
  echo "\$ $cmd"
  if [[ -n ${ended[$i]:-} ]]; then
    (cd "$root" && exec bash -c "exec $cmd") >"$log" 2>&1 &
    pid=$!
    started+=("$pid")
    for ((wait = 0; wait < 300; wait++)); do
      matches "$(cat "$log")" "$first" "$later" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      wait "$pid" 2>/dev/null
    else
      wait "$pid"
      fail "ended by itself with status $?"
    fi
  else
    (cd "$root" && bash -c "$cmd") >"$log" 2>&1
    status=$?
    ((status == 0)) || fail "status $status"
  fi
  output=$(cat "$log")
  matches "$output" "$first" "$later" || fail "the output does not show \"$first\" ${later:+then $(tr '\n' ' ' <<<"$later")}"
  head -5 "$log" | sed 's/^/  /'
done
((failures == 0)) || exit 1
echo "block $index: ${#commands[@]} commands as shown"
