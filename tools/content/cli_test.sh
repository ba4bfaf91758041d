#!/usr/bin/env bash
# The content server's command line as the demo and other checks use it: the first line names
# the address, the catalogue and detail answers point at it, files are served, faults apply,
# and bad arguments exit with 2.
set -euo pipefail
server=$1
root=$2
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

"$server" --root "$root" --port 0 --fault '/files/1/dog.png=status:503' > "$work/out.txt" &
pid=$!
for _ in $(seq 100); do [ -s "$work/out.txt" ] && break; sleep 0.05; done
first=$(head -n 1 "$work/out.txt")
[[ "$first" =~ ^listening\ on\ (http://127\.0\.0\.1:[0-9]+)$ ]] || { echo "first line: $first"; exit 1; }
url=${BASH_REMATCH[1]}

curl -sf "$url/KavuniMediaPlayer/api.php?time=12" > "$work/catalogue.json"
grep -q "\"img\": \"$url/files/1/cover.png\"" "$work/catalogue.json" || { echo "catalogue does not point here"; exit 1; }
# Into a file, not a pipe: grep -q stops reading at the first match, and under pipefail the
# write error that curl then gets would fail the check.
curl -sf "$url/KavuniMediaPlayer/api.php?book=1&time=12" > "$work/detail.json"
grep -q "\"recog\": \"$url/files/1/b1_words_1\"" "$work/detail.json" || { echo "detail answer missing"; exit 1; }
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url/KavuniMediaPlayer/api.php?book=..%2F1")" = 404 ] || exit 1
curl -sf "$url/files/1/cover.png" -o "$work/cover.png"
cmp -s "$work/cover.png" "$root/files/1/cover.png" || { echo "file differs"; exit 1; }
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url/files/1/dog.png")" = 503 ] || { echo "fault not applied"; exit 1; }
[ "$(curl -s --path-as-is -o /dev/null -w '%{http_code}' "$url/files/../publish.json")" = 404 ] || exit 1
grep -q "GET /files/1/cover.png 200" "$work/out.txt" || { echo "request not logged"; exit 1; }

set +e
"$server" --root "$root" --fault 'nonsense' > /dev/null 2>&1; [ $? -eq 2 ] || { echo "bad fault accepted"; exit 1; }
"$server" > /dev/null 2>&1; [ $? -eq 2 ] || { echo "missing root accepted"; exit 1; }
exit 0
