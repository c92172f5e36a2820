#!/usr/bin/env python3
"""Vendor names in the real program on the display (DISPLAY must be set, e.g. under xvfb-run),
driven with xdotool under a window manager. The log is written by the project's capture
generator: an Apple device (vendor 05ACh) and, after a bus reset, a DJI device (vendor 2CA3h)
enumerated at the same address.

1. Every row copied as text (Ctrl+A, Ctrl+C): both device descriptors show their vendor's name
   beside the id, and no value is "[undefined]".
2. The detail window of the first request, stepped on with its "Next request" command and copied
   with its "Copy as text" command: the detail of each device descriptor shows the vendor's name
   (screenshots of both).
3. The device summary bar (View > Device summary) on a row of each device: its "Vendor ID" row
   shows more than the id (the id of the "Product ID" row below it is as long as the vendor's id;
   a name makes the vendor's row far wider), and the two devices' summaries differ (screenshots
   of both).
4. A copy of the shipped descriptions with an error on a line inside a table's body, loaded with
   the parser-log switch: the description messages name the line of the error itself (the
   table's own message after it names the table's line).

usage: program_vendors.py PROGRAM_FOLDER OUTPUT_FOLDER LOG_GENERATOR
Exit 77 (skipped) without xdotool, xclip, xprop, xwininfo, ImageMagick or a window manager.
"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', 'app', 'shell'))
sys.path.insert(0, os.path.join(here, '..', '..', 'devicemodel', 'ui'))
import program_run as pr  # noqa: E402
from program_classes import settled  # noqa: E402
from program_run import Failure, LoggingProgram, wait_for, xdotool  # noqa: E402

VENDORS = (('0x05AC', 'Apple, Inc.'), ('0x2CA3', 'DJI Technology Co., Ltd.'))


def clipboard():
    r = subprocess.run(['xclip', '-o', '-selection', 'clipboard'], capture_output=True, timeout=pr.STEP_SECONDS)
    return r.stdout.decode('utf-8', 'replace') if r.returncode == 0 else ''


def clear_clipboard():
    subprocess.run(['xclip', '-i', '-selection', 'clipboard'], input=b'', timeout=pr.STEP_SECONDS)


def activate(window):
    xdotool('windowactivate', '--sync', window, check=False)
    time.sleep(0.2)


def vendor_values(text):
    """The values of the idVendor rows of a copied text, in their order."""
    values = []
    for line in text.splitlines():
        parts = [part.strip() for part in line.split('|')]
        if 'idVendor' in parts[:-1]:
            values.append(parts[parts.index('idVendor') + 1])
    return values


def expected_values():
    return ['%s (%s)' % v for v in VENDORS]


def copied_rows(p):
    """Every row as the clipboard gets it, once the log has loaded: the copy holds both devices'
    descriptors (a copy made while rows still come in lacks the last ones)."""
    def copy():
        clear_clipboard()
        activate(p.main)
        p.click(p.main, 400, 300)
        p.keys('ctrl+a')
        p.keys('ctrl+c')
        xdotool('mousemove', '1270', '1010')  # no row tooltip over the windows
        try:
            return wait_for('the copied rows', lambda: clipboard() or None, 5)
        except Failure:
            return None
    return wait_for('a copy of every row with both device descriptors',
                    lambda: (lambda t: t if t and len(vendor_values(t)) >= 2 else None)(copy()), 3 * pr.STEP_SECONDS)


def expand_button(shot, button, window):
    """The screen position of the first expand button from the top in the info column. The search
    takes every place of the button in the strip and grows with its size: the strip is as high as
    the main window, not the screen, and it is bounded for a machine whose every core is busy."""
    strip = shot + '.strip.png'
    _, height, _, top = pr.window_area(window)
    subprocess.run(['convert', shot, '-crop', '200x%d+740+%d' % (height, top), '+repage', strip], check=True,
                   timeout=20)
    r = subprocess.run(['compare', '-metric', 'AE', '-subimage-search', strip, button, 'null:'],
                       capture_output=True, text=True, timeout=4 * pr.STEP_SECONDS)
    os.remove(strip)
    for token in r.stderr.split():
        if ',' in token and token.replace(',', '').isdigit():
            x, y = token.split(',')
            return 740 + int(x) + 6, top + int(y) + 6
    return None


def detail_window(p):
    """The detail window (a window of its own is made for each request shown)."""
    return wait_for('the detail window', lambda: pr.windows(p.proc.pid, '^Request details$'))[-1]


def detail_command(p, button):
    """A button of the detail window's toolbar. The detail window comes up without the activation
    and the window manager gives it none when asked (a wait for it ran out after 15 s each time):
    it is asked to come to the front, and the click on the toolbar needs no keyboard focus."""
    detail = detail_window(p)
    xdotool('windowactivate', detail, check=False)
    xdotool('windowraise', detail, check=False)
    time.sleep(0.2)
    p.click(detail, *button)
    xdotool('mousemove', '1270', '1010')  # no tooltip over the window


# The toolbar buttons in the detail window: Expand all, Collapse all | Copy as text | Previous
# request, Next request | Keep this window open.
COPY_AS_TEXT = (112, 22)
NEXT_REQUEST = (200, 22)


def detail_vendors(p, shots):
    """Steps through the requests in the detail window and copies each: the idVendor values of
    the device descriptors, each with a screenshot of its window."""
    for attempt in range(6):  # the buttons show in the active window once the rows are drawn
        activate(p.main)
        p.click(p.main, 400, 300)
        p.keys('Home')
        xdotool('mousemove', '1270', '1010')
        rows = settled(os.path.join(shots, 'vendors-rows.png'))
        at = expand_button(rows, os.path.join(p.folder, 'res', '203.png'), p.main)
        if at:
            break
    else:
        raise Failure('no expand button in the info column (see %s)' % rows)
    xdotool('mousemove', str(at[0]), str(at[1]))
    xdotool('click', '1')
    detail = detail_window(p)
    xdotool('windowsize', '--sync', detail, '560', '720', check=False)  # the whole descriptor
    xdotool('windowmove', '--sync', detail, '700', '0', check=False)
    found = []
    previous = None
    for step in range(12):
        # The copy of the request shown: a new text once the window shows the next request.
        def copied():
            clear_clipboard()
            detail_command(p, COPY_AS_TEXT)
            try:
                text = wait_for('the copied detail', lambda: clipboard() or None, 5)
            except Failure:
                return None
            return text if text != previous else None
        text = wait_for('the copy of request %d in the detail window' % (step + 1), copied)
        previous = text
        values = vendor_values(text)
        if values:
            found += values
            settled(os.path.join(shots, 'vendors-detail-%d.png' % len(found)))
        if len(found) >= len(VENDORS):
            break
        detail_command(p, NEXT_REQUEST)
    return found


def text_rows(gray, width, height, left, right):
    """The lines of text of a grey picture between the columns `left` and `right`: (top, bottom,
    leftmost x, rightmost x) of each run of pixel rows that hold dark pixels."""
    rows = []
    current = None
    for y in range(height):
        line = gray[y * width + left:y * width + right]
        dark = [x for x, v in enumerate(line) if v < 110]
        if dark:
            first, last = left + dark[0], left + dark[-1]
            current = [y, y, first, last] if current is None else \
                [current[0], y, min(current[2], first), max(current[3], last)]
        elif current is not None:
            rows.append(tuple(current))
            current = None
    if current is not None:
        rows.append(tuple(current))
    return rows


def same_picture(a, b):
    r = subprocess.run(['compare', '-metric', 'AE', a, b, 'null:'], capture_output=True, text=True, timeout=60)
    return r.stderr.strip() == '0'


def window_picture(window, path):
    """The inside of a window (without the window manager's frame) as the screen shows it."""
    info = subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True, timeout=pr.STEP_SECONDS).stdout
    field = {}
    for line in info.splitlines():
        if ':' in line:
            name, value = line.rsplit(':', 1)
            field[name.strip()] = value.strip()
    crop = '%sx%s+%s+%s' % (field['Width'], field['Height'], field['Absolute upper-left X'],
                            field['Absolute upper-left Y'])
    subprocess.run(['import', '-window', 'root', '-crop', crop, '+repage', path], check=True, capture_output=True,
                   timeout=pr.STEP_SECONDS)
    return path


