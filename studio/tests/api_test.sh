#!/usr/bin/env bash
# The studio's API against the real server on 127.0.0.1: a book made, edited by two people at
# once, reordered, published; a source folder imported and published from the command line
# while the server runs; a failed publish that leaves the served tree as it was; and the
# security table (no session, no CSRF token, a recorder's limits, wrong passwords bounded).
#   api_test.sh KAVUNI_STUDIO SAMPLE_SOURCE
set -euo pipefail
studio=$1 sample=$2
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
data=$work/data

printf 'owner-pass-1\n' | "$studio" --data "$data" add-person teacher --role owner > /dev/null
printf 'editor-pass-1\n' | "$studio" --data "$data" add-person elder --role editor > /dev/null
printf 'recorder-pass-1\n' | "$studio" --data "$data" add-person cy --role recorder > /dev/null
printf 'short\n' | "$studio" --data "$data" add-person dee --role owner > /dev/null 2>&1 && fail "a short password was taken"
printf 'long-enough-1\n' | "$studio" --data "$data" add-person eve --role boss > /dev/null 2>&1 && fail "a role that is none was taken"
sqlite3 "$data/studio.db" "SELECT hash FROM people" | grep -qv '^\$argon2id\$' && fail "a password is not stored as an Argon2id hash"
grep -qa 'owner-pass-1' "$data/studio.db" && fail "a password is stored in clear"

