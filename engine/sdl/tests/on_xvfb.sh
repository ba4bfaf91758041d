#!/bin/sh
# Runs a command on an X server of its own, large enough for a window of the screens' size.
# The server number is searched from a random start, so that test runs side by side on one
# machine (release and sanitizer builds, other checkouts) do not race for the same one.
exec xvfb-run -a -n "$(shuf -i 100-2000 -n 1)" -s "-screen 0 1024x1600x24" "$@"
