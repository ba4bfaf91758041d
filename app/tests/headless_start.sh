#!/usr/bin/env bash
# The program as a user starts it: headless with a script, on a fresh data folder.
set -euo pipefail
kavuni=$1
work=$(mktemp -d)
verbose=""
trap '[ -n "$verbose" ] && kill "$verbose" 2>/dev/null; rm -rf "$work"' EXIT

printf 'wait-screen AboutScene 30\n' > "$work/empty-start.script"
cat > "$work/start.script" <<SCRIPT
wait-screen AboutScene 30
wait-text headerTitle "Kavuni Books" 5
dump $work/tree.json
quit
SCRIPT
# The verbose start runs beside the quiet one, on a data folder of its own: most of a start is
# the loader's wait in real time.
"$kavuni" --headless --verbose --data-dir "$work/verbose" --script "$work/empty-start.script" > /dev/null 2> "$work/verbose.txt" &
verbose=$!
"$kavuni" --headless --data-dir "$work/data" --script "$work/start.script" > "$work/out.txt" 2> "$work/err.txt"
cat "$work/out.txt"
# The terminal gets the screens and texts; the log's progress lines stay in kavuni.log unless
# --verbose asks for them.
[ ! -s "$work/err.txt" ] || { cat "$work/err.txt"; echo "a quiet start printed log lines"; exit 1; }
wait "$verbose"  # its failure ends the test, as set -e would have
verbose=""
grep -q "Unzip DONE!" "$work/verbose.txt" || { echo "--verbose did not print the log"; exit 1; }
for line in "screen: LoaderScene" "text: contentLoadingText: Preparing Files" \
            "text: contentLoadingText: Extracting Book Contents" "text: contentLoadingText: Loading UI" \
            "screen: AboutScene"; do
  grep -qxF "$line" "$work/out.txt" || { echo "missing output: $line"; exit 1; }
done
test -s "$work/data/vellixDatabase.db" || { echo "no database installed"; exit 1; }
grep -q '"screen": "AboutScene"' "$work/tree.json" || { echo "dump lacks AboutScene"; exit 1; }
grep -q "Unzip DONE!" "$work/data/kavuni.log" || { echo "the archive was not unpacked"; exit 1; }

# A failing script ends the run with an error, a bad flag with the usage.
echo "tap noSuchButton" > "$work/fail.script"
if "$kavuni" --headless --data-dir "$work/data" --script "$work/fail.script" > /dev/null 2>&1; then
  echo "a failing script exited 0"; exit 1
fi
# Starts that once hung: each must end by itself (timeout's 124 would mean a hang).
expect_rc() {  # expect_rc RC WHAT ARGS...
  local want=$1 what=$2
  shift 2
  set +e
  timeout 30 "$kavuni" "$@" > "$work/rc.out" 2>&1
  local rc=$?
  set -e
  [ "$rc" -eq "$want" ] || { echo "$what: exit $rc, not $want"; cat "$work/rc.out"; exit 1; }
}
: > "$work/empty.script"
printf '# nothing but a comment\n' > "$work/comment.script"
printf 'wait-screen AboutScene 30\n' > "$work/noquit.script"
mkfifo "$work/fifo.script"
expect_rc 0 "an empty script" --headless --data-dir "$work/data" --script "$work/empty.script"
expect_rc 0 "a comment-only script" --headless --data-dir "$work/data" --script "$work/comment.script"
expect_rc 0 "a script without quit" --headless --data-dir "$work/data" --script "$work/noquit.script"
expect_rc 2 "a FIFO as script" --headless --data-dir "$work/data" --script "$work/fifo.script"
expect_rc 2 "a folder as script" --headless --data-dir "$work/data" --script "$work"
expect_rc 1 "a package folder that is not there" --headless --data-dir "$work/data" \
  --package-dir "$work/nowhere" --script "$work/empty.script"
grep -q "Cannot open screen LoaderScene" "$work/rc.out" || { echo "no reason for the failed start"; exit 1; }

# A settings file that is a folder or a FIFO neither aborts nor blocks the start.
mkdir -p "$work/folder-settings/settings.json" "$work/fifo-settings"
mkfifo "$work/fifo-settings/settings.json"
expect_rc 0 "settings.json as a folder" --headless --data-dir "$work/folder-settings" --script "$work/empty.script"
expect_rc 0 "settings.json as a FIFO" --headless --data-dir "$work/fifo-settings" --script "$work/empty.script"

# A damaged database is set aside and replaced: --prepare succeeds instead of failing for ever.
mkdir -p "$work/damaged"
echo "not a database" > "$work/damaged/vellixDatabase.db"
expect_rc 0 "--prepare on a damaged database" --prepare --data-dir "$work/damaged"
grep -qx "not a database" "$work/damaged/vellixDatabase.db.damaged" || { echo "the damaged file was not kept"; exit 1; }

set +e
"$kavuni" --no-such-flag > /dev/null 2>&1
rc=$?
set -e
[ "$rc" -eq 2 ] || { echo "bad flag exited $rc, not 2"; exit 1; }
long=$(printf 'http://h/%0100000d' 0)
for url in "" "not a url" "http://[::1" "http://host:99999" "$long"; do
  for flag in --server --probe-url; do
    expect_rc 2 "$flag ${url:0:30}" --prepare --data-dir "$work/urls" "$flag" "$url"
  done
done
[ ! -e "$work/urls" ] || { echo "a refused command line created the data folder"; exit 1; }
echo "headless start ok"
