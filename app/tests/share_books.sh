#!/usr/bin/env bash
# The command-line forms of sharing books by a folder: the published sample tree added into a
# data folder, copied out of it, the copy added into a second data folder that then holds the
# same files; a tree with one flipped byte ends with status 1 and the file named on stderr.
set -euo pipefail
kavuni=$1
tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }
downloaded() { [ "$(sqlite3 "$1/vellixDatabase.db" "SELECT isDownloadedAllData FROM books WHERE id = '1'")" = 1 ]; }
files_of() { (cd "$1" && find Vellix_1 -maxdepth 1 -type f -name '*.*' -exec sha256sum {} + && sha256sum ./*.dat ./*.xml) | sort; }

"$kavuni" --data-dir "$work/a" --add-books-from "$tree" > "$work/out" 2> "$work/err" || { cat "$work/err"; fail "add exited $?"; }
downloaded "$work/a" || fail "the added book is not downloaded"
"$kavuni" --data-dir "$work/a" --copy-books-to "$work/stick" > "$work/out" 2> "$work/err" || { cat "$work/err"; fail "copy exited $?"; }
[ ! -e "$work/stick/vellixDatabase.db" ] && [ ! -e "$work/stick/settings.json" ] || fail "the app's own files went out"
"$kavuni" --data-dir "$work/b" --add-books-from "$work/stick" > "$work/out" 2> "$work/err" || { cat "$work/err"; fail "second add exited $?"; }
downloaded "$work/b" || fail "the book added from the copy is not downloaded"
[ "$(files_of "$work/a")" = "$(files_of "$work/b")" ] || fail "the two data folders differ"
grep -q "already here" <("$kavuni" --data-dir "$work/b" --add-books-from "$work/stick") || fail "an added book was added again"

cp -r "$tree" "$work/bad"
python3 - "$work/bad/files/1/dog.png" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
b[1000] ^= 0x10
open(p, 'wb').write(b)
PY
set +e
"$kavuni" --data-dir "$work/c" --add-books-from "$work/bad" > "$work/out" 2> "$work/err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "a flipped byte exited $rc"
grep -q "files/1/dog.png: its SHA-256 is not the listed one" "$work/err" || { cat "$work/err"; fail "the file is not named"; }
[ ! -e "$work/c/Vellix_1/dog.png" ] || fail "the bad file was placed"
[ -e "$work/c/Vellix_1/cow.png" ] || fail "the good files were not placed"
set +e
"$kavuni" --data-dir "$work/c" --add-books-from "$work/nothing" > "$work/out" 2> "$work/err"
rc=$?
set -e
[ "$rc" = 1 ] && grep -q "no book list" "$work/err" || fail "a folder without books exited $rc"
echo "share_books: ok"
