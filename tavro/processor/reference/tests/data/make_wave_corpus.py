#!/usr/bin/env python3
"""Writes the seed corpus of the WAV reader's fuzz target (data/wave_corpus):
small valid files in each encoding the reader takes, and near misses of each
check. Run from this folder; the files are committed."""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wave_corpus")
BASE_TAIL = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    return cid + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def riff(chunks, riff_size=None):
    body = b"".join(chunks)
    size = len(body) + 4 if riff_size is None else riff_size
    return b"RIFF" + struct.pack("<I", size) + b"WAVE" + body


def fmt(tag=1, channels=1, rate=48000, bits=16, ext=None):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", 0xFFFE if ext else tag, channels, rate, rate * align, align, bits)
    if ext:
        valid, mask, sub = ext
        body += struct.pack("<HHII", 22, valid, mask, sub) + BASE_TAIL
    return chunk(b"fmt ", body)


def tone(n, channels, encode):
    out = b""
    for i in range(n):
        for c in range(channels):
            out += encode(0.5 * math.sin(2 * math.pi * 441 * (c + 1) * i / 8000))
    return out


pcm16 = lambda x: struct.pack("<h", int(x * 32767))
pcm24 = lambda x: struct.pack("<i", int(x * 8388607))[:3]
pcm32 = lambda x: struct.pack("<i", int(x * 2147483647))
f32 = lambda x: struct.pack("<f", x)
f64 = lambda x: struct.pack("<d", x)

FILES = {
    "pcm16-mono.wav": riff([fmt(), chunk(b"data", tone(64, 1, pcm16))]),
    "pcm24-stereo.wav": riff([fmt(channels=2, bits=24, rate=44100), chunk(b"data", tone(48, 2, pcm24))]),
    "pcm32-mono.wav": riff([fmt(bits=32, rate=96000), chunk(b"data", tone(40, 1, pcm32))]),
    "float32-stereo.wav": riff([fmt(tag=3, channels=2, bits=32, rate=8000), chunk(b"data", tone(40, 2, f32))]),
    "float64-mono.wav": riff([fmt(tag=3, bits=64, rate=384000), chunk(b"data", tone(30, 1, f64))]),
    "extensible-pcm24-20bit.wav": riff([fmt(channels=2, bits=24, ext=(20, 3, 1)),
                                        chunk(b"data", b"\x00\x10\x00" * 8)]),
    "extensible-float.wav": riff([fmt(channels=1, bits=32, ext=(32, 4, 3)), chunk(b"data", tone(20, 1, f32))]),
    "data-before-fmt.wav": riff([chunk(b"LIST", b"odd"), chunk(b"data", tone(16, 1, pcm16)), fmt()]),
    "truncated.wav": riff([fmt(), chunk(b"data", tone(16, 1, pcm16))])[:-6],
    "pcm8.wav": riff([fmt(bits=8), chunk(b"data", bytes(range(16)))]),
    "foreign-guid.wav": riff([fmt(bits=16, ext=(16, 0, 1))[:-1] + b"\x72", chunk(b"data", tone(8, 1, pcm16))]),
    "nan-sample.wav": riff([fmt(tag=3, bits=32), chunk(b"data", f32(0.25) + struct.pack("<I", 0x7FC00000))]),
    "two-data.wav": riff([fmt(), chunk(b"data", pcm16(0.1)), chunk(b"data", pcm16(0.2))]),
    "rate-4000.wav": riff([fmt(rate=4000), chunk(b"data", tone(8, 1, pcm16))]),
    "chunk-past-end.wav": riff([fmt(), chunk(b"data", tone(8, 1, pcm16), declared=1000)]),
}

os.makedirs(OUT, exist_ok=True)
for name, data in FILES.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