def summary_of(p, bar, keys, path, unlike=None):
    """The summary bar once the focus moved to a row with `keys` and the bar shows a device (one
    other than the picture `unlike` shows) and has stayed the same for longer than the pause after
    which it follows the focus."""
    activate(p.main)
    p.click(p.main, 400, 300)
    p.keys(*keys)
    xdotool('mousemove', '1270', '1010')
    latest = path + '.latest.png'
    since = [None]

    def steady():
        window_picture(bar, latest)
        if (unlike and same_picture(latest, unlike)) or len(value_rows(latest)) < 6:
            since[0] = None
        elif since[0] is None or not same_picture(latest, path):
            shutil.copyfile(latest, path)
            since[0] = time.monotonic()
        return since[0] is not None and time.monotonic() - since[0] > 1.5
    wait_for('the device summary of the row', steady)
    os.remove(latest)
    return path


def value_rows(path):
    """The lines of text of the summary bar right of its name column (a quarter of the bar here;
    the names of its first rows are short), inside its frame."""
    size = subprocess.run(['identify', '-format', '%w %h', path], capture_output=True, text=True, check=True,
                          timeout=20).stdout.split()
    width, height = int(size[0]), int(size[1])
    gray = subprocess.run(['convert', path, '-colorspace', 'gray', '-depth', '8', 'gray:-'], capture_output=True,
                          check=True, timeout=20).stdout
    # Lines of text are 8 pixels high or more (the tree's lines are not).
    return [r for r in text_rows(gray, width, height, width // 4, width - 8) if r[1] - r[0] >= 7]


def check_summary(path, vendor):
    """The "Vendor ID" row of the summary shows a name beside the id: its value is more than twice
    as wide as the "Product ID" row's, whose id has as many characters."""
    # USB spec., Class, Sub class, Protocol, Vendor ID, Product ID.
    rows = value_rows(path)
    vendor_row, product_row = rows[4], rows[5]
    if vendor_row[3] - vendor_row[2] < 2 * (product_row[3] - product_row[2]):
        raise Failure('the summary\'s Vendor ID row of the %s device shows no name beside the id (see %s)'
                      % (vendor, path))


class VendorProgram(pr.Program):
    def __init__(self, folder, home, args):
        self.folder = folder
        super().__init__(folder, home, args)


def run(folder, output, generator):
    home = pr.fresh_home(output, 'program-vendors')
    shots = os.path.join(output, 'screenshots')
    os.makedirs(shots, exist_ok=True)
    log = os.path.join(home, 'two-vendors.plg')
    subprocess.run([generator, log], check=True, timeout=pr.STEP_SECONDS)
    p = VendorProgram(folder, home, [log])
    try:
        check_program(p, output, shots)
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, pr.screenshot('root', os.path.join(shots, 'vendors-failed.png'))))
    finally:
        p.kill()
    try:
        check_error_line(folder, output, shots)
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, pr.screenshot('root', os.path.join(shots, 'error-line-failed.png'))))


