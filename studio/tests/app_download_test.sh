#!/usr/bin/env bash
# The app downloads a book from the studio's tree as from any book server: the sample (cut to one
# unit, one page, two words) imported into the studio, its first word recorded anew (a take whose
# speaker agreed) and its second given a take without consent, then published; the headless app
# lists it, downloads it, and holds the recorded word (its speech as recorded, trimmed and
# levelled) and the second word's sound as the source folder had it.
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
printf 'owner-pass-1\n' | "$studio" --data "$work/studio" add-person teacher --role owner > /dev/null

"$studio" --data "$work/studio" --port 0 > "$work/server.txt" &
server=$!
url=$(listening_url "$work/server.txt")
[ -n "$url" ] || fail "the studio did not start"

# A spoken word in silence, as the page's microphone would send it.
espeak-ng -w "$work/said.wav" "kavu"
sox -n -r 22050 -c 1 "$work/quiet.wav" trim 0 0.6
sox "$work/quiet.wav" "$work/said.wav" "$work/quiet.wav" -r 48000 -b 16 -t wavpcm "$work/recorded.wav"
curl -s -o /dev/null -c "$work/jar" -d 'user=teacher&password=owner-pass-1' "$url/studio/login"
csrf=$(curl -s -b "$work/jar" "$url/studio/api/session" | jq -r .csrf)
words=($(curl -s -b "$work/jar" "$url/studio/api/books/$book" | jq -r '.units[0].words[].id'))
for w in 0 1; do
  consent=$([ $w = 0 ] && echo yes || echo no)
  take=$(curl -s -b "$work/jar" -H "X-CSRF-Token: $csrf" --data-binary "@$work/recorded.wav" \
    "$url/studio/api/words/${words[$w]}/takes?speaker=Ama&consent=$consent&licence=CC0" | jq -r .id)
  curl -s -o /dev/null -b "$work/jar" -H "X-CSRF-Token: $csrf" -X PUT --data '{"kept":true}' "$url/studio/api/takes/$take"
done
"$studio" --data "$work/studio" publish "$book" > "$work/publish.txt" 2>&1 || { cat "$work/publish.txt"; fail "publish"; }

cat > "$work/journey.script" <<SCRIPT
wait-screen AboutScene 60
wait-text optionLabel Download 30
tap buttonOptions
wait-text optionLabel "Enter Camera" 180
quit
SCRIPT
"$kavuni" --headless --server "$url" --data-dir "$work/app" --script "$work/journey.script" > "$work/out.txt" 2>&1 ||
  { cat "$work/out.txt"; tail -30 "$work/app/kavuni.log"; fail "the app did not download the book"; }
recorded=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$book" | jq -r --arg w "${words[0]}" '.words[] | select(.id == $w) | .sound')
/usr/bin/python3 "$(dirname "$0")/same_sound.py" "$work/recorded.wav" "$work/app/Vellix_$book/$(basename "$recorded")" ||
  fail "the app's sound of the recorded word is not the take"
sound=$(jq -r '.books[0].units[0].words[1].sound' "$work/source/manifest.json")
cmp -s "$work/app/Vellix_$book/$(basename "$sound")" "$sample/$sound" || fail "the app lacks $sound as it was made"
echo "app download from the studio ok"
