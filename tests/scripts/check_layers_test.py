#!/usr/bin/env python3
"""The layer check passes on the repository and names every include that reaches upwards."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(REPO, 'scripts', 'check_layers.py')
FIXTURE = os.path.join(REPO, 'tests', 'fixtures', 'layers')


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


class LayerCheck(unittest.TestCase):
    def test_repository_keeps_its_layers(self):
        r = run(REPO)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertEqual(r.stdout, '')

    def test_upward_includes_are_named_and_fail(self):
        r = run(FIXTURE)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(sorted(r.stdout.splitlines()), [
            'application/winapp/usbdb/records/RecordThing.h:3: includes '
            '"application/winapp/app/shell/PelmorApp.h" from a layer above its own',
            'plugins/sample/Sample.cpp:4: includes '
            '"application/winapp/foundation/ComponentFactory.h" from a layer above its own',
        ])


if __name__ == '__main__':
    unittest.main()