def check_error_line(folder, output, shots):
    home = pr.fresh_home(output, 'program-error-line')
    description = os.path.join(home, 'description')
    shutil.copytree(os.path.join(folder, 'data'), description)
    path = os.path.join(description, 'zuz_std.zuz')
    with open(path) as f:
        lines = f.read().split('\n')
    head = lines.index('table StdReq_SetAddress')
    wrong = next(i for i in range(head, len(lines)) if lines[i].strip().startswith('2 : "wLength"'))
    lines[wrong] = lines[wrong].replace('2 :', 'zz :', 1)  # an undefined variable as the size
    with open(path, 'w') as f:
        f.write('\n'.join(lines))
    subprocess.run([os.path.join(folder, 'zuzcatalog'), description], check=True, timeout=20, capture_output=True)
    p = LoggingProgram(folder, home, ['-LOG', '-ZUZ-PATH', description])
    try:
        log = wait_for('the description messages', lambda: pr.windows(p.proc.pid, '^Description messages$'))[0]
        # The message that the program goes on without descriptions is closed first: it is modal.
        notice = wait_for('the notice of the failed load', lambda: pr.windows(p.proc.pid, '^Pelmor$'))[0]
        activate(notice)
        p.keys('Return')
        wait_for('the notice to close', lambda: notice not in pr.windows(p.proc.pid, '^Pelmor$'))

        def copy():
            clear_clipboard()
            activate(log)
            p.click(log, 200, 100)
            p.keys('ctrl+a')
            p.keys('ctrl+c')
            try:
                return wait_for('the copied messages', lambda: (lambda t: t if 'Table error' in t else None)(clipboard()), 3)
            except Failure:
                return None
        text = wait_for('a copy of the description messages', copy, 3 * pr.STEP_SECONDS)
        with open(os.path.join(output, 'error-line-messages.txt'), 'w') as f:
            f.write(text)
        settled(os.path.join(shots, 'description-error-line.png'))
        want = 'zuz_std.zuz(%6d) : %s' % (wrong + 1, lines[wrong])
        if want not in text:
            raise Failure('the description messages do not show %r (see %s)' %
                          (want, os.path.join(output, 'error-line-messages.txt')))
    finally:
        p.kill()


