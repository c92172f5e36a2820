#!/usr/bin/env python3
"""The real program on the display (DISPLAY must be set, e.g. under xvfb-run), driven with xdotool
under a window manager:

1. It opens the capture of a high-speed flash drive with the analyser plug-ins of its program
   folder: the command-wrapper rows show the texts of the mass-storage analyser (all of them equal
   the hand-checked list of the decoding test, the first command with its data and status tree
   equals a golden), and an expand button opens the detail window (screenshot).
2. The class-setting command (View > Class Setting) opens the dialog; a click on a row of the
   drive pre-selects its address, the device is made composite, interface 0 gets the still-image
   class, a click on a command row pre-selects endpoint OUT 1 and it gets the "Bulk OUT" type;
   OK re-decodes the rows of the address (screenshots before and after; the command rows' texts
   equal a golden). The device's setting is exported to a ".ucs" file equal to a golden.
3. The address removed in the dialog's address box and OK: its rows are again those before the
   assignment. The address typed in anew, the ".ucs" file imported and OK: the rows are again
   those after the assignment (screenshots of each state).
4. File > Open of a capture of a device enumerated through a hub: the dialog, still shown, offers
   the device's address (14) in its address box; File > Open of a text file named "x.dt" and OK on
   its message: the dialog offers address 14 again.
5. File > Exit asks once per converted capture whether to save it, each while its log is the
   active one (its name in the main window's title); No to both ends the program.
6. Started with the parser-log switch on a copy of the shipped description with a trace in the
   table of SET_ADDRESS requests, the enumeration of a low-speed mouse shows the stack-dump
   window once the request's row is drawn (screenshot).

usage: program_classes.py PROGRAM_FOLDER OUTPUT_FOLDER CAPTURES_FOLDER FIXTURES_FOLDER
Exit 77 (skipped) without xdotool, ImageMagick, a window manager or the captures.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'app', 'shell'))
import program_run as pr  # noqa: E402
from program_run import Failure, LoggingProgram, wait_for, xdotool  # noqa: E402

COMMAND_ROW = re.compile(r'^\s+OUT\s+26/\s*1\s+DATA[01] 55 53 42 43 .*\(31Bytes\)')


def activate(window):
    xdotool('windowactivate', '--sync', window, check=False)
    time.sleep(0.2)


def copy_rows(p):
    """Every row of the view as the clipboard gets it (Ctrl+A, Ctrl+C in the rows)."""
    activate(p.main)
    p.click(p.main, 400, 320)
    p.keys('ctrl+a')
    time.sleep(0.2)
    p.keys('ctrl+c')
    # The pointer leaves the rows: a row's tooltip would cover other windows.
    xdotool('mousemove', '1270', '1010')
    time.sleep(0.5)
    return pr.read_clipboard() or ''


def command_texts(rows):
    """The decoded text of each command-wrapper row (None where a row shows no decoded box)."""
    lines = rows.splitlines()
    texts = []
    for i, line in enumerate(lines):
        if not COMMAND_ROW.match(line):
            continue
        text = None
        for j in range(i + 1, min(i + 8, len(lines) - 1)):
            if lines[j].startswith('>>+'):
                text = lines[j + 1].split('|')[1].strip()
                break
            if not lines[j].startswith(' ' * 20):
                break
        texts.append(text)
    return texts


def first_command_block(rows):
    """The first command-wrapper row with its continuation lines and its decoded box."""
    lines = rows.splitlines()
    for i, line in enumerate(lines):
        if COMMAND_ROW.match(line):
            end = i + 1
            while end < len(lines) and not lines[end].startswith('  +-'):
                end += 1
            return '\n'.join(l.rstrip() for l in lines[i:end + 1]) + '\n'
    return ''


def first_command_rows(rows):
    """The rows from the first command wrapper to its status wrapper, with their payload lines."""
    lines = rows.splitlines()
    for i, line in enumerate(lines):
        if COMMAND_ROW.match(line):
            end = i + 1
            while end < len(lines) and ' 55 53 42 53 ' not in lines[end]:
                end += 1
            return '\n'.join(l.rstrip() for l in lines[i:end + 2]) + '\n'
    return ''


def stable_rows(p, what):
    """Copies the rows until two copies agree (the log may still be loading or re-decoding)."""
    previous = None
    end = time.monotonic() + 3 * pr.STEP_SECONDS  # a copy of every row takes a while
    while time.monotonic() < end:
        rows = copy_rows(p)
        if rows and rows == previous:
            return rows
        previous = rows
        time.sleep(0.5)
    raise Failure('the rows did not settle ' + what)


def rows_become(p, expected, name, what, output):
    """Copies the rows until they equal the expected ones (the view decodes the rows of the
    address anew after OK; rows it kept from before would never equal them)."""
    end = time.monotonic() + pr.STEP_SECONDS
    while True:
        rows = copy_rows(p)
        if rows == expected:
            return
        if time.monotonic() > end:
            break
        time.sleep(0.3)
    written = os.path.join(output, 'rows-%s.txt' % what.replace(' ', '-'))
    for path, text in ((written, rows), (written.replace('rows-', 'expected-rows-'), expected)):
        with open(path, 'w') as f:
            f.write(text)
    raise Failure('%s the rows are not %s (written to %s)' % (what, name, written))


def new_dialog(p, known, what):
    """A new dialog of the program: a new window larger than the view's small scroll buttons,
    which may show as a window of their own meanwhile."""
    def large(w):
        g = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', w, check=False) if '=' in line)
        return int(g.get('WIDTH', 0)) >= 100 and int(g.get('HEIGHT', 0)) >= 60

    return wait_for(what, lambda: [w for w in pr.windows(p.proc.pid) if w not in known and large(w)])[0]


def accept_file(p, chooser):
    """Return in the file dialog's location line, then its Open button (the last one in the
    bottom right corner) while it stays open: Return may only take the line's completion."""
    g = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', chooser))
    button = (str(int(g['X']) + int(g['WIDTH']) - 45), str(int(g['Y']) + int(g['HEIGHT']) - 25))
    p.keys('Return')
    end = time.monotonic() + pr.STEP_SECONDS
    while not wait_for_or_none(lambda: chooser not in pr.windows(p.proc.pid), 2.0):
        if time.monotonic() > end:
            raise Failure('the file dialog did not close')
        xdotool('mousemove', *button)
        xdotool('click', '1')


