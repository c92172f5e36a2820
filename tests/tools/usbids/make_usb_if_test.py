#!/usr/bin/env python3
"""The vendor list writer: vendor lines only, names made safe for the list, ids in decimal."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
SCRIPT = os.path.join(REPO, 'tools', 'usbids', 'make_usb_if.py')

DATABASE = (
    b"#\n#\tList of USB ID's\n#\n# Version: 2099.01.02\n# Date:    2099-01-02 03:04:05\n#\n"
    b"# Syntax:\n# vendor  vendor_name\n#\tdevice  device_name\n\n"
    b"0000  Id zero\n"
    b"0001  Fry's \"Electronics\" | Outlet\n"
    b"\t7778  Counterfeit flash drive [Kingston]\n"
    b"\t\t0100  an interface line\n"
    b"05ac  Apple, Inc.\n"
    b"\t12a8  iPhone 5/5C/5S/6/SE/7/8/X/XR\n"
    b"# a comment between vendors\n"
    b"0a0b  Caf\xc3\xa9 100% Ger\xe4te \x01Tab\there  \n"
    b"0c0d  \xff\xfe\n"
    b"05AC  Apple again\n"
    b"1d6b  Linux Foundation\n"
    b"\n# List of known device classes, subclasses and protocols\n"
    b"C 00  (Defined at Interface level)\n"
    b"C 01  Audio\n"
    b"AT 0409  English\n"
)


def run(database):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, 'usb.ids')
        target = os.path.join(folder, 'usb.if')
        with open(source, 'wb') as f:
            f.write(database)
        r = subprocess.run([sys.executable, SCRIPT, source, target], capture_output=True)
        out = None
        if os.path.exists(target):
            with open(target, 'rb') as f:
                out = f.read()
        return r, out, sorted(os.listdir(folder))


class VendorList(unittest.TestCase):
    def test_vendor_lines_become_decimal_entries(self):
        r, out, files = run(DATABASE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files, ['usb.ids', 'usb.if'])  # no temporary file left behind
        lines = out.split(b'\r\n')
        self.assertEqual(lines[-1], b'')  # every line ends in CR LF
        self.assertNotIn(b'\n', b''.join(lines))
        self.assertIn(b'version 2099.01.02', lines[1])
        entries = [l for l in lines[:-1] if not l.startswith(b'#')]
        self.assertEqual(entries, [
            b'1|Fry\'s "Electronics" | Outlet',  # quotes and bars stay: only the first bar separates
            b'1452|Apple, Inc.',                 # the first line of an id wins
            b'2571|Caf\xc3\xa9 100\xef\xbc\x85 Gerte Tab here',
            b'7531|Linux Foundation',
        ])

    def test_names_are_utf8_without_controls_or_format_characters(self):
        _, out, _ = run(DATABASE)
        for line in out.split(b'\r\n'):
            name = line.split(b'|', 1)[-1]
            name.decode('utf-8')  # raises on a byte that is not UTF-8
            self.assertFalse(any(b < 0x20 or b == 0x7F for b in name), line)
            self.assertNotIn(b'%', name)

    def test_a_database_without_vendors_or_a_missing_one_fails(self):
        r, out, _ = run(b'# nothing here\nC 00  (Defined at Interface level)\n')
        self.assertEqual(r.returncode, 1)
        self.assertIsNone(out)
        r = subprocess.run([sys.executable, SCRIPT, '/nonexistent/usb.ids', '/tmp/never-written.if'],
                           capture_output=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'cannot read', r.stderr)


if __name__ == '__main__':
    unittest.main()
