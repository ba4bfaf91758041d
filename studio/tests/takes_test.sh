#!/usr/bin/env bash
# Takes against the real server on 127.0.0.1: uploads past the bounds, not a sound, or with no
# speech in them are refused before anything is written; WAV, MP3 and Ogg takes are trimmed and
# levelled to one loudness; and only a kept take whose speaker agreed ever reaches the served
# tree, the main voice first, a withdrawn consent leaving it out of the next publish.
#   takes_test.sh KAVUNI_STUDIO
set -euo pipefail
studio=$1
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
data=$work/data

# The sounds: a spoken word in silence, the same 12 dB quieter (and with a loud burst), silence, steady noise, a click,
# and a take past the length bound.
espeak-ng -w "$work/said.wav" "kavu"
sox -n -r 22050 -c 1 "$work/quiet.wav" trim 0 0.6
sox "$work/quiet.wav" "$work/said.wav" "$work/quiet.wav" -r 48000 -b 16 -t wavpcm "$work/word.wav"
sox "$work/word.wav" -t wavpcm "$work/soft.wav" vol -12dB
# The quiet word with one full-scale sample inside it (too short to count in its loudness):
# levelled, that sample would pass full scale.
/usr/bin/python3 - "$work/soft.wav" "$work/peaky.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1], "rb") as w:
    params, frames = w.getparams(), bytearray(w.readframes(w.getnframes()))
at = 2 * int(params.framerate * 0.9)
frames[at:at + 2] = (32000).to_bytes(2, "little", signed=True)
with wave.open(sys.argv[2], "wb") as w:
    w.setparams(params)
    w.writeframes(bytes(frames))
PY
sox "$work/word.wav" "$work/word.ogg"
lame --quiet "$work/word.wav" "$work/word.mp3"
sox -n -r 16000 -b 16 -c 1 -t wavpcm "$work/silence.wav" trim 0 2
sox -n -r 16000 -b 16 -c 1 -t wavpcm "$work/noise.wav" synth 2 whitenoise vol 0.3
sox -n -r 16000 -b 16 -c 1 -t wavpcm "$work/click.wav" synth 0.01 sine 1000 pad 1 1
sox -n -r 8000 -b 16 -c 1 -t wavpcm "$work/long.wav" synth 31 sine 300
head -c $((9 * 1024 * 1024)) /dev/zero > "$work/large.wav"
printf 'this is no sound\n' > "$work/text.wav"

printf 'owner-pass-1\n' | "$studio" --data "$data" add-person teacher --role owner > /dev/null
printf 'recorder-pass-1\n' | "$studio" --data "$data" add-person cy --role recorder > /dev/null
"$studio" --data "$data" --port 0 > "$work/out" 2> "$work/err" &
pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(head -1 "$work/out" | sed 's/^listening on //')