def check_program(p, output, shots):
    xdotool('windowmove', '--sync', p.main, '0', '0', check=False)

    # 1. The rows' text.
    rows = copied_rows(p)
    with open(os.path.join(output, 'vendors-rows.txt'), 'w') as f:
        f.write(rows)
    if vendor_values(rows) != expected_values():
        raise Failure('the copied rows show the vendors %r, not %r' % (vendor_values(rows), expected_values()))
    if '[undefined]' in rows:
        raise Failure('a copied row shows "[undefined]" (see %s)' % os.path.join(output, 'vendors-rows.txt'))

    # 2. The detail window of each device descriptor.
    found = detail_vendors(p, shots)
    if found != expected_values():
        raise Failure('the detail window shows the vendors %r, not %r' % (found, expected_values()))

    # 3. The device summary bar on a row of each device: a row near the end (the second device
    # polled), then a row of the first device's configuration read (Home, then down into it).
    activate(p.main)
    p.menu('v', 's')
    bar = wait_for('the device summary bar', lambda: pr.windows(p.proc.pid, '^Device summary$'))[0]
    # The values uncut, below the rows. Not with --sync: xdotool waits without end for a window
    # that is already at that size or place. A bar that does not follow is read where it is.
    xdotool('windowsize', bar, '640', '480', check=False)
    xdotool('windowmove', bar, '0', '500', check=False)

    def placed():
        g = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', bar, check=False) if '=' in line)
        return (g.get('X'), g.get('Y'), g.get('WIDTH'), g.get('HEIGHT')) == ('0', '500', '640', '480')
    end = time.monotonic() + 5
    while not placed() and time.monotonic() < end:
        time.sleep(0.1)
    second = summary_of(p, bar, ['End', 'Up', 'Up'], os.path.join(shots, 'vendors-summary-dji.png'))
    check_summary(second, 'DJI')
    first = summary_of(p, bar, ['Home'] + ['Down'] * 15, os.path.join(shots, 'vendors-summary-apple.png'), second)
    check_summary(first, 'Apple')
    settled(os.path.join(shots, 'vendors-summary-screen.png'))


def main(argv):
    if not pr.on_display(argv, 4, __doc__):
        return 2
    folder, output, generator = argv[1:4]
    tools = ('xdotool', 'xclip', 'xprop', 'xwininfo', 'import', 'compare', 'convert', 'identify', 'openbox')
    if not all(shutil.which(t) for t in tools):
        print('skipped: xdotool, xclip, xprop, xwininfo, ImageMagick or openbox missing')
        return 77
    os.makedirs(output, exist_ok=True)
    wm = None
    if subprocess.run(['xdotool', 'getactivewindow'], capture_output=True).returncode != 0:
        # An empty configuration: the window manager's defaults, no message about the file.
        with open(os.path.join(output, 'openbox-rc.xml'), 'w') as f:
            f.write('<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"></openbox_config>\n')
        wm = subprocess.Popen(['openbox', '--config-file', os.path.join(output, 'openbox-rc.xml')],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Up once it has announced itself on the root window.
        wait_for('the window manager', lambda: 'window id' in subprocess.run(
            ['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'], capture_output=True, text=True).stdout, 10)
    try:
        run(folder, output, generator)
    except Failure as e:
        print('FAILED:', e)
        return 1
    finally:
        if wm:
            wm.terminate()
            wm.wait()
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
