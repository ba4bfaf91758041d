#!/usr/bin/env bash
# kavuni-print-pages refuses plain input errors with a message that says what is wrong (never
# aborting on a link that loops), writes nothing in their place, and keeps an older PDF as it was.
#   print_pages_test.sh KAVUNI_PRINT_PAGES SAMPLE_PAGES
set -euo pipefail
print=$1 pages=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

cd "$work"
page=$(ls "$pages"/*.png | head -n 1)
mkdir looping_links empty not_png loop_inside
ln -s b.png looping_links/a.png
ln -s a.png looping_links/b.png
cp "$page" loop_inside/page.png
ln -s q loop_inside/r  # not named as a picture: skipped
ln -s r loop_inside/q
ln -s self_a self_b
ln -s self_b self_a
echo "plain text" > not_png/page.png
head -c 100 "$page" > damaged.png
mkfifo fifo.pdf
echo "the older PDF" > old.pdf

# case: NAME|--out FILE|inputs|exit status|text the message must hold
cases=(
  "a folder of looping links|old.pdf|looping_links|1|looping_links/a.png: Too many levels of symbolic links"
  "a link that loops|old.pdf|self_a|1|self_a: Too many levels of symbolic links"
  "a folder with no pictures|old.pdf|empty|1|empty: no PNG pictures in this folder"
  "a missing picture|old.pdf|missing.png|1|missing.png: No such file or directory"
  "a text file|old.pdf|not_png/page.png|1|not_png/page.png: not a PNG picture"
  "a folder of text|old.pdf|not_png|1|not_png/page.png: not a PNG picture"
  "a damaged picture|old.pdf|damaged.png|1|damaged.png: a damaged PNG picture"
  "a device|old.pdf|/dev/null|1|/dev/null: not a picture file"
  "a missing folder to write in|no/such/folder/out.pdf|$page|1|cannot write no/such/folder/out.pdf: No such file or directory"
  "a folder to write|empty|$page|2|--out empty is not a PDF file to write"
  "a pipe to write|fifo.pdf|$page|2|--out fifo.pdf is not a PDF file to write"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name out inputs status message <<< "$c"
  set +e
  "$print" --out "$out" $inputs > log 2>&1
  rc=$?
  set -e
  [ "$rc" -eq "$status" ] || { cat log; fail "$name: exit $rc, not $status"; }
  grep -qF -- "$message" log || { cat log; fail "$name: not the message \"$message\""; }
  ! grep -qE "Success|out of memory|terminate|Usage" log || { cat log; fail "$name: a message that says nothing"; }
  [ "$(cat old.pdf)" = "the older PDF" ] || fail "$name: the older PDF was changed"
  [ ! -e old.pdf.part ] || fail "$name: a temporary file was left"
done

# A folder with a looping link not named as a picture is printed from its pictures.
"$print" --out new.pdf loop_inside > log 2>&1 || { cat log; fail "a folder with a loop beside its picture was refused"; }
grep -q "wrote 1 pages" log || { cat log; fail "not one page written"; }
echo "print pages ok"