login() {
  curl -s -o /dev/null -c "$3" --data-urlencode "user=$1" --data-urlencode "password=$2" "$url/studio/login"
  curl -s -b "$3" "$url/studio/api/session" | jq -r .csrf
}
call() {
  local args=(-s -o "$work/body" -w '%{http_code}' -b "$1" -X "$3")
  [ -n "$2" ] && args+=(-H "X-CSRF-Token: $2")
  [ $# -ge 5 ] && args+=(-H 'Content-Type: application/json' --data "$5")
  echo "$(curl "${args[@]}" "$url$4") $(cat "$work/body")"
}
# take JAR TOKEN WORD FILE QUERY: uploads FILE as a take; prints "STATUS BODY".
take() {
  local args=(-s -o "$work/body" -w '%{http_code}' -b "$1" -X POST --data-binary "@$4")
  [ -n "$2" ] && args+=(-H "X-CSRF-Token: $2")
  echo "$(curl "${args[@]}" "$url/studio/api/words/$3/takes?$5") $(cat "$work/body")"
}
owner=$(login teacher owner-pass-1 "$work/teacher")
recorder=$(login cy recorder-pass-1 "$work/cy")
r=$(call "$work/teacher" "$owner" POST /studio/api/books '{"title":"Tàmú"}')
book=$(jq -r .id <<< "${r#* }")
r=$(call "$work/teacher" "$owner" POST "/studio/api/books/$book/units" '{"title":"Tamu"}')
unit=$(jq -r .id <<< "${r#* }")
w1=$(call "$work/teacher" "$owner" POST "/studio/api/units/$unit/words" '{"kv":"ŋ̀kàvú","en":"dog"}' | sed 's/^[0-9]* //' | jq -r .id)
w2=$(call "$work/teacher" "$owner" POST "/studio/api/units/$unit/words" '{"kv":"ɓìpɔ̃́","en":"cat"}' | sed 's/^[0-9]* //' | jq -r .id)
voice='speaker=Ama%20T%C3%B2k%C3%BA&consent=yes&licence=CC0'

# Refused, each with its plain message, and nothing written: FILE QUERY STATUS MESSAGE [JAR TOKEN
# WORD]; a token of "-" is none.
while IFS='|' read -r file query status message who token word; do
  [ -z "$file" ] && continue
  token=${token:-$owner}
  r=$(take "$work/${who:-teacher}" "${token#-}" "${word:-$w1}" "$work/$file" "$query")
  [[ $r == "$status "* ]] || fail "$file ($query): $r"
  grep -qF "$message" <<< "$r" || fail "$file ($query) says: $r"
done <<CASES
silence.wav|$voice|422|No speech was heard in this take
noise.wav|$voice|422|No speech was heard in this take
click.wav|$voice|422|No speech was heard in this take
text.wav|$voice|422|not a sound the studio can read
long.wav|$voice|422|at most 30 seconds
large.wav|$voice|413|
word.wav|consent=yes&licence=CC0|400|the speaker's name
word.wav|speaker=Ama&consent=yes&licence=mine|400|the licence must be one of
word.wav|$voice|404|no such word|teacher|$owner|999999
word.wav|$voice|403|the page's token|teacher|-
word.wav|$voice|401|log in first|nobody|$owner
CASES
[ -z "$(ls -A "$data/media/takes" 2>/dev/null)" ] || fail "a refused take left files: $(ls "$data/media/takes")"
[ "$(sqlite3 "$data/studio.db" 'SELECT COUNT(*) FROM takes')" = 0 ] || fail "a refused take left a row"

# Three kinds of file, a quiet one among them: each trimmed, mono 22.05 kHz MP3, one loudness.
levels=()
for f in word.wav word.ogg word.mp3 soft.wav peaky.wav; do
  r=$(take "$work/cy" "$recorder" "$w2" "$work/$f" "$voice")
  [[ $r == 201* ]] || fail "a $f take: $r"
  body=${r#* }
  mp3=$data/media/${body#*\"sound\":\"/studio/media/}
  mp3=${mp3%%\"*}
  file -b "$mp3" | grep -q 'layer III.*22.05 kHz, Monaural' || fail "$f: $(file -b "$mp3")"
  ls "$data/media/takes/"*".original.${f#*.}" > /dev/null || fail "the original $f was not kept"
  # The recorder's own take to keep later: one whose MP3 no other test take shares.
  [ "$f" = word.ogg ] && mine=$(jq -r .id <<< "$body")
  seconds=$(jq -r .seconds <<< "$body")
  awk -v s="$seconds" 'BEGIN { exit !(s > 0.6 && s < 1.5) }' || fail "$f: not trimmed to the word: $seconds s"
  lame --quiet --decode "$mp3" "$work/decoded.wav"
  levels+=("$(sox "$work/decoded.wav" -n stats 2>&1 | awk '/RMS lev dB/ { print $4 }')")
done
echo "levels of the takes (dB RMS): ${levels[*]}"
for i in 3 4; do
  awk -v a="${levels[0]}" -v b="${levels[$i]}" 'BEGIN { d = a - b; exit !(d < 1 && d > -1) }' ||
    fail "a quiet or peaky take was not brought to the book's level: ${levels[*]}"
done
[ "$(awk '/Pk lev dB/ { print ($4 <= -0.5) }' < <(sox "$work/decoded.wav" -n stats 2>&1))" = 1 ] ||
  fail "the peaky take's peak passed the ceiling: $(sox "$work/decoded.wav" -n stats 2>&1 | grep 'Pk lev')"

# Consent: Ama agreed, Kofi did not.
keep() { call "$work/teacher" "$owner" PUT "/studio/api/takes/$1" "${2:-{\"kept\":true\}}" | cut -d' ' -f1; }
ama=$(take "$work/teacher" "$owner" "$w1" "$work/word.wav" "$voice" | sed 's/^[0-9]* //' | jq -r .id)
kofi=$(take "$work/teacher" "$owner" "$w1" "$work/soft.wav" 'speaker=Kofi&consent=no&licence=CC%20BY%204.0' | sed 's/^[0-9]* //' | jq -r .id)
todo=$(call "$work/cy" "" GET "/studio/api/books/$book/takes")
[ "$(jq -c '[.to_record[].id]' <<< "${todo#* }")" = "[$w1,$w2]" ] || fail "to record before keeping: $todo"
[ "$(keep "$ama")" = 200 ] && [ "$(keep "$kofi")" = 200 ] || fail "keep"
# A recorder keeps their own take, and cannot change or delete another's.
[[ $(call "$work/cy" "$recorder" PUT "/studio/api/takes/$mine" '{"kept":true}') == 200* ]] || fail "a recorder's own take"
for change in "PUT /studio/api/takes/$ama {\"consent\":false}" "POST /studio/api/takes/$kofi/main" "DELETE /studio/api/takes/$ama"; do
  read -r method path json <<< "$change"
  r=$(call "$work/cy" "$recorder" "$method" "$path" ${json:+"$json"})
  [[ $r == 403* ]] || fail "a recorder changed another's take ($change): $r"
done
todo=$(call "$work/cy" "" GET "/studio/api/books/$book/takes")
[ "$(jq -c '[.to_record[].id]' <<< "${todo#* }")" = "[]" ] || fail "to record after keeping: $todo"
jq -e ".takes[] | select(.id == $ama and .main and .consent)" <<< "${todo#* }" > /dev/null || fail "a recorder changed a take: $todo"
jq -e --arg d "$(date -u +%F)" ".takes[] | select(.id == $ama and .main and .consent and .consent_date == \$d)" <<< "${todo#* }" > /dev/null ||
  fail "the first kept take is not the main voice with its consent dated: $todo"
file_of() { sqlite3 "$data/studio.db" "SELECT mp3 FROM takes WHERE id = $1"; }
# published WORD: the bytes the served tree gives as the word's sound ("" for none).
published() {
  call "$work/teacher" "$owner" POST "/studio/api/books/$book/publish" > /dev/null
  local sound
  sound=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$book" | jq -r --arg w "$1" '.words[] | select(.id == $w) | .sound')
  [ -n "$sound" ] && curl -s "$sound" > "$work/published.mp3" || : > "$work/published.mp3"
}
in_tree() { find "$data/public/" -follow -name '*.mp3' -exec cmp -s "$data/media/$(file_of "$1")" {} \; -print | grep -q .; }
# Step|change|whose take is the word's sound ("none": no sound)|whose takes the tree must not hold.
while IFS='|' read -r step change expect absent; do
  [ -z "$step" ] && continue
  [ -n "$change" ] && eval "$change" > /dev/null
  published "$w1"
  if [ "$expect" = none ]; then
    [ ! -s "$work/published.mp3" ] || fail "$step: the word still has a sound"
  else
    cmp -s "$work/published.mp3" "$data/media/$(file_of "${!expect}")" || fail "$step: the word's sound is not $expect's take"
  fi
  for who in $absent; do
    ! in_tree "${!who}" || fail "$step: $who's take is in the served tree"
  done
done <<STEPS
main voice agreed||ama|kofi
the main voice without consent|call "$work/teacher" "$owner" POST /studio/api/takes/$kofi/main|ama|kofi
consent given|keep $kofi '{"consent":true}'|kofi|
consent withdrawn|keep $kofi '{"consent":false}'|ama|kofi
both withdrawn|keep $ama '{"consent":false}'|none|ama kofi
STEPS
# A delete taken back: the take returns, the main voice where it was.
[[ $(call "$work/teacher" "$owner" DELETE "/studio/api/takes/$kofi") == 200* ]] || fail "delete a take"
r=$(call "$work/teacher" "" GET "/studio/api/books/$book/takes")
jq -e ".takes[] | select(.id == $ama and .main)" <<< "${r#* }" > /dev/null || fail "no main voice after a delete: $r"
[[ $(call "$work/cy" "$recorder" POST "/studio/api/takes/$kofi/restore") == 403* ]] || fail "a recorder restored another's take"
[[ $(call "$work/teacher" "$owner" POST "/studio/api/takes/$kofi/restore") == 200* ]] || fail "restore a take"
[[ $(call "$work/teacher" "$owner" POST "/studio/api/takes/$kofi/restore") == 404* ]] || fail "a take restored twice"
call "$work/teacher" "$owner" POST "/studio/api/takes/$kofi/main" > /dev/null
r=$(call "$work/teacher" "" GET "/studio/api/books/$book/takes")
jq -e ".takes[] | select(.id == $kofi and .main and (.consent | not) and .consent_date != \"\")" <<< "${r#* }" > /dev/null ||
  fail "a withdrawal is not dated: $r"

# Both agree again: the main voice is the word's sound and speaker, the other an extra voice
# with its file in the tree and in the word's file hashes.
keep "$ama" '{"consent":true}' > /dev/null
keep "$kofi" '{"consent":true}' > /dev/null
published "$w1"
cmp -s "$work/published.mp3" "$data/media/$(file_of "$kofi")" || fail "the main voice is not Kofi's"
word=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$book" | jq --arg w "$w1" '.words[] | select(.id == $w)')
[ "$(jq -r .speaker <<< "$word")" = Kofi ] || fail "the word's speaker: $word"
[ "$(jq -c '[.voices[] | [.speaker, .licence]]' <<< "$word")" = '[["Ama Tòkú","CC0"]]' ] || fail "the extra voices: $word"
extra=$(jq -r '.voices[0].sound' <<< "$word")
jq -e --arg s "$extra" '.files[$s].size > 0' <<< "$word" > /dev/null || fail "the extra voice has no file hash: $word"
curl -s "$extra" | cmp -s - "$data/media/$(file_of "$ama")" || fail "the extra voice's file is not Ama's take"
word2=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$book" | jq --arg w "$w2" '.words[] | select(.id == $w)')
jq -e 'has("voices") | not' <<< "$word2" > /dev/null || fail "a word with no kept take has voices: $word2"
echo "takes ok"
