#!/usr/bin/env bash
# Every file a published detail answer lists under an entry's "files" has the size and SHA-256
# given there, and every file an entry names below the tree is listed.
#   publish_hashes_test.sh CONTENT_TREE
set -euo pipefail
tree=$1
fail() { echo "$*"; exit 1; }
base=$(jq -r .base_url "$tree/publish.json")
listed=0
for answer in "$tree"/KavuniMediaPlayer/book/*.json; do
  while IFS=$'\t' read -r address size sha; do
    file="$tree/${address#"$base"/}"
    [ -f "$file" ] || fail "$answer lists $address, which is not in the tree"
    [ "$(stat -c %s "$file")" = "$size" ] || fail "$address: size $size, the file has $(stat -c %s "$file")"
    [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$sha" ] || fail "$address: the SHA-256 differs"
    listed=$((listed + 1))
  done < <(jq -r '(.units[], .words[]) | .files | to_entries[] | [.key, .value.size, .value.sha256] | @tsv' "$answer")
  # Each word's picture and sound, and each unit's two target databases, are listed.
  missing=$(jq -r '(.words[] | select(. as $w | ($w.files | has($w.img)) and ($w.files | has($w.sound)) | not) | .id),
                   (.units[] | select((.files | keys | length) != 4) | .id)' "$answer")
  [ -z "$missing" ] || fail "$answer: entries without all their files: $missing"
done
[ "$listed" -gt 0 ] || fail "no file listed"
echo "hashes ok: $listed files"
