#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end the app in an orderly way on each backend while a download
# runs: the exit status is 128 + the signal's number, the data folder's lock is free at once,
# no temporary file is left but the parts of broken downloads with their records (kept so that
# the next start resumes them), nothing is marked downloaded and the database is whole. A second
# signal ends a run that is still ending at once; what it leaves, the next start sweeps. Runs on an X server of its own (on_xvfb.sh)
# so that the window backend is among the cases.
#
# Each case has a content server and a data folder of its own, so the cases run side by side:
# most of a case is the app's start, which waits in real time, not on the processor.
# END_SIGNALS_JOBS bounds how many run at once (all of them unless told).
#   end_signals.sh KAVUNI CONTENT_SERVER SAMPLE_CONTENT
set -euo pipefail
. "$(dirname "$0")/../../testing/listening.sh"
kavuni=$1 server_bin=$2 content=$3
work=$(mktemp -d)
# A case left running (the script was stopped) takes its server and app down with it.
trap 'kill $(jobs -p) 2>/dev/null || true; wait; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
trap 'exit 1' TERM INT HUP

cat > "$work/download.script" <<SCRIPT
wait-screen AboutScene 60
wait-text titleLabel "Kavuni sample book (invented words)" 30
tap buttonOptions
wait 120
SCRIPT

# ends_on BACKEND_FLAG SIGNAL TIMES FOLDER: starts a download, sends the signal TIMES times,
# checks the end. Run in a subshell of its own: `fail` ends the case, not the script.
ends_on() {
  local flag=$1 sig=$2 times=$3 dir=$4
  local what="$sig x$times ${flag:-window}"
  local data=$dir/data
  server="" app=""  # not local: the trap reads them when the case's subshell ends
  fail() { echo "$*"; exit 1; }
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
  trap 'kill -9 $app 2>/dev/null || true; kill $server 2>/dev/null || true' EXIT
  trap 'exit 1' TERM INT HUP

  # Every sound stalls after its first bytes, so the download is still running when the signal comes.
  "$server_bin" --root "$content" --port 0 --fault '/files/1/*.mp3=stall:100' > "$dir/server.txt" &
  server=$!
  local url
  url=$(listening_url "$dir/server.txt")
  [ -n "$url" ] || fail "$what: the content server did not start"

  # A second signal ends the run with _exit, its threads left unjoined on purpose; the thread
  # sanitizer's build would call a thread that happened to finish first a leak, and change the
  # status. The orderly end, after one signal, is still checked for leaks.
  local run=("$kavuni")
  [ "$times" -gt 1 ] && run=(env TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0" "$kavuni")
  "${run[@]}" $flag --data-dir "$data" --server "$url" --script "$work/download.script" > "$dir/out.txt" 2>&1 &
  local pid=$!
  app=$pid
  for _ in $(seq 1800); do
    [ -n "$(stalled)" ] && break
    kill -0 $pid 2>/dev/null || { cat "$dir/out.txt"; fail "$what: the app ended before the download"; }
    sleep 0.05
  done
  [ -n "$(stalled)" ] || { tail -n 30 "$dir/out.txt"; fail "$what: no download started"; }
  local start=$(date +%s%N)
  for _ in $(seq "$times"); do kill -s "$sig" $pid; done
  # A deadline, not a measurement: a run that does not end is the fault; the time is printed.
  for _ in $(seq 500); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.01
  done
  kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "$what: still running 5 s after the signal"; }
  set +e
  wait $pid
  local rc=$?
  set -e
  echo "$what: ended in $(( ($(date +%s%N) - start) / 1000000 )) ms, status $rc"
  local want=$(( 128 + $(kill -l "$sig") ))
  [ "$rc" -eq "$want" ] || { tail -n 20 "$dir/out.txt"; fail "$what: status $rc, not $want"; }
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

cases=()
for flag in --headless --offscreen ""; do
  for sig in TERM INT HUP; do
    cases+=("$flag $sig 1")
  done
done
cases+=("--headless TERM 2")

jobs_max=${END_SIGNALS_JOBS:-${#cases[@]}}
for i in "${!cases[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  read -r -a c <<< "${cases[$i]}"
  [ "${#c[@]}" -eq 2 ] && c=("" "${c[@]}")  # the window backend has no flag
  mkdir -p "$work/$i"
  ( set +e; (set -e; ends_on "${c[@]}" "$work/$i") > "$work/$i/result.txt" 2>&1; echo $? > "$work/$i/status" ) &
done
wait

failed=0
for i in "${!cases[@]}"; do
  cat "$work/$i/result.txt"
  [ "$(cat "$work/$i/status")" = 0 ] || failed=1
done
[ "$failed" = 0 ] || { echo "end signals failed"; exit 1; }
echo "end signals ok"