def redecoded_rows(p, previous, what):
    """The settled rows once their command rows show other texts than the given rows (the view
    decodes the rows of the address anew after OK)."""
    rows = previous
    end = time.monotonic() + pr.STEP_SECONDS
    while command_texts(rows) == command_texts(previous) and time.monotonic() < end:
        rows = stable_rows(p, what)
    return rows


def compare_golden(text, path, name, output):
    with open(os.path.join(output, os.path.basename(path)), 'w') as f:
        f.write(text)
    with open(path) as f:
        golden = f.read()
    if text != golden:
        raise Failure('%s differ from %s (written to %s)' % (name, path, os.path.join(output, os.path.basename(path))))


def expand_button(shot, button):
    """The screen position of the first expand button from the top in the strip of the info
    column."""
    strip = shot + '.strip.png'
    subprocess.run(['convert', shot, '-crop', '60x1000+820+0', '+repage', strip], check=True, timeout=20)
    r = subprocess.run(['compare', '-metric', 'AE', '-subimage-search', strip, button, 'null:'],
                       capture_output=True, text=True, timeout=60)
    m = re.search(r'@ (\d+),(\d+)', r.stderr)
    os.remove(strip)
    return (820 + int(m.group(1)) + 6, int(m.group(2)) + 6) if m else None


def list_item(dialog, list_id, index):
    """Window coordinates of an entry of one of the dialog's lists (rows 23 pixels high)."""
    x, y = {333: (16, 78), 334: (178, 78), 335: (250, 78), 336: (412, 78), 337: (480, 78)}[list_id]
    return x + 20, y + 12 + 23 * index


def address_box(dialog):
    """Window coordinates of the text of the address box."""
    return 140, 22


def dialog_button(dialog, which):
    """Window coordinates of a button of the class-setting dialog at its first size."""
    return {'ok': (248, 312), 'export': (460, 22), 'import': (546, 22)}[which]


SHOTS = '.'  # the screenshot folder, set by the run


