#!/usr/bin/env python3
"""Writes the hand-made fixtures of older LATTIS states into this folder.

Each one is built here from the documented layouts (nothing is taken from a
real plug-in): the XML document with root "LATTIS", that document framed by
the "VC2!" header with the private-data trailer or a single zero byte, the
"VST3PluginState" wrapper that carries a document as memory-block text, the
58-value "VLL1" block and a "VSB1" block that keeps a document.
compat_readers_test.cpp states which values each must give.

Run it from anywhere: python3 make_fixtures.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>

<LATTIS>
  <PARAM id="mode" value="1"/>
  <PARAM id="division" value="2.0"/>
  <PARAM id="depth" value="18.04"/>
  <PARAM id="recovery" value="2.5e2"/>
  <PARAM id="syncHold" value="12.5"/>
  <PARAM id="patternP3Cut" value="33.3"/>
  <PARAM id="keyDetector" value="2"/>
  <PARAM id="somethingNewer" value="abc"/>
  <EDITOR version="1" width="900" snap="8" patternSnap="16" scopeMs="1000"
          showReference="1" waveform="3" kickWaveform="9"/>
  <COMPARISON version="2" active="B" syncHold="0.25" syncReturn="0.5" shape="1"
              division="0.333333" depth="0.75" recovery="0.4" threshold="0.5"
              customShape="1" mode="0" syncOffset="0.5"/>
  <FUTURE note="skipped &amp; &#65;&#x42; kept well formed"><INNER/></FUTURE>
</LATTIS>
"""


def trailer(bypass_on):
    t = bytearray(61)
    t[9:24] = b"JUCEPrivateData"
    t[25] = 1
    t[26] = 1
    t[27:33] = b"Bypass"
    t[34] = 1
    t[35] = 1
    t[36] = 2 if bypass_on else 3
    t[38] = 0x1D
    t[46:61] = b"JUCEPrivateData"
    return bytes(t)


def vc2(xml, tail):
    return b"VC2!" + struct.pack("<I", len(xml)) + xml + tail


ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def memory_text(data):
    """JUCE memory-block text: "<size>." then six bits per character, lowest bit first."""
    bits = len(data) * 8
    chars = []
    for k in range((bits + 5) // 6):
        v = 0
        for b in range(6):
            p = 6 * k + b
            if p < bits and (data[p // 8] >> (p % 8)) & 1:
                v |= 1 << b
        chars.append(ALPHABET[v])
    return "%d.%s" % (len(data), "".join(chars))


def wrapper(inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<VST3PluginState>\n  <IComponent>%s</IComponent>\n</VST3PluginState>\n' % memory_text(inner)).encode()


def vll1(values):
    return b"VLL1" + struct.pack("<I", len(values)) + struct.pack("<%df" % len(values), *values)


def main():
    doc = DOCUMENT.encode()
    framed = vc2(doc, trailer(True))
    files = {
        "legacy-plain.xml": doc,
        "legacy-vc2-bypass-on.bin": framed,
        "legacy-vc2-zero.bin": vc2(doc, b"\x00"),
        "legacy-wrapper-plain.xml": wrapper(framed),
        "legacy-wrapper-vc2.bin": vc2(wrapper(doc), b"\x00"),
        "vll1-58.bin": vll1([0.5] * 58),
    }
    # VSB1: the values of a later save (all 0.25) and the document kept.
    files["vsb1-document.bin"] = b"VSB1" + struct.pack("<I", len(doc)) + vll1([0.25] * 59) + doc
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
