#!/usr/bin/env bash
# The publisher refuses a manifest that names files outside its source folder, a book id that is
# not a number or is taken, two files that would be published under one name, a printed width out
# of range, and a base address that could break the nginx configuration, with a plain message
# and exit 2, and publishes nothing from outside.
#   publish_test.sh KAVUNI_PUBLISH SAMPLE_SOURCE
set -euo pipefail
publish=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

echo "outside the source" > "$work/secret.png"
# The sample cut to one unit with one page and one word: every publish rates the book's pictures,
# which for the whole book takes minutes on a small machine, and no case needs more.
small='.books |= [.[0] | .units |= [.[0] | .pages |= [.[0]] | .words |= [.[0]]]] | '
# case: NAME, jq program applied to the manifest, text the message must hold
cases=(
  "absolute cover|.books[0].cover = \"/etc/passwd\"|not a file inside the source folder"
  "cover up the tree|.books[0].cover = \"../secret.png\"|not a file inside the source folder"
  "sound up the tree|.books[0].units[0].words[0].sound = \"sounds/../../secret.png\"|not a file inside the source folder"
  "page picture outside|.books[0].units[0].pages[0].picture = \"$work/secret.png\"|not a file inside the source folder"
  "linked out|.books[0].info = \"pictures/link.png\"|not a file inside the source folder"
  "id with letters|.books[0].id = \"abc\"|must be a number"
  "id with a dash|.books[0].id = \"1-2\"|must be a number"
  "empty id|.books[0].id = \"\"|must be a number"
  "two books of one id|.books += [.books[0]]|two books have the id \"1\""
  "two pictures of one name|.books[0].units[0].words[0].picture = \"pages/cover.png\"|would both be published as cover.png"
  "a sound of a picture's name|.books[0].units[0].words[0].sound = \"pages/dog.png\"|would both be published as dog.png"
  "a database's name|.books[0].info = \"pages/b1_pages_1.xml\"|the name of a target database"
  "a negative page width|.books[0].units[0].pages[0].width_mm = -5|width_mm -5 is not a printed width"
  "a page width of 0|.books[0].units[0].pages[0].width_mm = 0|width_mm 0 is not a printed width"
  "a page width past any paper|.books[0].units[0].pages[0].width_mm = 1e308|is not a printed width"
  "a page width as text|.books[0].units[0].pages[0].width_mm = \"210\"|is not a printed width"
  "a word width of 0|.books[0].units[0].words[0].target_width_mm = 0|target_width_mm 0 is not a printed width"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name program message <<< "$c"
  rm -rf "$work/source" "$work/out"
  cp -r "$sample" "$work/source"
  ln -s "$work/secret.png" "$work/source/pictures/link.png"
  cp "$sample/pages/page_1.png" "$work/source/pages/cover.png"
  cp "$sample/pages/page_1.png" "$work/source/pages/dog.png"
  cp "$sample/pages/page_1.png" "$work/source/pages/b1_pages_1.xml"
  jq "$small$program" "$sample/manifest.json" > "$work/source/manifest.json"
  set +e
  "$publish" "$work/source" "$work/out" --base-url http://127.0.0.1:8080 > "$work/log" 2>&1
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || { cat "$work/log"; fail "$name: exit $rc, not 2"; }
  grep -q "$message" "$work/log" || { cat "$work/log"; fail "$name: no plain message"; }
  if [ -d "$work/out" ] && grep -rqs "outside the source" "$work/out"; then
    fail "$name: a file from outside was published"
  fi
done

# A base address with a line break, a space or a character that is no host's would write
# directives of its own into the nginx configuration.
rm -rf "$work/source" "$work/out"
cp -r "$sample" "$work/source"
jq "${small}." "$sample/manifest.json" > "$work/source/manifest.json"
for url in $'http://127.0.0.1:8080\n    listen 0.0.0.0:22;' $'http://127.0.0.1:8080/\r' 'http://127.0.0.1:8080/a b' \
           'http://host;evil:80' 'http://{host}' 'http://' $'http://127.0.0.1\t:8080'; do
  set +e
  "$publish" "$work/source" "$work/out" --base-url "$url" > "$work/log" 2>&1
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || { cat "$work/log"; fail "base address $(printf %q "$url"): exit $rc, not 2"; }
  grep -q "no spaces or control characters" "$work/log" || { cat "$work/log"; fail "base address $(printf %q "$url"): no plain message"; }
  [ ! -e "$work/out/nginx-site.conf" ] || fail "base address $(printf %q "$url"): a configuration was written"
done

# The same picture named twice, by two paths, is one file: published once; and a link that stays
# inside the source folder is published under its own name. One publish for both: each rates the
# book's pictures, the slow part of this test.
rm -rf "$work/source" "$work/out"
cp -r "$sample" "$work/source"
ln -s cover.png "$work/source/front.png"
jq "$small"'.books[0].info = "./cover.png" | .books[0].units[0].words[0].picture = "front.png"' \
  "$sample/manifest.json" > "$work/source/manifest.json"
"$publish" "$work/source" "$work/out" --base-url http://127.0.0.1:8080 > "$work/log" 2>&1 || { cat "$work/log"; fail "one picture named twice, or an inside link, refused"; }
cmp -s "$work/out/files/1/cover.png" "$sample/cover.png" || fail "the cover named twice was not published"
cmp -s "$work/out/files/1/front.png" "$sample/cover.png" || fail "the linked picture was not published"
echo "publish ok"