def run_classes(folder, output, captures, fixtures):
    home = pr.fresh_home(output, 'program-classes')
    shots = os.path.join(output, 'screenshots')
    global SHOTS
    SHOTS = shots
    os.makedirs(shots, exist_ok=True)
    p = pr.Program(folder, home, [os.path.join(captures, 'hs-flash-drive.dt')])
    try:
        xdotool('windowmove', '--sync', p.main, '0', '0', check=False)
        if 'libstoragedec.so' not in pr.maps_of(p.proc.pid):
            raise Failure('the mass-storage analyser of the program folder was not loaded')

        # 1. The command-wrapper rows and a detail window.
        before = stable_rows(p, 'after opening the capture')
        texts = command_texts(before)
        with open(os.path.join(fixtures, 'storagedec', 'hs-flash-drive.txt')) as f:
            expected = [l.rstrip('\n').split(' ', 2)[2] for l in f if l.startswith('#')]
        if texts != expected:
            raise Failure('the command rows show %r, not the %d texts of the decoding test' % (texts[:6], len(expected)))
        compare_golden(first_command_block(before), os.path.join(fixtures, 'storagedec', 'hs-flash-drive-first-command.txt'),
                       'the first command row', output)
        at = None
        for _ in range(4):  # the buttons show in the active window
            activate(p.main)
            p.click(p.main, 400, 320)
            p.keys('Home')
            time.sleep(0.3)
            p.keys('End')
            rows_shot = settled(os.path.join(shots, 'classes-storage-rows.png'))
            at = expand_button(rows_shot, os.path.join(folder, 'res', '203.png'))
            if at:
                break
        if not at:
            raise Failure('no expand button in the info column (see %s)' % rows_shot)
        xdotool('mousemove', str(at[0]), str(at[1]))
        xdotool('click', '1')
        detail = wait_for('the detail window', lambda: pr.windows(p.proc.pid, '^Request details$'))[0]
        xdotool('windowsize', '--sync', detail, '560', '700', check=False)  # the whole tree
        settled(os.path.join(shots, 'classes-storage-details.png'))
        xdotool('windowmove', '--sync', detail, '640', '720', check=False)  # out of the rows' way

        # 2. The class-setting dialog.
        p.menu('v', 'l')
        dialog = p.dialog('Class Setting')
        xdotool('windowmove', '--sync', dialog, '0', '660', check=False)
        time.sleep(0.3)
        pr.screenshot('root', os.path.join(shots, 'classes-before.png'))
        activate(p.main)
        p.click(p.main, 120, 165)  # a row of the drive: its address is pre-selected
        time.sleep(0.8)
        activate(dialog)
        p.click(dialog, *list_item(dialog, 333, 0))  # None(00h): composite
        time.sleep(0.3)
        p.click(dialog, *list_item(dialog, 334, 0))  # Add...
        time.sleep(0.5)
        p.type('0')
        p.keys('Return')
        time.sleep(0.5)
        p.click(dialog, *list_item(dialog, 335, 7))  # Still image
        time.sleep(0.3)
        # Endpoints OUT 1 and IN 1 through the endpoint dialog, each with its type.
        for row, direction, type_row in ((0, (20, 62), 1), (1, (20, 36), 0)):
            p.click(dialog, *list_item(dialog, 336, row))  # Add...
            chooser = p.dialog('Endpoint')
            p.click(chooser, *direction)
            p.click(chooser, 140, 44)  # number 1
            time.sleep(0.2)
            p.click(chooser, 80, 246)  # OK
            wait_for('the endpoint dialog to close', lambda: not pr.windows(p.proc.pid, '^Endpoint$'))
            time.sleep(0.3)
            p.click(dialog, *list_item(dialog, 337, type_row))  # Bulk OUT, then Bulk IN
            time.sleep(0.3)
        pr.screenshot(dialog, os.path.join(shots, 'classes-dialog.png'))
        ok = dialog_button(dialog, 'ok')
        p.click(dialog, *ok)
        # The rows of address 26 are decoded anew.
        after = redecoded_rows(p, before, 'after OK')
        settled(os.path.join(shots, 'classes-after.png'))
        reassigned = command_texts(after)
        if reassigned == texts:
            raise Failure('OK changed no command row')
        if any(reassigned):
            raise Failure('command rows still decoded after the assignment: %r' % [t for t in reassigned if t][:4])
        compare_golden(first_command_rows(after), os.path.join(fixtures, 'devicemodel', 'hs-flash-drive-still-image-rows.txt'),
                       'the first command rows after the assignment', output)

        # The device's setting exported through the file dialog.
        exported = os.path.join(home, 'drive.ucs')
        activate(dialog)
        xdotool('mousemove', '--window', dialog, '300', '22')
        time.sleep(0.8)
        p.click(dialog, *dialog_button(dialog, 'export'))
        known = (p.main, dialog, detail)
        chooser = new_dialog(p, known, 'the file dialog')
        pr.screenshot('root', os.path.join(shots, 'classes-export-dialog.png'))
        title = ' '.join(xdotool('getwindowname', chooser, check=False))
        if title != 'Export Class Setting':
            raise Failure('the export file dialog is titled %r' % title)
        activate(chooser)
        time.sleep(1.0)
        p.keys('ctrl+a')
        p.type(exported)
        time.sleep(0.5)
        p.keys('Return')
        wait_for(exported, lambda: os.path.exists(exported) and os.path.getsize(exported) > 0)
        with open(exported, 'rb') as f:
            ucs = f.read()
        with open(os.path.join(fixtures, 'devicemodel', 'hs-flash-drive-still-image.ucs'), 'rb') as f:
            if ucs != f.read():
                shutil.copyfile(exported, os.path.join(output, 'hs-flash-drive-still-image.ucs'))
                raise Failure('the exported setting differs from its golden (written to %s)' % output)
        # The name typed again without its extension: the file it names is asked about, and No
        # (the default) keeps it and the file dialog.
        written = os.stat(exported).st_mtime_ns
        p.click(dialog, *dialog_button(dialog, 'export'))
        chooser = new_dialog(p, known, 'the file dialog')
        activate(chooser)
        time.sleep(1.0)
        p.keys('ctrl+a')
        p.type(exported[:-len('.ucs')])
        time.sleep(0.5)
        p.keys('Return')
        question = new_dialog(p, known + (chooser,), 'the question whether to replace the file')
        pr.screenshot('root', os.path.join(shots, 'classes-export-replace.png'))
        activate(question)
        p.keys('Return')
        wait_for('the question to close', lambda: question not in pr.windows(p.proc.pid))
        if chooser not in pr.windows(p.proc.pid) or os.stat(exported).st_mtime_ns != written:
            raise Failure('No to replacing the file did not keep the file and its dialog')
        activate(chooser)
        p.keys('Escape')
        wait_for('the file dialog to close', lambda: chooser not in pr.windows(p.proc.pid))

        # 3. The round trip: the address removed from the box and OK give its rows their first
        # decoding again; the address typed in anew, the file imported and OK give them the
        # assigned one.
        activate(dialog)
        p.click(dialog, *address_box(dialog))  # typing: the dialog keeps the keyboard
        time.sleep(0.3)
        p.keys('alt+Down')  # the drop-down, with the address shown selected
        time.sleep(0.5)
        pr.screenshot('root', os.path.join(shots, 'classes-remove-address.png'))
        p.keys('Delete')
        time.sleep(0.3)
        p.click(dialog, 300, 22)  # the dialog's own surface: the drop-down closes, the typing ends
        time.sleep(0.3)
        p.click(dialog, *ok)
        rows_become(p, before, 'the rows before the assignment', 'after removing the address', output)
        pr.screenshot('root', os.path.join(shots, 'classes-removed.png'))

        activate(dialog)
        p.click(dialog, *address_box(dialog))
        time.sleep(0.3)
        p.keys('ctrl+a')
        p.type('26')
        p.keys('Return')
        time.sleep(0.5)
        xdotool('mousemove', '--window', dialog, '300', '22')
        time.sleep(0.3)
        p.click(dialog, *dialog_button(dialog, 'import'))
        chooser = new_dialog(p, known, 'the file dialog')
        activate(chooser)
        p.keys('ctrl+l')  # the location line
        time.sleep(0.3)
        p.type(exported)
        time.sleep(0.3)
        pr.screenshot('root', os.path.join(shots, 'classes-import-dialog.png'))
        accept_file(p, chooser)
        if [w for w in pr.windows(p.proc.pid, '^Pelmor$') if w != p.main]:  # a message says why
            raise Failure('the import was refused (screen: %s)' %
                          pr.screenshot('root', os.path.join(shots, 'classes-import-refused.png')))
        p.click(dialog, *ok)
        rows_become(p, after, 'the rows after the assignment', 'after the import', output)
        pr.screenshot('root', os.path.join(shots, 'classes-imported.png'))

        # 4. A capture of a device enumerated through a hub: its device is offered in the address box.
        hub = 'split-enumeration-through-hub'
        known += (hub_addresses(p, dialog, known, os.path.join(fixtures, 'captures', hub + '.dt'), shots),)
        # A text file named as a capture, refused at its opening: after its message the dialog
        # shows the hub capture's setting again.
        known += refused_open(p, dialog, known, output, shots)

        # 5. File > Exit asks once per converted capture whether to save it, the flash drive's
        # first, each while its log is the active one (named in the main window's title, the
        # hub capture's active before); No to each ends the program.
        activate(p.main)
        p.menu('f', 'x')
        for name in ('hs-flash-drive', hub):
            question = new_dialog(p, known, 'the save question for ' + name)
            time.sleep(0.5)
            title = ' '.join(xdotool('getwindowname', p.main, check=False))
            pr.screenshot('root', os.path.join(shots, 'classes-exit-question-%s.png' % name))
            if name not in title:
                raise Failure('the question to save %s came while the main window showed %r' % (name, title))
            activate(question)
            p.keys('alt+n')
            known += (question,)
            wait_for('the question to close', lambda: question not in pr.windows(p.proc.pid))
        try:
            code = p.proc.wait(pr.STEP_SECONDS)
        except subprocess.TimeoutExpired:
            pr.screenshot('root', os.path.join(shots, 'classes-exit-hangs.png'))
            raise Failure('the program did not end after File > Exit and No')
        if code != 0:
            raise Failure('exit code %d' % code)
    finally:
        p.kill()


