#!/usr/bin/env bash
# What a microphone would hear, as raw 16-bit mono samples at 16 kHz for SDL's disk driver:
#   word.wav          a spoken word, its own leading and trailing silence cut
#   speech_noise.raw  0.5 s of room noise, the word, 3 s of room noise
#   talking.raw       room noise and 7 s of talk without a long pause
#   silence.raw       6 s of digital silence
#   noise.raw         6 s of room noise only
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
raw=(-t raw -r 16000 -c 1 -b 16 -e signed-integer)
espeak-ng -v en -s 150 -w said.wav "butterfly"
sox said.wav -r 16000 -c 1 -b 16 word.wav silence 1 0.01 1% reverse silence 1 0.01 1% reverse
# Room noise well under the voice, and the same for every input.
sox -n -r 16000 -c 1 -b 16 room.wav synth 8 pinknoise vol 0.02
sox word.wav padded.wav pad 0.5 3
sox -m -v 1 padded.wav -v 1 room.wav "${raw[@]}" speech_noise.raw trim 0 "$(soxi -D padded.wav)"
espeak-ng -v en -s 150 -w talk.wav "a butterfly sat on a yellow flower and a bird sang in the old tree by the river"
sox talk.wav -r 16000 talk16.wav
sox -m -v 1 talk16.wav -v 1 room.wav "${raw[@]}" talking.raw trim 0 7
sox -n "${raw[@]}" silence.raw trim 0 6
sox room.wav "${raw[@]}" noise.raw trim 0 6
rm -f said.wav padded.wav talk.wav talk16.wav room.wav
