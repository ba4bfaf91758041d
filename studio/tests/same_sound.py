#!/usr/bin/python3
"""Whether two recordings hold the same speech, loosely: the app's MP3 of a word against the take
it was made from, after trimming, levelling and encoding. Both are decoded (MP3 by lame), their
loudness envelopes in 20 ms frames compared at the best alignment (Pearson correlation) and the
lengths of their speech compared.

    same_sound.py A B        exit 0 when they match; prints the figures either way
"""
import math
import os
import subprocess
import sys
import tempfile
import wave

FRAME_SECONDS = 0.02
MIN_CORRELATION = 0.9
MAX_SPEECH_DIFFERENCE = 0.12  # seconds
MAX_LAG_FRAMES = 25


def samples(path):
    with tempfile.TemporaryDirectory() as work:
        if path.endswith(".mp3"):
            decoded = os.path.join(work, "decoded.wav")
            subprocess.run(["lame", "--quiet", "--decode", path, decoded], check=True)
            path = decoded
        with wave.open(path, "rb") as w:
            assert w.getsampwidth() == 2, path
            raw = w.readframes(w.getnframes())
            channels, rate = w.getnchannels(), w.getframerate()
    values = memoryview(raw).cast("h")
    mono = [sum(values[i:i + channels]) / channels / 32768 for i in range(0, len(values), channels)]
    return mono, rate


def envelope(path):
    mono, rate = samples(path)
    frame = int(rate * FRAME_SECONDS)
    env = [math.sqrt(sum(x * x for x in mono[i:i + frame]) / frame) for i in range(0, len(mono) - frame + 1, frame)]
    top = max(env) or 1
    return [e / top for e in env]


def speech_seconds(env):
    loud = [i for i, e in enumerate(env) if e > 0.1]
    return (loud[-1] - loud[0] + 1) * FRAME_SECONDS if loud else 0


def correlation(a, b):
    n = min(len(a), len(b))
    if n < 5:
        return 0
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = math.sqrt(sum((x - ma) ** 2 for x in a))
    vb = math.sqrt(sum((y - mb) ** 2 for y in b))
    return cov / (va * vb) if va and vb else 0


def best_correlation(a, b):
    best = -1
    for lag in range(-MAX_LAG_FRAMES, MAX_LAG_FRAMES + 1):
        best = max(best, correlation(a[lag:], b) if lag >= 0 else correlation(a, b[-lag:]))
    return best


def main():
    a, b = envelope(sys.argv[1]), envelope(sys.argv[2])
    r = best_correlation(a, b)
    sa, sb = speech_seconds(a), speech_seconds(b)
    same = r >= MIN_CORRELATION and abs(sa - sb) <= MAX_SPEECH_DIFFERENCE
    print(f"correlation {r:.3f}, speech {sa:.2f} s and {sb:.2f} s: {'same' if same else 'different'}")
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