def address_text(p, dialog):
    """The text of the dialog's address box, copied through the clipboard."""
    activate(dialog)
    p.click(dialog, *address_box(dialog))
    time.sleep(0.2)
    p.keys('ctrl+a')
    p.keys('ctrl+c')
    time.sleep(0.3)
    return pr.read_clipboard()


def wait_for_address_14(read, what, failed_shot):
    """Waits until `read()` (the address box's text) gives 14; the failure names `what`, the last
    texts read and a screenshot."""
    seen = []

    def shown():
        seen.append(read())
        return seen[-1] == '14'

    try:
        wait_for('address 14 in ' + what, shown)
    except Failure:
        raise Failure('%s shows %r, not 14 (screen: %s)' %
                      (what, [t[:40] if t else t for t in seen[-3:]], pr.screenshot('root', failed_shot)))


def hub_addresses(p, dialog, known, capture, shots):
    """File > Open of a capture of a device enumerated (at address 14) through a hub: the
    class-setting dialog, still shown, takes the new log's setting and its address box offers the
    device's address, selected; the log stays open. Answers the file dialog's window."""
    activate(p.main)
    p.menu('f', 'o')
    chooser = new_dialog(p, known, 'the file dialog')
    activate(chooser)
    p.keys('ctrl+l')
    time.sleep(0.3)
    p.type(capture)
    time.sleep(0.3)
    accept_file(p, chooser)
    # The dialog shows the new log's setting once its view is active; the drop-down offers what
    # the log's scan found since.
    def listed():
        activate(dialog)
        p.click(dialog, *address_box(dialog))
        p.keys('alt+Down')
        time.sleep(0.5)
        p.click(dialog, 300, 22)  # the dialog's own surface: the drop-down closes
        time.sleep(0.3)
        return address_text(p, dialog)

    wait_for_address_14(listed, 'the address box of the hub capture',
                        os.path.join(shots, 'classes-hub-addresses-failed.png'))
    activate(dialog)
    p.click(dialog, *address_box(dialog))
    p.keys('alt+Down')
    time.sleep(0.5)
    pr.screenshot('root', os.path.join(shots, 'classes-hub-addresses.png'))
    p.click(dialog, 300, 22)
    return chooser