"$studio" --data "$data" --port 0 > "$work/out" 2> "$work/err" &
pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(head -1 "$work/out" | sed 's/^listening on //')
[[ $url == http://127.0.0.1:* ]] || fail "first line: $(head -1 "$work/out")"

# login NAME PASSWORD JAR: the session's cookie in JAR; prints the CSRF token.
login() {
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' -c "$3" --data-urlencode "user=$1" --data-urlencode "password=$2" "$url/studio/login")
  [ "$code" = 303 ] || fail "login of $1: $code"
  grep -q 'HttpOnly' "$3" || fail "the session cookie is not HttpOnly"
  curl -s -b "$3" "$url/studio/api/session" | jq -r .csrf
}
# call JAR TOKEN METHOD PATH [JSON]: prints "STATUS BODY".
call() {
  local args=(-s -o "$work/body" -w '%{http_code}' -b "$1" -X "$3")
  [ -n "$2" ] && args+=(-H "X-CSRF-Token: $2")
  [ $# -ge 5 ] && args+=(-H 'Content-Type: application/json' --data "$5")
  local code
  code=$(curl "${args[@]}" "$url$4")
  echo "$code $(cat "$work/body")"
}

owner=$(login teacher owner-pass-1 "$work/teacher")
editor=$(login elder editor-pass-1 "$work/elder")
recorder=$(login cy recorder-pass-1 "$work/cy")
curl -s -D - -o /dev/null -d 'user=teacher&password=owner-pass-1' "$url/studio/login" | grep -i '^set-cookie' | grep -q 'SameSite=Strict; Max-Age=' ||
  fail "the cookie is not SameSite=Strict with an expiry"

# A book with a unit and two words in letters with combining marks.
r=$(call "$work/teacher" "$owner" POST /studio/api/books '{"title":"Tàmú kàvùní","title_en":"Animals","language":"Kavuni"}')
[[ $r == 201* ]] || fail "create book: $r"
book=$(jq -r .id <<< "${r#* }")
r=$(call "$work/teacher" "$owner" POST "/studio/api/books/$book/units" '{"title":"Tamu","title_en":"Dogs"}')
unit=$(jq -r .id <<< "${r#* }")
r=$(call "$work/teacher" "$owner" POST "/studio/api/units/$unit/words" '{"kv":"ŋ̀kàvú","en":"dog"}')
[[ $r == 201* ]] || fail "add word: $r"
w1=$(jq -r .id <<< "${r#* }")
r=$(call "$work/teacher" "$owner" POST "/studio/api/units/$unit/words" '{"kv":"ɓìpɔ̃́","en":"cat"}')
w2=$(jq -r .id <<< "${r#* }")
r=$(call "$work/teacher" "" GET "/studio/api/books/$book")
[ "$(jq -r '.units[0].words[0].kv' <<< "${r#* }")" = "ŋ̀kàvú" ] || fail "the word did not come back as written: $r"

# Two people edit the same word: the later save is refused with what the other saved.
r=$(call "$work/teacher" "$owner" PUT "/studio/api/words/$w1" '{"kv":"ŋ̀kàvú-teacher","version":1}')
[[ $r == 200* ]] || fail "first save: $r"
r=$(call "$work/elder" "$editor" PUT "/studio/api/words/$w1" '{"kv":"ŋ̀kàvú-elder","version":1}')
[[ $r == 409* ]] || fail "the later save was not refused: $r"
[ "$(jq -r .current.kv <<< "${r#* }")" = "ŋ̀kàvú-teacher" ] || fail "the refusal does not show what was saved: $r"
r=$(call "$work/elder" "$editor" PUT "/studio/api/words/$w1" '{"kv":"ŋ̀kàvú-elder","version":2}')
[[ $r == 200* ]] || fail "a save from the current version: $r"

# Reorder: the second word first.
r=$(call "$work/elder" "$editor" POST "/studio/api/words/$w2/move" '{"position":1}')
r=$(call "$work/teacher" "" GET "/studio/api/books/$book")
[ "$(jq -c '[.units[0].words[].id]' <<< "${r#* }")" = "[$w2,$w1]" ] || fail "reorder: $r"

# Delete and undo: the word is hidden, then back in its place with its text.
r=$(call "$work/elder" "$editor" DELETE "/studio/api/words/$w2")
[[ $r == 200* ]] || fail "delete: $r"
r=$(call "$work/teacher" "" GET "/studio/api/books/$book")
[ "$(jq -c '[.units[0].words[].id]' <<< "${r#* }")" = "[$w1]" ] || fail "a deleted word is still shown: $r"
[[ $(call "$work/elder" "$editor" PUT "/studio/api/words/$w2" '{"kv":"x","version":1}') == 404* ]] || fail "a deleted word was saved"
r=$(call "$work/elder" "$editor" POST "/studio/api/words/$w2/restore")
[[ $r == 200* ]] || fail "restore: $r"
r=$(call "$work/teacher" "" GET "/studio/api/books/$book")
[ "$(jq -c '[.units[0].words[] | [.id, .kv]]' <<< "${r#* }")" = "[[$w2,\"ɓìpɔ̃́\"],[$w1,\"ŋ̀kàvú-elder\"]]" ] || fail "undo of a delete: $r"

# Publish from the page's API: the catalogue at / lists the book, its details hold both words.
r=$(call "$work/elder" "$editor" POST "/studio/api/books/$book/publish")
[[ $r == 200* ]] || fail "publish: $r"
grep -q 'The app cannot download it yet: unit 1 must have a page picture' <<< "$r" || fail "publish does not say what is missing: $r"
catalogue=$(curl -s "$url/KavuniMediaPlayer/api.php")
jq -e --arg id "$book" '.books[] | select(.id == $id and .name == "Tàmú kàvùní")' <<< "$catalogue" > /dev/null || fail "catalogue: $catalogue"
details=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$book?time=1")
[ "$(jq -c '[.words[].kv]' <<< "$details")" = '["ɓìpɔ̃́","ŋ̀kàvú-elder"]' ] || fail "details: $details"
jq -e --arg u "$url" '.units[0].recog | startswith($u)' <<< "$details" > /dev/null || fail "addresses do not point here: $details"

# Versions rise only for what changed.
v() { curl -s "$url/KavuniMediaPlayer/api.php?book=$book" | jq -r "$1"; }
w1_before=$(v ".words[] | select(.id == \"$w1\") | .version") w2_before=$(v ".words[] | select(.id == \"$w2\") | .version")
unit_before=$(v '.units[0].version')
call "$work/elder" "$editor" PUT "/studio/api/words/$w2" '{"en":"wild cat","version":1}' > /dev/null
call "$work/elder" "$editor" POST "/studio/api/books/$book/publish" > /dev/null
[ "$(v ".words[] | select(.id == \"$w2\") | .version")" = $((w2_before + 1)) ] || fail "the changed word's version did not rise"
[ "$(v ".words[] | select(.id == \"$w1\") | .version")" = "$w1_before" ] || fail "an unchanged word's version rose"
[ "$(v '.units[0].version')" = "$unit_before" ] || fail "the unit's version rose for a word's gloss"

# Pictures: a word's picture, a page and a cover uploaded and stored re-encoded; their stars and
# the publish that follows are checked after the import below, which runs while they are rated.
upload() {  # upload JAR TOKEN PATH FILE NAME: prints "STATUS BODY"
  local code
  code=$(curl -s -o "$work/body" -w '%{http_code}' -b "$1" -H "X-CSRF-Token: $2" -H 'Content-Type: image/png' \
    -X POST -T "$4" "$url$3?name=$5")
  echo "$code $(cat "$work/body")"
}
dog=$(jq -r '.books[0].units[0].words[0].picture' "$sample/manifest.json")
page=$(jq -r '.books[0].units[0].pages[0].picture' "$sample/manifest.json")
r=$(upload "$work/elder" "$editor" "/studio/api/words/$w1/picture" "$sample/$dog" dog.png)
[[ $r == 201* ]] || fail "word picture upload: $r"
stored=$(jq -r .file <<< "${r#* }")
[[ $stored == book-$book/word-*.png ]] || fail "the picture is not stored under the studio's own name: $stored"
cmp -s "$data/media/$stored" "$sample/$dog" && fail "the uploaded file was kept as it came"
r=$(upload "$work/elder" "$editor" "/studio/api/units/$unit/pages" "$sample/$page" "page%201.png")
[[ $r == 201* ]] || fail "page upload: $r"
r=$(upload "$work/elder" "$editor" "/studio/api/books/$book/cover" "$sample/$(jq -r '.books[0].cover' "$sample/manifest.json")" cover.png)
[[ $r == 201* ]] || fail "cover upload: $r"
# The upload bound is for uploads only (the page above is past 1 MB): any other body stays small.
head -c 2000000 /dev/zero | tr '\0' 'x' > "$work/2mb.json"
code=$(curl -s -o "$work/body" -w '%{http_code}' -b "$work/elder" -H "X-CSRF-Token: $editor" -X PUT -T "$work/2mb.json" \
  "$url/studio/api/words/$w1")
[ "$code" = 413 ] && grep -q 'any other request 1 MB' "$work/body" || fail "a 2 MB body to a word: $code $(cat "$work/body")"

# Uploads refused before anything is written, each with a plain message: not a picture, a picture
# past the pixel bounds (its header declares 40000 x 40000), 100 MB, a file name with "../".
printf 'just some words\n' > "$work/words.txt"
printf '\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x9c\x40\0\0\x9c\x40\x08\x02\0\0\0\x9a\x2a\x4e\x26' > "$work/huge.png"
truncate -s 100M "$work/100mb.png"
written() {
  find "$data/media" | sort
  sqlite3 "$data/studio.db" "SELECT picture, target_picture FROM words; SELECT * FROM pages; SELECT cover FROM books;
    SELECT file FROM picture_ratings"
}
before=$(written)
while IFS='|' read -r what file name code message; do
  for path in "/studio/api/words/$w2/picture" "/studio/api/units/$unit/pages" "/studio/api/books/$book/cover"; do
    r=$(upload "$work/elder" "$editor" "$path" "$file" "$name")
    [[ $r == "$code "* ]] && grep -q "$message" <<< "$r" || fail "$what to $path: $r"
  done
  [ "$(written)" = "$before" ] || fail "$what: something was written"
done <<TABLE
not a picture|$work/words.txt|words.png|422|not a PNG or JPEG picture
past the pixel bounds|$work/huge.png|huge.png|422|40000 x 40000 pixels
a 100 MB upload|$work/100mb.png|big.png|413|too large
a name with ../|$sample/$dog|..%2F..%2Fdog.png|422|plain name, without folders
TABLE

# Import and publish from the command line while the server runs (the sample cut to one unit
# with one page and one word: rating the whole book takes minutes).
mkdir "$work/source"
cp -r "$sample"/. "$work/source/"
jq '.books |= [.[0] | .units |= [.[0] | .pages |= [.[0]] | .words |= [.[0]]]]' "$sample/manifest.json" > "$work/source/manifest.json"
imported=$("$studio" --data "$data" import "$work/source" | tail -1)
[[ $imported =~ ^[0-9]+$ ]] || fail "import's last line is no book id: $imported"
"$studio" --data "$data" publish "$imported" > "$work/log" 2>&1 || { cat "$work/log"; fail "publish from the command line"; }
catalogue=$(curl -s "$url/KavuniMediaPlayer/api.php")
[ "$(jq '.books | length' <<< "$catalogue")" = 2 ] || fail "both books should be listed: $catalogue"
sound=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$imported" | jq -r '.words[0].sound')
recog=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$imported" | jq -r '.units[0].recog')
[ "$(curl -s -o /dev/null -w '%{http_code}' "$recog.xml")" = 200 ] || fail "the unit's target database is not served"
curl -s "$sound" | cmp -s - "$sample/$(jq -r '.books[0].units[0].words[0].sound' "$sample/manifest.json")" || fail "the imported sound is not served as it was"

# The pictures uploaded above were rated meanwhile: stars, a verdict, reasons with what to do.
for _ in $(seq 1500); do
  r=$(call "$work/teacher" "" GET "/studio/api/books/$book/pictures")
  jq -e '[.words[], .units[][]] | all(.state != "rating")' <<< "${r#* }" > /dev/null && break
  sleep 0.2
done
jq -e --arg w "$w1" '.words[$w] | .state == "done" and (.stars | type) == "number" and (.reasons | type) == "array"' <<< "${r#* }" > /dev/null ||
  fail "the word picture has no stars: $r"
jq -e --arg u "$unit" '.units[$u][0] | .state == "done" and .refused == (.stars < 2)' <<< "${r#* }" > /dev/null ||
  fail "the page has no verdict: $r"
jq -e '[.words[], .units[][]] | all(.reasons | all(test(": ")))' <<< "${r#* }" > /dev/null ||
  fail "a reason lacks what to do about it: $r"
r=$(call "$work/elder" "$editor" POST "/studio/api/books/$book/publish")
[[ $r == 200* ]] || fail "publish with pictures: $r"
grep -q 'cannot download' <<< "$r" && fail "a unit with its page is still said to lack one: $r"
details=$(curl -s "$url/KavuniMediaPlayer/api.php?book=$book")
for f in $(jq -r '.units[0].files | keys[]' <<< "$details") $(jq -r --arg w "$w1" '.words[] | select(.id == $w) | .img' <<< "$details"); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$f")" = 200 ] || fail "not served: $f"
done

# A page's printed width: taken within the publisher's range, refused outside it.
page_id=$(call "$work/teacher" "" GET "/studio/api/books/$book/pictures" | cut -d' ' -f2- | jq --arg u "$unit" '.units[$u][0].id')
[[ $(call "$work/elder" "$editor" PUT "/studio/api/pages/$page_id" '{"width_mm":5}') == 400* ]] || fail "a 5 mm page was taken"
[[ $(call "$work/elder" "$editor" PUT "/studio/api/pages/$page_id" '{"width_mm":210}') == 200* ]] || fail "a 210 mm page was refused"
# The book's printable pages: its one page, A4 as its width of 210 mm says.
code=$(curl -s -o "$work/pages.pdf" -w '%{http_code}' -b "$work/cy" "$url/studio/api/books/$book/pages.pdf")
[ "$code" = 200 ] && head -c 5 "$work/pages.pdf" | grep -q '%PDF-' || fail "the printable pages: $code"
[ "$(grep -ac MediaBox "$work/pages.pdf")" = 1 ] && grep -aq 'MediaBox \[ 0 0 595\.[0-9]* 84[12]\.' "$work/pages.pdf" ||
  fail "the printable pages are not one A4 page: $(grep -a MediaBox "$work/pages.pdf")"

# A failed publish leaves the served tree as it was and says what failed.
before=$(curl -s "$url/KavuniMediaPlayer/api.php")
echo "not a picture" > "$data/media/book-$imported/$(jq -r '.books[0].units[0].pages[0].picture' "$work/source/manifest.json")"
"$studio" --data "$data" publish "$imported" > "$work/log" 2>&1 && fail "a publish with a broken page succeeded"
grep -q 'cannot read picture' "$work/log" || { cat "$work/log"; fail "the failure is not said"; }
[ "$(curl -s "$url/KavuniMediaPlayer/api.php")" = "$before" ] || fail "a failed publish changed the served tree"
[ "$(ls "$data/trees" | wc -l)" -le 2 ] || fail "a failed publish left a tree behind"
r=$(call "$work/teacher" "" GET /studio/api/publishes)
[ "$(jq '.publishes[0].ok' <<< "${r#* }")" = 0 ] || fail "the publish log lacks the failure: $r"

# Security: nothing of /studio/ without a session (a made-up cookie is none).
echo "kavuni_session=0000" > "$work/nobody"
for c in "GET /studio/" "GET /studio/studio.js" "GET /studio/studio.css" "GET /studio/api/session" "GET /studio/api/books" \
         "GET /studio/api/books/$book" "GET /studio/api/people" "GET /studio/api/publishes" \
         "GET /studio/media/book-$imported/cover.png" "POST /studio/api/books" "PUT /studio/api/words/$w1" \
         "DELETE /studio/api/books/$book" "POST /studio/api/books/$book/publish" "POST /studio/api/people" \
         "POST /studio/api/words/$w1/picture" "GET /studio/api/books/$book/pictures" "DELETE /studio/api/pages/1" \
         "GET /studio/api/books/$book/pages.pdf"; do
  read -r method path <<< "$c"
  for jar in /dev/null "$work/nobody"; do
    code=$(curl -s -o "$work/body" -w '%{http_code}' -b "$jar" -H 'Cookie: kavuni_session=0000' -X "$method" "$url$path")
    [[ $code == 401 || $code == 303 ]] || fail "$c without a session: $code"
    grep -q 'studio.js\|csrf\|Tàmú kàvùní' "$work/body" && fail "$c without a session gave its content away"
  done
done
[ "$(curl -s -o /dev/null -w '%{http_code}' -b "$work/teacher" "$url/studio/media/book-$imported/cover.png")" = 200 ] ||
  fail "media with a session"

# Every change without the CSRF token, or with a wrong one, is refused; nothing changes.
for c in "POST /studio/api/books" "PUT /studio/api/words/$w1" "DELETE /studio/api/words/$w1" \
         "POST /studio/api/books/$book/publish" "POST /studio/api/units/$unit/words" "POST /studio/logout" \
         "POST /studio/api/words/$w1/picture" "POST /studio/api/units/$unit/pages" "DELETE /studio/api/pages/1"; do
  read -r method path <<< "$c"
  for token in "" "0000"; do
    r=$(call "$work/teacher" "$token" "$method" "$path" '{"title":"x","kv":"x","version":3}')
    [[ $r == 403* ]] || fail "$c without the CSRF token: $r"
  done
done
[ "$(call "$work/teacher" "" GET /studio/api/books | cut -d' ' -f2- | jq '.books | length')" = 2 ] || fail "a refused change changed something"

# A recorder reads, and cannot publish, delete, make or change.
for c in "POST /studio/api/books/$book/publish" "DELETE /studio/api/books/$book" "DELETE /studio/api/words/$w1" \
         "POST /studio/api/books" "PUT /studio/api/words/$w1" "POST /studio/api/people" "POST /studio/api/units/$unit/move" \
         "POST /studio/api/words/$w1/restore" "POST /studio/api/words/$w1/picture" "POST /studio/api/books/$book/cover" \
         "POST /studio/api/units/$unit/pages" "DELETE /studio/api/pages/1" "PUT /studio/api/pages/1"; do
  read -r method path <<< "$c"
  r=$(call "$work/cy" "$recorder" "$method" "$path" '{"title":"x","version":3,"position":1}')
  [[ $r == 403* ]] || fail "a recorder's $c: $r"
done
[[ $(call "$work/cy" "" GET "/studio/api/books/$book") == 200* ]] || fail "a recorder cannot read"
[[ $(call "$work/elder" "$editor" GET /studio/api/people) == 403* ]] || fail "an editor listed people"

# Wrong passwords are bounded per name: past the bound even the right one is refused.
for i in 1 2 3 4 5; do
  code=$(curl -s -o /dev/null -w '%{http_code}' -d "user=elder&password=wrong-$i" "$url/studio/login")
  [ "$code" = 401 ] || fail "wrong password $i: $code"
done
code=$(curl -s -o "$work/body" -w '%{http_code}' -d "user=elder&password=editor-pass-1" "$url/studio/login")
[ "$code" = 429 ] && grep -q 'Too many wrong passwords' "$work/body" || fail "the sixth try was not refused: $code"
# ... and per address, whatever the names.
for i in $(seq 15); do curl -s -o /dev/null -d "user=nobody-$i&password=x" "$url/studio/login"; done
code=$(curl -s -o /dev/null -w '%{http_code}' -d "user=teacher&password=owner-pass-1" "$url/studio/login")
[ "$code" = 429 ] || fail "wrong passwords from one address are not bounded: $code"

# Logging out ends the session.
r=$(call "$work/teacher" "$owner" POST /studio/logout)
[[ $(call "$work/teacher" "" GET /studio/api/books) == 401* ]] || fail "the session outlived its logout"

kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
pid=
[ "$rc" = 143 ] || fail "SIGTERM: exit $rc"
sqlite3 "$data/studio.db" "PRAGMA integrity_check" | grep -qx ok || fail "integrity check"

# --listen picks the address; the answers' addresses follow the one the client asked.
"$studio" --data "$data" --listen 127.0.0.2 --port 0 > "$work/out2" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/out2" 2>/dev/null && break; sleep 0.1; done
url2=$(head -1 "$work/out2" | sed 's/^listening on //')
[[ $url2 == http://127.0.0.2:* ]] || fail "--listen: $(head -1 "$work/out2")"
curl -s "$url2/KavuniMediaPlayer/api.php?book=$book" | jq -e --arg u "$url2" '.units[0].recog | startswith($u)' > /dev/null ||
  fail "the answers do not point at the address asked"
kill -INT "$pid"
set +e
wait "$pid"
rc=$?
set -e
pid=
[ "$rc" = 130 ] || fail "SIGINT: exit $rc"
[ "$(sqlite3 "$data/studio.db" "PRAGMA journal_mode")" = wal ] || fail "not in WAL mode"
echo "studio api ok"
