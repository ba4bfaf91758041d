#!/usr/bin/env bash
# The whole journey, headless, from an empty data folder: the library lists the sample book from
# the content server, Download fetches it, Enter Camera opens the camera screen, the virtual
# camera films the book's printed pages, and a tap on the first hotspot plays that word's sound.
#   camera_journey.sh KAVUNI CONTENT_SERVER SAMPLE_CONTENT
set -euo pipefail
. "$(dirname "$0")/../../testing/listening.sh"
kavuni=$1 server_bin=$2 content=$3
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

"$server_bin" --root "$content" --port 0 > "$work/server.txt" &
server=$!
url=$(listening_url "$work/server.txt")
[ -n "$url" ] || { echo "the content server did not start"; exit 1; }

cat > "$work/journey.script" <<SCRIPT
wait-screen AboutScene 60
wait-text optionLabel Download 30
tap buttonOptions
wait-text optionLabel "Enter Camera" 180
tap buttonOptions
wait-screen CameraScene 10
# The first visit shows the book's info picture over the camera.
wait 2
tap btnInfoClose
wait-hotspot 1 120
dump $work/camera.json
tap-hotspot 1
wait 1
quit
SCRIPT
"$kavuni" --headless --camera virtual --server "$url" --data-dir "$work/data" --script "$work/journey.script" \
  > "$work/out.txt" 2>&1 || { cat "$work/out.txt"; exit 1; }

log="$work/data/kavuni.log"
grep -q "camera choice: virtual (the selected book's pages)" "$log" || { echo "no virtual camera"; tail -40 "$log"; exit 1; }
grep -q '"screen": "CameraScene"' "$work/camera.json" || { echo "dump lacks the camera screen"; exit 1; }
# The tap on the first hotspot shown plays one of the words the dump listed a moment before.
grep -o '"audioPath": "[^"]*"' "$work/camera.json" | sed 's/.*: "//; s/"$//' > "$work/shown.txt"
[ -s "$work/shown.txt" ] || { echo "no hotspot was shown"; tail -40 "$log"; exit 1; }
# Each line of the log starts with its time (and its thread, when not the main one).
played=$(sed -E 's/^[0-9T:.-]+Z (\[thread [0-9]+\] )?//' "$log" | grep '^audio: play ' | sed 's/^audio: play //')
[ "$(echo "$played" | grep -c .)" -eq 1 ] || { echo "expected one sound, got: $played"; exit 1; }
grep -qxF "$played" "$work/shown.txt" || { echo "played $played, not a shown word"; cat "$work/shown.txt"; exit 1; }
case "$played" in
  file://"$work"/data/Vellix_1/*.mp3) ;;
  *) echo "unexpected sound $played"; exit 1 ;;
esac
echo "heard $played"
