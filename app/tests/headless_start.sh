#!/usr/bin/env bash
# The program as a user starts it: headless with a script, on a fresh data folder.
set -euo pipefail
kavuni=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/start.script" <<SCRIPT
wait-screen AboutScene 30
wait-text headerTitle "Kavuni Books" 5
dump $work/tree.json
quit
SCRIPT
"$kavuni" --headless --data-dir "$work/data" --script "$work/start.script" > "$work/out.txt"
cat "$work/out.txt"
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
set +e
"$kavuni" --no-such-flag > /dev/null 2>&1
rc=$?
set -e
[ "$rc" -eq 2 ] || { echo "bad flag exited $rc, not 2"; exit 1; }
echo "headless start ok"
