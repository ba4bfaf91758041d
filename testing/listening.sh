# Sourced by the test scripts that start a content server with its output in a file: prints the
# address from its first line, "listening on URL", once it is there (up to 10 s), else nothing.
#   url=$(listening_url "$work/server.txt")
listening_url() {
  for _ in $(seq 200); do
    grep -q '^listening on ' "$1" && break
    sleep 0.05
  done
  sed -n 's/^listening on //p' "$1" | head -n 1
}
