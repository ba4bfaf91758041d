#!/bin/bash
# The programs' command lines answer as they always did: the same usage texts, messages and
# exit codes for every line of cases.txt, compared with expected.txt (written by --update from
# a build that is known good). Usage: check.sh BUILD_DIR [--update]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/actual.txt
while IFS= read -r line; do
    [[ -z $line || $line == \#* ]] && continue
    read -ra words <<<"$line"
    args=()
    for w in "${words[@]:1}"; do
        [[ $w == "''" ]] && w=""
        args+=("$w")
    done
    {
        echo "=== $line"
        (cd "$work" && "$build/${words[0]}" "${args[@]}" >"$work/o" 2>"$work/e" </dev/null)
        echo "exit $?"
        echo "--- stdout"
        cat "$work/o"
        echo "--- stderr"
        cat "$work/e"
    } >>"$out"
done <"$here/cases.txt"
if [[ ${2:-} == --update ]]; then
    cp "$out" "$here/expected.txt"
    exit 0
fi
diff -u "$here/expected.txt" "$out"
