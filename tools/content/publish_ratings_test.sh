#!/usr/bin/env bash
# The publisher rates a book's pictures: a page that would not be recognised (blank paper) is
# refused with its reasons and nothing is published; the sample's weak word pictures are only
# warned about.
set -euo pipefail
publish=$1
sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/pages" "$work/src/pictures" "$work/src/sounds"
python3 - "$work/src/pages/blank.png" <<'PY'
import struct, sys, zlib
w, h = 620, 877
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
rows = b"".join(b"\x00" + b"\xff" * (3 * w) for _ in range(h))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
cp "$sample/pictures/dog.png" "$work/src/pictures/"
cp "$sample/sounds/dog.mp3" "$work/src/sounds/"
cat > "$work/src/manifest.json" <<'JSON'
{"books": [{"id": "9", "name": "Blank", "api": "t", "version": "1", "cover": "pictures/dog.png",
            "info": "pictures/dog.png",
            "units": [{"id": "1", "num": "1", "kv_name": "A", "eng_name": "A", "version": 1,
                       "pages": [{"picture": "pages/blank.png", "width_mm": 210}],
                       "words": [{"id": "1", "kv": "a", "en": "dog", "picture": "pictures/dog.png",
                                  "sound": "sounds/dog.mp3", "target": "word_1_1_dog",
                                  "target_picture": "pictures/dog.png", "target_width_mm": 47,
                                  "ar_only": "0", "version": 1}]}]}]}
JSON
set +e
"$publish" "$work/src" "$work/out" --base-url http://127.0.0.1:9 2> "$work/err.txt"
rc=$?
set -e
[ $rc -eq 1 ] || { echo "a blank page was published (exit $rc)"; cat "$work/err.txt"; exit 1; }
grep -q "pages that would not be recognised" "$work/err.txt" || { cat "$work/err.txt"; exit 1; }
grep -q "page pages/blank.png of unit 1: 0 stars (too few features" "$work/err.txt" || { cat "$work/err.txt"; exit 1; }
grep -q "(found in fewer than 60 % of webcam-like views)" "$work/err.txt" || { cat "$work/err.txt"; exit 1; }
grep -q "), found in 0 % of webcam-like views" "$work/err.txt" || { cat "$work/err.txt"; exit 1; }
[ ! -e "$work/out/files/9" ] || { echo "files of a refused book were written"; exit 1; }
exit 0