def refused_open(p, dialog, known, output, shots):
    """File > Open of a text file named "x.dt" while the dialog shows the hub capture's setting;
    OK on the message that the file is no log: the dialog's address box offers 14 again, not
    the empty setting of the refused log. Answers the windows that came up."""
    bad = os.path.join(output, 'x.dt')
    with open(bad, 'w') as f:
        f.write('this is no capture\n')
    activate(p.main)
    p.menu('f', 'o')
    chooser = new_dialog(p, known, 'the file dialog')
    activate(chooser)
    p.keys('ctrl+l')
    time.sleep(0.3)
    p.type(bad)
    time.sleep(0.3)
    accept_file(p, chooser)
    message = new_dialog(p, known + (chooser,), 'the message about x.dt')
    activate(message)
    p.keys('Return')
    wait_for('the message to close', lambda: message not in pr.windows(p.proc.pid))
    wait_for_address_14(lambda: address_text(p, dialog), 'after the refused x.dt the address box',
                        os.path.join(shots, 'classes-refused-open-failed.png'))
    return (chooser, message)


def run_parser_log(folder, output, captures):
    """A copy of the shipped description with a trace in the table of SET_ADDRESS requests,
    loaded with the parser-log switch: the row of the mouse's SET_ADDRESS request shows a dump."""
    home = pr.fresh_home(output, 'program-parser-log')
    description = pr.traced_description(folder, home)
    p = LoggingProgram(folder, home, ['-LOG', '-ZUZ-PATH', description,
                                      os.path.join(captures, 'ls-mouse-enumeration.dt')])
    try:
        xdotool('windowmove', '--sync', p.main, '0', '0', check=False)
        dump = pr.windows(p.proc.pid, '^Stack Trace : ')
        # The request's row is decoded when it is drawn: it is on the first page of the log.
        for _ in range(6):
            if dump:
                break
            activate(p.main)
            p.click(p.main, 400, 320)
            p.keys('Home')
            dump = wait_for_or_none(lambda: pr.windows(p.proc.pid, '^Stack Trace : '), 1.5)
        if not dump:
            names = [' '.join(xdotool('getwindowname', w, check=False)) for w in pr.windows(p.proc.pid)]
            raise Failure('no stack-dump window (windows: %s; screen: %s)' %
                          (names, pr.screenshot('root', os.path.join(SHOTS, 'parser-log-failed.png'))))
        settled(os.path.join(SHOTS, 'parser-log-stack-dump.png'))
    finally:
        p.kill()


