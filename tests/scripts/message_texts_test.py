#!/usr/bin/env python3
"""Every message the program's code names by a string id (a `kIds...` constant) has a text in the
host's string table, in English and in Japanese: a message box without one shows up empty."""
import glob
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

CONSTANT = re.compile(r'constexpr\s+(?:UINT|unsigned|int|DWORD|std::uint32_t)\s+(kIds\w+)\s*=\s*(\d+)\s*;')
# {id, "English", "Japanese"}, each text possibly made of several literals over several lines.
LITERALS = r'((?:\s*"(?:[^"\\]|\\.)*")+)'
ENTRY = re.compile(r'^\{(\d+),' + LITERALS + r'\s*,' + LITERALS + r'\s*\}', re.M)


def text_of(literals):
    return ''.join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))


def code_ids():
    ids = {}
    for folder in ('application', 'plugins', 'host', 'platform'):
        for path in glob.glob(os.path.join(REPO, folder, '**', '*.[ch]*'), recursive=True):
            with open(path, encoding='utf-8', errors='replace') as f:
                for name, number in CONSTANT.findall(f.read()):
                    ids.setdefault(int(number), []).append(f'{os.path.relpath(path, REPO)}: {name}')
    return ids


def table():
    entries = {}
    for path in glob.glob(os.path.join(REPO, 'host', 'res', '*.inc')):
        with open(path, encoding='utf-8') as f:
            for number, english, japanese in ENTRY.findall(f.read()):
                entries[int(number)] = (text_of(english), text_of(japanese))
    return entries


class MessageTexts(unittest.TestCase):
    def test_every_named_message_has_both_texts(self):
        ids, entries = code_ids(), table()
        self.assertGreater(len(ids), 100)
        self.assertGreater(len(entries), 500)
        missing = [f'{n} ({", ".join(names)})' for n, names in sorted(ids.items())
                   if not all(entries.get(n, ('', '')))]
        self.assertEqual(missing, [])


if __name__ == '__main__':
    unittest.main()
