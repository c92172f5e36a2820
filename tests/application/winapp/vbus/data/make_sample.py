#!/usr/bin/env python3
"""Writes sample.vbl (a small VBUS log at 100 us with a comment, a start time, an unknown record
and one sample with a wrong tag) and sample.csv, its export computed here independently."""
import hashlib, os, struct

SIGNATURE = bytes.fromhex("D347430DAF8D604C8E0F0B4BCEFD6403")
CONSTANT = bytes.fromhex("506C6D722D564255532D6C6F672D7631")


def record(tag, data):
    return tag.encode() + struct.pack("<I", len(data))[:3] + data


def vbl(records, samples, h=0x8000):
    head = bytearray(h)
    head[0:16] = SIGNATURE
    head[36:40] = struct.pack("<I", h)
    head[40:40 + len(records)] = records
    first = (samples[:256] + b"\xff" * 256)[:256]
    head[16:36] = hashlib.sha1(bytes(head[36:]) + first + CONSTANT).digest()
    return bytes(head) + samples


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    raw = []
    for i in range(300):
        v, c = (i * 37) % 1024, (i * 101 + 5) % 1024
        tag = b"\x05\xc9" if i != 17 else b"\x05\xc8"
        raw.append(tag + struct.pack("<HH", v | 0xFC00 * (i % 2), c))
    samples = b"".join(raw) + b"\x05\xc9\x01"  # a partial last sample
    records = (record("VER", struct.pack("<I", 1)) + record("COM", b"bench supply\0") +
               record("RAT", struct.pack("<f", 0.0001)) + record("STM", struct.pack("<Q", 133500000000000000)) +
               record("XYZ", b"\x01\x02\x03"))
    with open(os.path.join(here, "sample.vbl"), "wb") as f:
        f.write(vbl(records, samples))
    lines = []
    for i, s in enumerate(raw):
        if s[:2] != b"\x05\xc9":
            continue
        v, c = struct.unpack("<HH", s[2:])
        volts = (v & 0x3FF) * 8 / 1023
        amps = ((c & 0x3FF) - 511) / 517.1717171717172
        lines.append("%.4f,%.3f,%.1f,%.3f\r\n" % (i * 1 / 10**4, volts, amps * 1000, volts * amps))
    with open(os.path.join(here, "sample.csv"), "wb") as f:
        f.write("".join(lines).encode())


if __name__ == "__main__":
    main()
