#!/usr/bin/env python3
"""Writes the vendor list "usb.if" from the system's USB id database (usb.ids).

    make_usb_if.py DATABASE OUTPUT

One line per vendor: the decimal vendor id, a bar, the name; lines end in CR LF. The names are
outside input: bytes that are not UTF-8 and control characters are dropped, and a '%' becomes
U+FF05 (the texts the vendor names end up in are formats). Vendor id 0 cannot be written in the
list and is left out, as is a vendor without a name. The output is replaced atomically.
"""
import os
import re
import sys
import tempfile

VENDOR_LINE = re.compile(rb"^([0-9A-Fa-f]{4})\s+(.*)$")
VERSION_LINE = re.compile(rb"^#\s*Version:\s*(\S+)")


def clean_name(raw):
    text = raw.decode("utf-8", errors="ignore")
    kept = []
    for ch in text:
        code = ord(ch)
        if code < 0x20 or 0x7F <= code < 0xA0 or code in (0x2028, 0x2029, 0xFEFF):
            kept.append(" " if ch == "\t" else "")
            continue
        kept.append("\uFF05" if ch == "%" else ch)
    return " ".join("".join(kept).split())


def vendors(database):
    """(version, [(id, name)]) of the vendor section of a usb.ids text."""
    version = None
    entries = []
    seen = set()
    for line in database.splitlines():
        match = VERSION_LINE.match(line)
        if match and version is None:
            version = match.group(1).decode("ascii", errors="ignore")
            continue
        # Device and interface lines are indented; the vendor section ends where the first
        # other list (device classes, "C xx") begins.
        if line.startswith((b"\t", b"#")) or not line.strip():
            continue
        match = VENDOR_LINE.match(line)
        if not match:
            break
        vendor_id = int(match.group(1), 16)
        name = clean_name(match.group(2))
        if vendor_id == 0 or not name or vendor_id in seen:
            continue
        seen.add(vendor_id)
        entries.append((vendor_id, name))
    return version, entries


def render(version, entries):
    lines = ["# Vendor names by USB vendor id: decimal id, a bar, the name.",
             "# Generated at build time from the USB id database" +
             (" (version %s)." % version if version else "."),
             "# Lines end in CR LF."]
    lines += ["%d|%s" % (vendor_id, name) for vendor_id, name in entries]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: %s DATABASE OUTPUT\n" % argv[0])
        return 2
    try:
        with open(argv[1], "rb") as f:
            database = f.read()
    except OSError as e:
        sys.stderr.write("make_usb_if: cannot read %s: %s\n" % (argv[1], e.strerror))
        return 1
    version, entries = vendors(database)
    if not entries:
        sys.stderr.write("make_usb_if: no vendor in %s\n" % argv[1])
        return 1
    folder = os.path.dirname(os.path.abspath(argv[2]))
    fd, temp = tempfile.mkstemp(prefix=".usb.if.", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(render(version, entries))
        os.chmod(temp, 0o644)
        os.replace(temp, argv[2])
    except OSError as e:
        os.unlink(temp)
        sys.stderr.write("make_usb_if: cannot write %s: %s\n" % (argv[2], e.strerror))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
