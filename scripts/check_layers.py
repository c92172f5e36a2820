#!/usr/bin/env python3
"""Checks that every source file includes only from its own layer or the layers below.

usage: check_layers.py [ROOT]    (ROOT defaults to the repository)
Prints one line per offending include and exits 1 when there is any.

The order is written once, below, lowest first. A file belongs to the longest folder prefix
listed; folders on one line form one layer and may include each other. Inside the packet
database, the foundation and the shell the subfolders are layers of their own; the resources
(ids, strings, images by number) sit right above the platform. Plug-ins see only the plug-in
SDK, the platform and the object model's templates. Tests, benchmarks, fuzz targets and tools are not checked.
"""
import os
import re
import sys

A = 'application/winapp/'
LAYERS = [
    ['platform/'],
    ['host/res/'],
    [A + 'foundation/'],
    [A + 'foundation/streams/'],
    [A + 'foundation/ui/'],
    [A + 'settings/', A + 'usbdb/'],
    [A + 'usbdb/records/'],
    [A + 'usbdb/packets/'],
    [A + 'usbdb/transactions/'],
    [A + 'usbdb/items/'],
    [A + 'usbdb/database/'],
    [A + 'viewdb/', A + 'descparse/', A + 'devicemodel/'],
    [A + 'capture/', A + 'logdoc/'],
    [A + 'render/'],
    [A + 'logview/', A + 'search/', A + 'mainwnd/', A + 'settingsui/', A + 'vbus/', A + 'devicemodel/ui/'],
    [A + 'app/'],
    [A + 'app/plugins/'],
    [A + 'app/shell/'],
    ['host/'],
]
# Folders whose files are checked, and what plug-ins and libraries may see.
CHECKED = ('platform/', 'application/', 'plugins/', 'libs/', 'host/')
# Plug-ins build their objects on the object model's header-only templates; they link nothing of
# the core.
PLUGIN_SEES = ('plugins/shared/', 'platform/', A + 'foundation/RCObject.h')
LIBS_SEE = ('platform/',)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def rank_of(path):
    best, rank = '', None
    for i, folders in enumerate(LAYERS):
        for f in folders:
            if path.startswith(f) and len(f) > len(best):
                best, rank = f, i
    return rank


def allowed(src, inc):
    if src.startswith('plugins/'):
        own = '/'.join(src.split('/')[:2]) + '/'
        return inc.startswith(own) or inc.startswith(PLUGIN_SEES)
    if src.startswith('libs/'):
        own = '/'.join(src.split('/')[:2]) + '/'
        return inc.startswith(own) or inc.startswith(LIBS_SEE)
    if inc.startswith('plugins/shared/'):
        return True  # the SDK's records and interfaces are shared with the core
    if src.startswith('host/') and inc.startswith('host/'):
        return True
    rs, ri = rank_of(src), rank_of(inc)
    if rs is None:
        return False
    if ri is None:
        return False  # tests, tools or an unknown folder
    return ri <= rs


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = []
    for top in CHECKED:
        base = os.path.join(root, top)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(('.h', '.hpp', '.cpp', '.c')):
                    continue
                full = os.path.join(folder, name)
                src = os.path.relpath(full, root).replace(os.sep, '/')
                with open(full, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    inc = m.group(1)
                    if '/' not in inc:
                        continue  # a header beside the file
                    if not allowed(src, inc):
                        line = text.count('\n', 0, m.start()) + 1
                        faults.append(f'{src}:{line}: includes "{inc}" from a layer above its own')
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
