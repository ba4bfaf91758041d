#!/usr/bin/env bash
# The app downloads a book from the studio's tree as from any book server: the sample (cut to one
# unit, one page, two words) imported into the studio, then given pictures (its page removed and
# uploaded anew, a word's picture replaced by a photo, a word added with its own picture), its
# first word recorded anew (a take whose speaker agreed) and its second given a take without
# consent, then published from the page's API; the headless app lists it, downloads it, and
# holds the recorded word (its speech as recorded, trimmed and levelled), the second word's
# sound as the source folder had it, and the pictures as the studio stored them.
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

curl -s -o /dev/null -c "$work/jar" -d 'user=teacher&password=owner-pass-1' "$url/studio/login"
token=$(curl -s -b "$work/jar" "$url/studio/api/session" | jq -r .csrf)
api() {  # api METHOD PATH [curl arguments...]: the answer's body; fails unless 2xx
  local method=$1 path=$2
  shift 2
  curl -sf -b "$work/jar" -H "X-CSRF-Token: $token" -X "$method" "$@" "$url$path" || fail "$method $path"
}
unit=$(api GET "/studio/api/books/$book" | jq '.units[0].id')
old_page=$(api GET "/studio/api/books/$book/pictures" | jq --arg u "$unit" '.units[$u][0].id')
api DELETE "/studio/api/pages/$old_page" > /dev/null
api POST "/studio/api/units/$unit/pages?name=page.png" --data-binary "@$sample/$(jq -r '.books[0].units[0].pages[0].picture' "$sample/manifest.json")" > /dev/null
second=$(api GET "/studio/api/books/$book" | jq '.units[0].words[1].id')
api POST "/studio/api/words/$second/picture?name=cow.jpg" --data-binary "@$(dirname "$0")/fixtures/cow.jpg" > /dev/null
third=$(api POST "/studio/api/units/$unit/words" -H 'Content-Type: application/json' --data '{"kv":"mbòlá","en":"cow"}' | jq .id)
api POST "/studio/api/words/$third/picture?name=cow.png" --data-binary "@$sample/pictures/cow.png" > /dev/null
# A spoken word in silence, as the page's microphone would send it.
espeak-ng -w "$work/said.wav" "kavu"
sox -n -r 22050 -c 1 "$work/quiet.wav" trim 0 0.6
sox "$work/quiet.wav" "$work/said.wav" "$work/quiet.wav" -r 48000 -b 16 -t wavpcm "$work/recorded.wav"
words=($(api GET "/studio/api/books/$book" | jq -r '.units[0].words[].id'))
for w in 0 1; do
  consent=$([ $w = 0 ] && echo yes || echo no)
  take=$(api POST "/studio/api/words/${words[$w]}/takes?speaker=Ama&consent=$consent&licence=CC0" \
    --data-binary "@$work/recorded.wav" | jq -r .id)
  api PUT "/studio/api/takes/$take" --data '{"kept":true}' > /dev/null
done
# The publish takes the ratings made meanwhile instead of rating the pictures again; the
# imported word's picture, rated once the page asked for the book's pictures, has its stars too.
for _ in $(seq 1500); do
  api GET "/studio/api/books/$book/pictures" > "$work/pictures.json"
  jq -e '[.words[], .units[][]] | all(.state != "rating")' "$work/pictures.json" > /dev/null && break
  sleep 0.2
done
first=$(api GET "/studio/api/books/$book" | jq '.units[0].words[0].id')
jq -e --arg w "$first" '.words[$w].stars | type == "number"' "$work/pictures.json" > /dev/null ||
  fail "the imported picture was not rated: $(cat "$work/pictures.json")"
api POST "/studio/api/books/$book/publish" > "$work/publish.txt"
grep -q 'cannot download' "$work/publish.txt" && fail "the unit should have its page: $(cat "$work/publish.txt")"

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
for picture in $(api GET "/studio/api/books/$book" | jq -r '.units[0].words[].picture'); do
  cmp -s "$work/app/Vellix_$book/$(basename "$picture")" "$work/studio/media/$picture" ||
    fail "the app lacks $picture as the studio stored it"
done
[[ $(api GET "/studio/api/books/$book" | jq -r '.units[0].words[1].picture') == *.jpg ]] || fail "the photo was not kept as a JPEG"
for db in pages words; do
  [ -s "$work/app/b${book}_${db}_1.dat" ] || fail "the app lacks the unit's $db database"
done
echo "app download from the studio ok"
