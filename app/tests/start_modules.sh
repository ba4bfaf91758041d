#!/usr/bin/env bash
# The program starts without the video I/O it needs only to film: the running app, its library
# shown, has not mapped OpenCV's video I/O, and the capture module that holds it lies beside
# the program, where a camera source looks for it. OpenCV's image codecs it never links: its
# pictures decode with the backend's decoder.
#   start_modules.sh KAVUNI
set -euo pipefail
kavuni=$1
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

test -f "$(dirname "$kavuni")/kavuni_capture.so" || { echo "no capture module beside $kavuni"; exit 1; }
if ldd "$kavuni" | grep -q 'libopencv_videoio\|libopencv_imgcodecs'; then
  echo "kavuni links OpenCV's video I/O or image codecs"; exit 1
fi

printf 'wait-screen AboutScene 60\nwait 60\nquit\n' > "$work/start.script"
"$kavuni" --headless --data-dir "$work/data" --script "$work/start.script" > "$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -qxF "screen: AboutScene" "$work/out.txt" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/out.txt"; echo "kavuni ended early"; exit 1; }
  sleep 0.1
done
grep -qxF "screen: AboutScene" "$work/out.txt" || { echo "the library never showed"; exit 1; }
if grep -q 'libopencv_videoio\|libopencv_imgcodecs\|kavuni_capture' "/proc/$pid/maps"; then
  echo "the video I/O was loaded at start"; exit 1
fi
echo "started without the video I/O"