def settled(path):
    """A screenshot once the screen stopped changing (at most about 5 s)."""
    previous = path + '.previous.png'
    pr.screenshot('root', previous)
    for _ in range(16):
        time.sleep(0.3)
        pr.screenshot('root', path)
        r = subprocess.run(['compare', '-metric', 'AE', path, previous, 'null:'], capture_output=True, text=True,
                           timeout=20)
        if r.stderr.strip() == '0':
            break
        shutil.copyfile(path, previous)
    os.remove(previous)
    return path


def wait_for_or_none(test, seconds):
    try:
        return wait_for('', test, seconds)
    except Failure:
        return None


def main(argv):
    if not pr.on_display(argv, 5, __doc__):
        return 2
    folder, output, captures, fixtures = argv[1:5]
    if not all(shutil.which(t) for t in ('xdotool', 'import', 'compare', 'convert', 'openbox')):
        print('skipped: xdotool, ImageMagick or openbox missing')
        return 77
    if not os.path.exists(os.path.join(captures, 'hs-flash-drive.dt')):
        print('FAILED: no capture hs-flash-drive.dt in ' + captures)
        return 1
    wm = pr.start_window_manager(output)
    try:
        run_classes(folder, output, captures, fixtures)
        run_parser_log(folder, output, captures)
    except Failure as e:
        try:
            e = '%s (screen: %s)' % (e, pr.screenshot('root', os.path.join(output, 'screenshots', 'program-classes-failed.png')))
        except Exception:
            pass
        print('FAILED:', e)
        return 1
    finally:
        pr.stop_window_manager(wm)
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
