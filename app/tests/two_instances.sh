#!/usr/bin/env bash
# Two copies of the app on one data folder: the second says so and touches nothing, and a
# downloaded book survives however two starts interleave.
set -euo pipefail
kavuni=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data

fail() { echo "$*"; exit 1; }
# The installed database of an older app version, with one downloaded book in it.
old_install() {
  rm -rf "$data"
  "$kavuni" --prepare --data-dir "$data" > /dev/null 2>&1
  sqlite3 "$data/vellixDatabase.db" "UPDATE appinfo SET app_version = '0.0.1';
    INSERT INTO books (id, name, version, isDownloadedAllData, isNeedUpdate) VALUES ('77', 'mine', '1', '1', '0');
    INSERT INTO units (id, num, booksId, version) VALUES ('1', '1', '77', 1);"
}
# Two --prepare runs started together; their exit codes in rc_a and rc_b, output in a and b.
prepare_twice() {
  "$kavuni" --prepare --data-dir "$data" > "$work/a" 2>&1 & local a=$!
  "$kavuni" --prepare --data-dir "$data" > "$work/b" 2>&1 & local b=$!
  set +e
  wait $a; rc_a=$?
  wait $b; rc_b=$?
  set -e
}
has_book() { [ "$(sqlite3 "$1" "SELECT count(*) FROM books WHERE id = '77' AND isDownloadedAllData = '1'")" = 1 ]; }

# While another process holds the folder, a start refuses plainly and changes no file.
old_install
before=$(cd "$data" && find . -type f -exec sha1sum {} + | sort)
set +e
flock "$data/kavuni.lock" "$kavuni" --prepare --data-dir "$data" > "$work/out" 2>&1
rc=$?
set -e
[ "$rc" -ne 0 ] || fail "a second instance exited 0"
grep -q "already running with the data folder" "$work/out" || { cat "$work/out"; fail "no plain message"; }
after=$(cd "$data" && find . -type f -exec sha1sum {} + | sort)
[ "$before" = "$after" ] || fail "the second instance changed files"

# Two starts at once, as a user double-clicking would: the book stays, whoever runs first.
for run in 1 2 3 4 5; do
  old_install
  prepare_twice
  for x in a b; do
    rc_var=rc_$x
    if [ "${!rc_var}" -ne 0 ] && ! grep -q "already running" "$work/$x"; then
      cat "$work/$x"; fail "run $run: instance $x failed"
    fi
  done
  [ "$rc_a" -eq 0 ] || [ "$rc_b" -eq 0 ] || fail "run $run: neither instance prepared the folder"
  has_book "$data/vellixDatabase.db" || fail "run $run: the downloaded book is gone"
  has_book "$data/vellixDatabase.db.bak" || fail "run $run: the backup lacks the book"
done

# Two first runs at once: no collision on temporary names, one installed database.
for run in 1 2 3; do
  rm -rf "$data"
  prepare_twice
  grep -q "cannot replace" "$work/a" "$work/b" && fail "run $run: a temporary name collided"
  [ "$rc_a" -eq 0 ] || [ "$rc_b" -eq 0 ] || fail "run $run: neither first run installed"
  [ "$(sqlite3 "$data/vellixDatabase.db" "SELECT count(*) FROM appinfo")" -ge 1 ] || fail "no database"
done

# Leftovers of a killed run go at the next start; downloaded files whose names only end like
# temporary ones stay.
touch "$data/#vellixDatabase.db.tmp-123-4" "$data/#vellixDatabase.db.tmp-123-4-journal" \
      "$data/#settings.json.tmp-9-0" "$data/vellixDatabase.db.new" "$data/Starter.unzip-tmp" \
      "$data/notes.tmp-x" "$data/b1.tmp-1-2.dat"
"$kavuni" --prepare --data-dir "$data" > /dev/null 2>&1
left=$(cd "$data" && LC_ALL=C ls -A | grep -E 'tmp|\.new' | tr '\n' ' ')
[ "$left" = "Starter.unzip-tmp b1.tmp-1-2.dat notes.tmp-x vellixDatabase.db.new " ] || fail "leftovers after a start: $left"
echo "two instances ok"
