#!/usr/bin/env python3
"""Compares the rows the program copied as text (rows, then the request-detail table of every row
that has one) with a golden file of decoded requests:

    #<n> [<address>] [<setup bytes>] <one-line text>   a control request on endpoint 0
    #<n> endpoint 0x<ep> <title>                        a decoded chunk on another endpoint
        data: <bytes>                                  the data stage (control requests)
        <label>|<value>  or  <label>                   the detail tree, indented by depth

A control request matches the SETUP row of its address and setup bytes whose line ends with the
text and whose next row carries the data; a chunk matches a row of its endpoint and direction
whose table starts with the title. Either way the table must equal the tree line by line.
Prints what differs and, with --targets, the 0-based table index of each row whose setup bytes
or title are given (one per line), followed by the number of tables.
Usage: compare_rows.py <copied text> <golden file> [--targets <setup bytes or title> ...]"""
import re
import sys

ROW = re.compile(r'^\s+(SETUP|I N|OUT|PING)\s+(\d+)/\s*(\d+)\s*(.*)$')
HEADER = re.compile(r'^#\d+ (?:(?:(\d+) )?\[([0-9A-F ]+)\]|endpoint 0x([0-9A-F]{2})) (.*)$')


def read_rows(path):
    """[(token, address, endpoint, row text, table lines or None)] in the order shown."""
    with open(path, encoding='utf-8', errors='replace') as f:
        lines = [line.rstrip('\r\n') for line in f]
    rows, table = [], None
    for line in lines:
        if line.startswith('>>+'):
            table = []
            if rows:
                rows[-1][4] = table
        elif line.startswith('  |') and table is not None:
            left, _, right = line[3:-1].partition('|')
            left, right = left.rstrip(), right.rstrip()
            table.append(left + '|' + right if right else left)
        elif line.startswith('  +'):
            table = None
        else:
            m = ROW.match(line)
            if m:
                rows.append([m.group(1), int(m.group(2)), int(m.group(3)), m.group(4).rstrip(), None])
    return rows


def read_golden(path):
    blocks = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            m = HEADER.match(line)
            if m:
                blocks.append({'address': m.group(1), 'setup': m.group(2), 'endpoint': m.group(3),
                               'text': m.group(4), 'data': None, 'tree': []})
            elif line.startswith('    data: '):
                blocks[-1]['data'] = line[len('    data: '):]
            elif line.startswith('    '):
                blocks[-1]['tree'].append(line[4:])
    return blocks


def find(rows, block):
    """The index of the row the block names, or an explanation."""
    if block['setup']:
        for i, (token, address, _, text, _) in enumerate(rows):
            if token == 'SETUP' and block['address'] in (None, str(address)) and ('DATA0 ' + block['setup']) in text:
                if not text.endswith(block['text']):
                    return 'row "%s"' % text
                if block['data'] and not (i + 1 < len(rows) and block['data'] in rows[i + 1][3]):
                    return 'data stage "%s" not in the next row' % block['data']
                return i
        return 'no SETUP row'
    endpoint = int(block['endpoint'], 16)
    token = 'I N' if endpoint & 0x80 else 'OUT'
    for i, (t, _, ep, _, table) in enumerate(rows):
        if t == token and ep == endpoint & 0x0F and table and table[0] == block['text']:
            return i
    return 'no row with that detail'


def main():
    rows = read_rows(sys.argv[1])
    blocks = read_golden(sys.argv[2])
    failures = 0
    for block in blocks:
        name = '[%s] %s' % (block['setup'], block['text']) if block['setup'] else \
            'endpoint 0x%s %s' % (block['endpoint'], block['text'])
        at = find(rows, block)
        if isinstance(at, str):
            print('%s: %s' % (name, at))
            failures += 1
            continue
        table = rows[at][4] or []
        if table != block['tree']:
            print('%s: the details differ' % name)
            for n in range(max(len(table), len(block['tree']))):
                want = block['tree'][n] if n < len(block['tree']) else ''
                got = table[n] if n < len(table) else ''
                if want != got:
                    print('  expected "%s"\n  shown    "%s"' % (want, got))
            failures += 1
    print('%d of %d decoded requests as expected' % (len(blocks) - failures, len(blocks)))
    if '--targets' in sys.argv:
        with_table = [r for r in rows if r[4]]
        for target in sys.argv[sys.argv.index('--targets') + 1:]:
            index = next((n for n, r in enumerate(with_table)
                          if ('DATA0 ' + target) in r[3] or r[4][0] == target), -1)
            print('target %d' % index)
        print('tables %d' % len(with_table))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
