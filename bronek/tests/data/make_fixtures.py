#!/usr/bin/env python3
"""Writes the hand-made state documents in this folder.

Each file has the layout JUCE's VST3 wrapper writes for an XML state:
"VC2!", the XML length (u32 little-endian), the XML text, then the 61-byte
private-data block whose byte 36 is 2 (bypassed) or 3. The XML texts imitate
what the wrapper's XML writer produces (declaration, blank line, two-space
indentation, CR LF line ends) and a few older or hand-edited variants.
Run it from this folder; the files are committed, so tests never run it.
"""
import struct

TRAILER = (bytes([0]) + bytes(8) + b"JUCEPrivateData\0" + bytes([1, 1]) + b"Bypass\0" + bytes([1, 1])
           + b"\x03" + bytes([0]) + struct.pack("<Q", 29) + b"JUCEPrivateData")
assert len(TRAILER) == 61


def document(xml: str, bypassed: bool = False) -> bytes:
    body = xml.encode("utf-8")
    trailer = bytearray(TRAILER)
    trailer[36] = 2 if bypassed else 3
    return b"VC2!" + struct.pack("<I", len(body)) + body + bytes(trailer)


def juce_xml(params, nl="\r\n", extra=""):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "", "<BRONEK>"]
    lines += [f'  <PARAM id="{i}" value="{v}"/>' for i, v in params]
    if extra:
        lines.append(extra)
    lines.append("</BRONEK>")
    return nl.join(lines) + nl


FILES = {
    # Every parameter at its default, as a fresh instance saves it.
    "juce_defaults.vstate": document(juce_xml([
        ("mass", "0.0"), ("lift", "0.0"), ("massTone", "0.0"), ("massDrive", "0.0"), ("liftProfile", "0.0"),
        ("liftAscend", "0.0"), ("massVoicing", "0.0"), ("liftBloom", "1.0"), ("bronekEnhanced", "0.0"),
        ("liftContrast", "0.0")])),
    # A worked-on setting, bypassed, values as doubles of float values.
    "juce_focus_bypassed.vstate": document(juce_xml([
        ("mass", "0.3499999940395203"), ("lift", "0.7200000286102295"), ("massTone", "-0.4000000059604645"),
        ("massDrive", "-4.5"), ("liftProfile", "2.0"), ("liftAscend", "0.0"), ("massVoicing", "1.0"),
        ("liftBloom", "0.0"), ("bronekEnhanced", "1.0"), ("liftContrast", "1.0")]), bypassed=True),
    # An early build: only the two main amounts, LF line ends, no declaration.
    "juce_mass_lift_only.vstate": document(juce_xml([("mass", "1"), ("lift", "0.25")], nl="\n")
                                          .split("\n", 2)[2]),
    # Attribute order, single quotes, references, an unknown element and an
    # unknown PARAM that a reader must carry along.
    "juce_foreign_elements.vstate": document(
        "<?xml version='1.0'?>\n<BRONEK>\n"
        "  <Editor x=\"1\" note='a &amp; b'/>\n"
        "  <PARAM value='0.5' id='mass'/>\n"
        "  <PARAM id=\"lift\" value=\"5e-1\"></PARAM>\n"
        "  <PARAM id=\"labBypass\" value=\"1\"/>\n"
        "  <PARAM id=\"liftProfile\" value=\"3\"/>\n"
        "</BRONEK>\n"),
}

# Seeds for the state reader's fuzz target only: near misses of the layout.
MINIMAL = '<BRONEK><PARAM id="mass" value="0"/><PARAM id="lift" value="0"/></BRONEK>'
CORPUS_ONLY = {
    "minimal.vstate": document(MINIMAL),
    "truncated.vstate": document(MINIMAL)[:-7],
    "nested.vstate": document("<BRONEK>" + "<a>" * 9 + "</a>" * 9 + MINIMAL[8:]),
    "references.vstate": document("<BRONEK t='&#x41;&lt;&amp;'>" + MINIMAL[8:]),
    "duplicate.vstate": document('<BRONEK><PARAM id="mass" value="1"/>' + MINIMAL[8:], bypassed=True),
    "declaration_only.vstate": document('<?xml version="1.0"?>'),
}

if __name__ == "__main__":
    for name, data in CORPUS_ONLY.items():
        with open("corpus/" + name, "wb") as f:
            f.write(data)
    for name, data in FILES.items():
        with open(name, "wb") as f:
            f.write(data)
        with open("corpus/" + name, "wb") as f:
            f.write(data)
