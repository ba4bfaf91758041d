#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end the app in an orderly way on each backend while a download
# runs: the exit status is 128 + the signal's number, the data folder's lock is free at once,
# no temporary file is left but the parts of broken downloads with their records (kept so that
# the next start resumes them), nothing is marked downloaded and the database is whole. A second
# signal ends a run that is still ending at once; what it leaves, the next start sweeps. Runs on an X server of its own (on_xvfb.sh)
# so that the window backend is among the cases.
#   end_signals.sh KAVUNI CONTENT_SERVER SAMPLE_CONTENT
set -euo pipefail
. "$(dirname "$0")/../../testing/listening.sh"
kavuni=$1 server_bin=$2 content=$3
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# Every sound stalls after its first bytes, so the download is still running when the signal comes.
"$server_bin" --root "$content" --port 0 --fault '/files/1/*.mp3=stall:100' > "$work/server.txt" &
server=$!
url=$(listening_url "$work/server.txt")
[ -n "$url" ] || fail "the content server did not start"

cat > "$work/download.script" <<SCRIPT
wait-screen AboutScene 60
wait-text titleLabel "Kavuni sample book (invented words)" 30
tap buttonOptions
wait 120
SCRIPT
data=$work/data
# A temporary file that is no resumable part kept beside its record (nor such a record).
partial() {
  find "$data" 2>/dev/null \( -name '#*' -o -name '*.part' \) -print | while read -r f; do
    case $f in
      *.partial) [ -f "$f.resume" ] && continue ;;
      *.partial.resume) [ -f "${f%.resume}" ] && continue ;;
    esac
    echo "$f"
  done | head -n 1
}
# A sound's temporary file: the stalled part of the download, there until the end.
stalled() { find "$data" 2>/dev/null \( -name '#*.mp3.*.part' -o -name '#*.mp3.partial' \) | head -n 1; }

# ends_on BACKEND_FLAG SIGNAL TIMES: starts a download, sends the signal TIMES times, checks the end.
ends_on() {
  local flag=$1 sig=$2 times=$3
  local what="$sig x$times ${flag:-window}"
  # A second signal ends the run with _exit, its threads left unjoined on purpose; the thread
  # sanitizer's build would call a thread that happened to finish first a leak, and change the
  # status. The orderly end, after one signal, is still checked for leaks.
  # The parts an earlier case kept would read as this run's stalled download before it starts.
  find "$data" 2>/dev/null \( -name '#*.partial' -o -name '#*.partial.resume' \) -delete || true
  local run=("$kavuni")
  [ "$times" -gt 1 ] && run=(env TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0" "$kavuni")
  "${run[@]}" $flag --data-dir "$data" --server "$url" --script "$work/download.script" > "$work/out.txt" 2>&1 &
  local pid=$!
  for _ in $(seq 1800); do
    [ -n "$(stalled)" ] && break
    kill -0 $pid 2>/dev/null || { cat "$work/out.txt"; fail "$what: the app ended before the download"; }
    sleep 0.05
  done
  [ -n "$(stalled)" ] || { tail -n 30 "$work/out.txt"; fail "$what: no download started"; }
  local start=$(date +%s%N)
  for _ in $(seq "$times"); do kill -s "$sig" $pid; done
  # A deadline, not a measurement: a run that does not end is the fault; the time is printed.
  for _ in $(seq 200); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.025
  done
  kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "$what: still running 5 s after the signal"; }
  set +e
  wait $pid
  local rc=$?
  set -e
  echo "$what: ended in $(( ($(date +%s%N) - start) / 1000000 )) ms, status $rc"
  local want=$(( 128 + $(kill -l "$sig") ))
  [ "$rc" -eq "$want" ] || { tail -n 20 "$work/out.txt"; fail "$what: status $rc, not $want"; }
  flock -n "$data/kavuni.lock" true || fail "$what: the data folder is still locked"
  if [ "$times" -gt 1 ]; then
    # Ended at once, maybe before the downloads were cancelled: the next start sweeps what is left.
    "$kavuni" --prepare --data-dir "$data" > /dev/null 2>&1 || fail "$what: the next start failed"
  fi
  [ -z "$(partial)" ] || fail "$what: temporary file left: $(partial)"
  [ "$(sqlite3 "$data/vellixDatabase.db" 'PRAGMA integrity_check')" = ok ] || fail "$what: damaged database"
  [ "$(sqlite3 "$data/vellixDatabase.db" "SELECT isDownloadedAllData FROM books WHERE id = '1'")" = 0 ] ||
    fail "$what: the book is marked downloaded"
  if [ "$times" -eq 1 ]; then
    grep -q "Ending on signal $(kill -l "$sig")" "$data/kavuni.log" || fail "$what: no orderly end in the log"
  fi
}

for flag in --headless --offscreen ""; do
  for sig in TERM INT HUP; do
    ends_on "$flag" "$sig" 1
  done
done
ends_on --headless TERM 2
echo "end signals ok"
