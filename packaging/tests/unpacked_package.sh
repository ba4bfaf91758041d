#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack, unpacked with dpkg-deb into a fresh root,
# checked by the validators, and its programs run from there. The app is started the way its
# desktop entry starts it (Exec from PATH, no flags but the book server and a script), so it must
# find its shipped files beside its own binary and keep its data in $XDG_DATA_HOME/kavuni; a
# headless journey then lists the sample book from the unpacked book server and downloads it,
# printing the screens it passes through and no debug line.
#   unpacked_package.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/../../testing/listening.sh"
build=$1
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

(cd "$build" && cpack -G DEB --config CPackConfig.cmake > "$work/cpack.txt") || { cat "$work/cpack.txt"; exit 1; }
deb=$(ls -t "$build"/kavuni_*_amd64.deb | head -n 1)
root="$work/root"
dpkg-deb -x "$deb" "$root"

desktop="$root/usr/share/applications/org.kavuni.Books.desktop"
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kavuni.Books.metainfo.xml"
lint_status=0
lintian --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1 || lint_status=$?
grep -v "running with root privileges" "$work/lintian.txt" || true
[ "$lint_status" = 0 ] || fail "lintian found errors or warnings"

for p in kavuni kavuni-targets kavuni-publish kavuni-content-server kavuni-print-pages; do
  [ -x "$root/usr/bin/$p" ] || fail "no /usr/bin/$p"
  [ -s "$root/usr/share/man/man1/$p.1.gz" ] || fail "no man page for $p"
  "$root/usr/bin/$p" --help > /dev/null || fail "$p --help failed"
done
for size in 48x48 128x128 256x256; do
  [ -s "$root/usr/share/icons/hicolor/$size/apps/org.kavuni.Books.png" ] || fail "no $size icon"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/org.kavuni.Books.svg" ] || fail "no scalable icon"
[ -z "$(find "$root" -name '*.ttf')" ] || fail "the package carries fonts of its own"
version=$("$root/usr/bin/kavuni" --version)
[ "$version" = "kavuni $(dpkg-deb -f "$deb" Version)" ] || fail "kavuni --version says '$version'"

"$root/usr/bin/kavuni-content-server" --root "$root/usr/share/kavuni/sample/content" --port 0 > "$work/server.txt" &
server=$!
url=$(listening_url "$work/server.txt")
[ -n "$url" ] || fail "the unpacked book server did not start"

cat > "$work/journey.script" <<SCRIPT
wait-screen AboutScene 60
wait-text optionLabel Download 30
tap buttonOptions
wait-text optionLabel "Enter Camera" 180
quit
SCRIPT
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
(
  cd "$work"
  export PATH="$root/usr/bin:$PATH" XDG_DATA_HOME="$work/xdg" HOME="$work/home"
  # shellcheck disable=SC2086  # Exec is a command line
  $exec_line --headless --server "$url" --script "$work/journey.script" > "$work/out.txt" 2> "$work/err.txt"
) || { cat "$work/out.txt" "$work/err.txt"; fail "the journey failed"; }

data="$work/xdg/kavuni"
[ -s "$data/vellixDatabase.db" ] || fail "no database in \$XDG_DATA_HOME/kavuni"
grep -q "Unzip DONE!" "$data/kavuni.log" || fail "kavuni.log lacks the start's lines"
ls "$data"/Vellix_1/*.mp3 > /dev/null 2>&1 || fail "the sample book was not downloaded"
grep -qxF "screen: AboutScene" "$work/out.txt" || fail "the screens were not printed"
grep -qxF "text: optionLabel: Enter Camera" "$work/out.txt" || fail "the status texts were not printed"
# The terminal shows the run's screens and texts; the log's progress lines stay in kavuni.log.
[ ! -s "$work/err.txt" ] || { cat "$work/err.txt"; fail "the journey printed log lines on stderr"; }
if grep -qF "Unzip DONE!" "$work/out.txt"; then fail "a debug line reached the terminal"; fi
echo "unpacked package ok: $version"
