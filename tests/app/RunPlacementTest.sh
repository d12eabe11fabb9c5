#!/usr/bin/env bash
# scripts/run's placement of the party test: only a folder without a main movie of any kind gets it,
# with one line saying so; whatever the user put there stays as it was.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/run
source "$here/scripts/run"
party=$here/tests/app/data/party/party.swf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The folder made or left empty: the party test is placed, and said so on one line.
for case in missing empty; do
  run=$work/$case/run
  [[ $case == empty ]] && mkdir -p "$run"
  out=$(place_party_test "$run")
  cmp -s "$run/MainEntry.swf" "$party" || fail "$case: the party test was not placed"
  [[ $(wc -l <<<"$out") -eq 1 && $out == *"no MainEntry.swf"*"party test"* ]] ||
    fail "$case: said \"$out\""
  # Placed once: the second start finds it and says nothing.
  [[ -z $(place_party_test "$run") ]] || fail "$case: placed twice"
done

# The user's own main movie, as a file, a link to one elsewhere, a dangling link or even a folder:
# nothing changes and nothing is said.
own=$work/own.swf
printf 'FWS user movie' >"$own"
while read -r kind make; do
  run=$work/$kind/run
  mkdir -p "$run"
  (cd "$run" && eval "$make")
  before=$(ls -l "$run"; cat "$run/MainEntry.swf" 2>/dev/null || true)
  out=$(place_party_test "$run")
  after=$(ls -l "$run"; cat "$run/MainEntry.swf" 2>/dev/null || true)
  [[ -z $out ]] || fail "$kind: said \"$out\""
  [[ $before == "$after" ]] || fail "$kind: the user's movie was touched"
done <<CASES
file cp "$own" MainEntry.swf
link ln -s "$own" MainEntry.swf
dangling ln -s "$work/nowhere.swf" MainEntry.swf
folder mkdir MainEntry.swf
CASES
[[ $(cat "$own") == "FWS user movie" ]] || fail "the linked movie changed"

if ((failures)); then
  exit 1
fi
echo "placement: all cases pass"
