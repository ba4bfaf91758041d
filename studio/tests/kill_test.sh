#!/usr/bin/env bash
# Killed with SIGKILL in the middle of a publish, of saves or of uploads, the studio loses
# nothing: the database passes its integrity check, the served tree is whole (the old book or
# the new, never half), the next publish works, and a word's picture is a whole picture.
#   kill_test.sh KAVUNI_STUDIO SAMPLE_SOURCE
set -euo pipefail
studio=$1 sample=$2
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
data=$work/data

# The sample cut to one unit with one page and two words. The first publish rates its three
# pictures (seconds); the studio keeps those ratings, so every later publish takes a fraction
# of a second, spent on what a kill should interrupt: targets built, files written, the swap.
mkdir "$work/source"
cp -r "$sample"/. "$work/source/"
jq '.books |= [.[0] | .units |= [.[0] | .pages |= [.[0]] | .words |= .[0:2]]]' "$sample/manifest.json" > "$work/source/manifest.json"
book=$("$studio" --data "$data" import "$work/source" | tail -1)
"$studio" --data "$data" publish "$book" > /dev/null 2>&1 || fail "the first publish"
old=$(cat "$data/public/KavuniMediaPlayer/book/$book.json")
sqlite3 "$data/studio.db" "UPDATE words SET kv = 'changed', version = version + 1 WHERE id = (SELECT MIN(id) FROM words)"
start=$(date +%s%N)
"$studio" --data "$data" publish "$book" > /dev/null 2>&1 || fail "the second publish"
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
new=$(cat "$data/public/KavuniMediaPlayer/book/$book.json")
[ "$old" != "$new" ] || fail "the change did not reach the tree"
sqlite3 "$data/studio.db" "UPDATE words SET kv = 'tamu', version = version + 1 WHERE id = (SELECT MIN(id) FROM words)"

# served: the tree's catalogue parses, the book's details are those of the second publish or of
# a later one (its first word back to "tamu"), and every file they name is there.
check_tree() {
  jq -e --arg id "$book" '.books[] | select(.id == $id)' "$data/public/KavuniMediaPlayer/catalogue.json" > /dev/null ||
    fail "$1: the served catalogue is not whole"
  local now
  now=$(cat "$data/public/KavuniMediaPlayer/book/$book.json")
  [ "$now" = "$new" ] || [ "$(jq -r '.words[0].kv' <<< "$now")" = tamu ] || fail "$1: the served details are half of one"
  for f in $(jq -r '.words[] | .img, .sound' <<< "$now" | sed 's|^http://[^/]*/||'); do
    [ -s "$data/public/$f" ] || fail "$1: the served tree lacks $f"
  done
  [ "$(sqlite3 "$data/studio.db" 'PRAGMA integrity_check')" = ok ] || fail "$1: integrity check"
}

# Publishes killed at points spread over the time one takes here, and a little past it, so that
# some are killed while they write, some as they swap, and some get through.
through=0
for tenth in 0 1 2 3 4 5 6 7 8 9 10 11 12; do
  delay=$(awk -v ms="$took_ms" -v t="$tenth" 'BEGIN { printf "%.3f", ms * t / 10000 }')
  "$studio" --data "$data" publish "$book" > /dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  pid=
  [ "$status" = 0 ] && through=$((through + 1))
  check_tree "publish killed after ${delay}s"
done
echo "a publish took ${took_ms} ms; $through of 13 killed publishes got through"
"$studio" --data "$data" publish "$book" > "$work/log" 2>&1 || { cat "$work/log"; fail "a publish after the kills"; }
[ "$(ls "$data/trees" | wc -l)" -le 2 ] || fail "killed publishes left trees behind: $(ls "$data/trees")"

# The server killed during a stream of saves.
printf 'owner-pass-1\n' | "$studio" --data "$data" add-person teacher --role owner > /dev/null
"$studio" --data "$data" --port 0 > "$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/out" 2>/dev/null && break; sleep 0.1; done
url=$(head -1 "$work/out" | sed 's/^listening on //')
curl -s -o /dev/null -c "$work/jar" -d 'user=teacher&password=owner-pass-1' "$url/studio/login"
token=$(curl -s -b "$work/jar" "$url/studio/api/session" | jq -r .csrf)
word=$(sqlite3 "$data/studio.db" "SELECT MIN(id) FROM words")
(
  for i in $(seq 1 400); do
    v=$(curl -s -b "$work/jar" "$url/studio/api/books/$book" | jq ".units[0].words[] | select(.id == $word) | .version") || exit 0
    curl -s -o /dev/null -b "$work/jar" -H "X-CSRF-Token: $token" -X PUT --data "{\"en\":\"save $i\",\"version\":$v}" \
      "$url/studio/api/words/$word" || exit 0
  done
) &
saver=$!
sleep 1
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
wait "$saver" 2>/dev/null || true
[ "$(sqlite3 "$data/studio.db" 'PRAGMA integrity_check')" = ok ] || fail "integrity check after the server was killed"
en=$(sqlite3 "$data/studio.db" "SELECT en FROM words WHERE id = $word")
[[ $en == "save "* ]] || fail "no save landed before the kill: $en"
# The server killed during a stream of picture uploads: the database whole, and the word's picture
# a whole picture (stored under a new name and renamed into place, never written over). Its own
# output file: the last server's first line must not be taken for this one's.
"$studio" --data "$data" --port 0 > "$work/out-uploads" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/out-uploads" 2>/dev/null && break; sleep 0.1; done
url=$(head -1 "$work/out-uploads" | sed 's/^listening on //')
curl -s -o /dev/null -c "$work/jar" -d 'user=teacher&password=owner-pass-1' "$url/studio/login"
token=$(curl -s -b "$work/jar" "$url/studio/api/session" | jq -r .csrf)
picture="$work/source/$(jq -r '.books[0].units[0].words[0].picture' "$work/source/manifest.json")"
(
  for _ in $(seq 1 200); do
    curl -s -o /dev/null -b "$work/jar" -H "X-CSRF-Token: $token" -X POST --data-binary "@$picture" \
      "$url/studio/api/words/$word/picture?name=dog.png" || exit 0
  done
) &
saver=$!
for _ in $(seq 100); do [ "$(ls "$data/media/book-$book" | grep -c '^word-')" -ge 2 ] && break; sleep 0.05; done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
wait "$saver" 2>/dev/null || true
[ "$(sqlite3 "$data/studio.db" 'PRAGMA integrity_check')" = ok ] || fail "integrity check after a kill during uploads"
stored=$(sqlite3 "$data/studio.db" "SELECT picture FROM words WHERE id = $word")
[[ $stored == book-$book/word-*.png ]] || fail "no upload landed before the kill: $stored"
[ "$(head -c 8 "$data/media/$stored" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] &&
  [ "$(tail -c 8 "$data/media/$stored" | od -An -tx1 | tr -d ' ')" = 49454e44ae426082 ] ||
  fail "the word's picture is not whole after the kill"
echo "studio kill ok"
