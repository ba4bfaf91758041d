#!/usr/bin/env bash
# The app downloads a book from the studio's tree as from any book server: the sample (cut to one
# unit, one page, two words) imported and published in the studio, then the headless app lists
# it, downloads it, and holds the very sounds that the source folder had.
#   app_download_test.sh KAVUNI KAVUNI_STUDIO SAMPLE_SOURCE
set -euo pipefail
. "$(dirname "$0")/../../testing/listening.sh"
kavuni=$1 studio=$2 sample=$3
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/source"
cp -r "$sample"/. "$work/source/"
jq '.books |= [.[0] | .units |= [.[0] | .pages |= [.[0]] | .words |= .[0:2]]]' "$sample/manifest.json" > "$work/source/manifest.json"
book=$("$studio" --data "$work/studio" import "$work/source" | tail -1)
"$studio" --data "$work/studio" publish "$book" > "$work/publish.txt" 2>&1 || { cat "$work/publish.txt"; fail "publish"; }

"$studio" --data "$work/studio" --port 0 > "$work/server.txt" &
server=$!
url=$(listening_url "$work/server.txt")
[ -n "$url" ] || fail "the studio did not start"

cat > "$work/journey.script" <<SCRIPT
wait-screen AboutScene 60
wait-text optionLabel Download 30
tap buttonOptions
wait-text optionLabel "Enter Camera" 180
quit
SCRIPT
"$kavuni" --headless --server "$url" --data-dir "$work/app" --script "$work/journey.script" > "$work/out.txt" 2>&1 ||
  { cat "$work/out.txt"; tail -30 "$work/app/kavuni.log"; fail "the app did not download the book"; }
for sound in $(jq -r '.books[0].units[0].words[].sound' "$work/source/manifest.json"); do
  cmp -s "$work/app/Vellix_$book/$(basename "$sound")" "$sample/$sound" || fail "the app lacks $sound as it was made"
done
echo "app download from the studio ok"
