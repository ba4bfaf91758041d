#!/usr/bin/env bash
# The content server's command line as the demo and other checks use it: the first line names
# the address, the catalogue and detail answers point at it, files are served, faults apply,
# the end signals end it, and bad arguments exit with 2.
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

# SIGTERM and SIGINT end it with 128 + the signal's number, a stalled answer in flight too.
for sig in TERM INT; do
  "$server" --root "$root" --port 0 --fault '/files/*=stall:10' > "$work/sig.txt" &
  spid=$!
  for _ in $(seq 100); do [ -s "$work/sig.txt" ] && break; sleep 0.05; done
  surl=$(sed -n 's/^listening on //p' "$work/sig.txt")
  curl -s -m 30 "$surl/files/1/cover.png" -o /dev/null &
  cpid=$!
  # The request line is logged as its answer starts: from then on it is in flight.
  for _ in $(seq 200); do grep -q "GET /files/1/cover.png" "$work/sig.txt" && break; sleep 0.01; done
  kill -s $sig $spid
  set +e
  wait $spid; rc=$?
  set -e
  kill $cpid 2>/dev/null || true
  wait $cpid 2>/dev/null || true
  [ "$rc" -eq $((128 + $(kill -l $sig))) ] || { echo "SIG$sig: exit $rc"; exit 1; }
done

# Bad command lines exit with 2 before serving anything.
echo '<html></html>' > "$work/page.html"
touch "$work/a-file"
bad_lines=(
  "--fault nonsense"
  "--fault /x=body:"
  "--fault /x=body:$work/missing.html"
  "--fault /x=delay:99999999999999999999"
  "--fault /x=delay:-5"
  "--port 12345abc"
  "--port 65536"
  "--port -1"
  "--port"
)
for line in "${bad_lines[@]}"; do
  set +e
  # shellcheck disable=SC2086
  timeout 10 "$server" --root "$root" $line > /dev/null 2>&1; rc=$?
  set -e
  [ "$rc" -eq 2 ] || { echo "accepted: $line (exit $rc)"; exit 1; }
done
for roots in "" "--root $work/missing" "--root $work/a-file"; do
  set +e
  # shellcheck disable=SC2086
  timeout 10 "$server" $roots --port 0 > /dev/null 2>&1; rc=$?
  set -e
  [ "$rc" -eq 2 ] || { echo "accepted the root: '$roots' (exit $rc)"; exit 1; }
done
exit 0
