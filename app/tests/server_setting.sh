#!/usr/bin/env bash
# The book server as a setting, end to end against the real content server: a fresh start says
# that no server is set; the panel takes the address (typed through the engine's text input),
# checks it and saves it, and the library lists the server's book; the next start uses the
# saved address by itself; --server overrides it for one run without changing it.
#   server_setting.sh KAVUNI CONTENT_SERVER SAMPLE_CONTENT
set -euo pipefail
. "$(dirname "$0")/../../testing/listening.sh"
kavuni=$1 server_bin=$2 content=$3
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

"$server_bin" --root "$content" --port 0 > "$work/server.txt" &
server=$!
url=$(listening_url "$work/server.txt")
[ -n "$url" ] || fail "the content server did not start"
catalogue_requests() { grep -c '^GET /KavuniMediaPlayer/api.php' "$work/server.txt" || true; }
run() {  # run NAME ARGS...: the app headless on the shared data folder with the script NAME
  local name=$1
  shift
  "$kavuni" --headless --data-dir "$work/data" --script "$work/$name.script" "$@" > "$work/$name.out" 2>&1 ||
    { cat "$work/$name.out"; fail "the $name run failed"; }
}

cat > "$work/set.script" <<SCRIPT
wait-screen AboutScene 60
wait-text noServerText "No book server is set" 30
tap btnNoServerSettings
tap serverAddress
type "$url"
tap btnServerCheck
wait-text serverCheckText "The book server answers." 15
tap btnServerSave
wait-text titleLabel "Kavuni sample book (invented words)" 30
quit
SCRIPT
run set
grep -qF "\"BookServerUrl\": \"$url\"" "$work/data/settings.json" || { cat "$work/data/settings.json"; fail "not saved"; }
[ "$(catalogue_requests)" -ge 1 ] || fail "the saved server was not asked for its catalogue"

cat > "$work/again.script" <<SCRIPT
wait-screen AboutScene 60
wait-text titleLabel "Kavuni sample book (invented words)" 30
quit
SCRIPT
before=$(catalogue_requests)
run again
[ "$(catalogue_requests)" -gt "$before" ] || fail "the next start did not use the saved server"

# Nothing answers there: the run lists what it has and leaves the saved address alone.
before=$(catalogue_requests)
cat > "$work/override.script" <<SCRIPT
wait-screen AboutScene 60
wait-text titleLabel "Kavuni sample book (invented words)" 30
quit
SCRIPT
run override --server http://127.0.0.1:9
[ "$(catalogue_requests)" -eq "$before" ] || fail "--server did not override the saved server"
grep -q "book server: http://127.0.0.1:9" "$work/data/kavuni.log" || fail "the run did not use --server"
grep -qF "\"BookServerUrl\": \"$url\"" "$work/data/settings.json" || fail "--server changed the saved server"
echo "server setting ok"
