#!/usr/bin/env python3
"""Captures from the software unit with the built program, the way a user does, on the display
(DISPLAY must be set, e.g. under xvfb-run): unitsim serves a shared capture on a private bus; the
program selects the unit at start-up; a click on the toolbar's start button captures, rows come
in while the view is watched, Shift+F5 stops, the log is saved as a ".plg" through the toolkit's
file dialog, and the saved log, opened again, shows the same first page and counts. Between the
two, a capture started with F5 loses its unit (unitsim's "unplug"): one message, the rows stay;
plugged in again, the unit captures once more until the start button's menu stops it, and
Ctrl+Home then shows the first row; the unit gone
for good (its process ends), F5 shows one message. A capture of generated traffic, which
reports VBUS at once, stops with its first row at the top. Screenshots of
the idle, capturing and reopened windows are kept in OUTPUT_FOLDER/screenshots. Every wait is
bounded.

usage: capture_run.py PROGRAM_FOLDER OUTPUT_FOLDER CAPTURE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_run import STEP_SECONDS, Failure, Program, fresh_home, screenshot, wait_for, window_area, windows, xdotool  # noqa: E402,I001

# The start/stop button of the toolbar, in the main window's coordinates: the 13th button after
# four separators (the toolkit's layout of the icon theme's toolbar pictures on this display).
START_BUTTON = (521, 46)
# The arrow beside it: its menu has Start, Stop and the capture modes.
CAPTURE_ARROW = (558, 47)
# The log view and the status bar: everything below the document tabs.
VIEW_TOP = 140
# Below the log view's column header, and the status bar's height with a few pixels of room.
ROWS_TOP = 160
STATUS_HEIGHT = 24
SIDE_BARS = 24
ROW_HEIGHT = 16
# Where the VBUS bar shows its texts (the document tabs lie there when it is hidden).
VBUS_ROW = (76, 91)
VBUS_COLUMNS = (150, 400)
# After a capture the program still indexes and draws what came in last (tens of thousands of
# packets), and writes them when saving: on a loaded machine that takes far longer than a step.
DRAIN_SECONDS = 6 * STEP_SECONDS


class UnitModel:
    """unitsim on a bus folder of its own (0700), streaming the capture (generated traffic when
    there is none), with its further options (as --serial); it ends when its input is closed."""

    def __init__(self, folder, capture, rate, options=()):
        self.bus = tempfile.mkdtemp(prefix='pelmor-bus-')  # mode 0700
        self.log = open(os.path.join(self.bus + '.log'), 'wb')
        source = ['--dt', capture] if capture else ['--generate', '400000']
        self.proc = subprocess.Popen([os.path.join(folder, 'unitsim'), self.bus, *source, '--loop',
                                      '--rate', str(rate), *options], stdin=subprocess.PIPE, stdout=self.log,
                                     stderr=self.log)
        wait_for('the unit on the bus', lambda: os.path.exists(os.path.join(self.bus, 'dev-1')))

    def command(self, text):
        self.proc.stdin.write((text + '\n').encode())
        self.proc.stdin.flush()

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(STEP_SECONDS)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.bus, ignore_errors=True)
        os.unlink(self.bus + '.log')


def grab(window, path, top=0):
    """The window (from `top` down) as a picture: a PNG to keep, or raw 8-bit pixels (".ppm"),
    which are taken and compared at a fraction of the cost, for the pictures only looked at. The
    screen is read as a whole and cut, like `screenshot` does."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    width, height, x, y = window_area(window)
    area = '%dx%d+%d+%d' % (width, height - top, x, y + top)
    subprocess.run(['import', '-window', 'root', '-crop', area, '+repage', '-depth', '8', path], check=True,
                   timeout=STEP_SECONDS, capture_output=True)
    return path


def pixels(path):
    """The picture's width, height and RGB bytes."""
    if path.endswith('.ppm'):
        with open(path, 'rb') as f:
            data = f.read()
        header = re.match(rb'P6\s+(\d+)\s+(\d+)\s+255\s', data)
        if not header:
            raise Failure('%s is not an 8-bit raw picture' % path)
        return int(header.group(1)), int(header.group(2)), data[header.end():]
    size = subprocess.run(['identify', '-format', '%w %h', path], capture_output=True, text=True, check=True,
                          timeout=STEP_SECONDS).stdout.split()
    data = subprocess.run(['convert', path, '-depth', '8', 'rgb:-'], capture_output=True, check=True,
                          timeout=STEP_SECONDS).stdout
    return int(size[0]), int(size[1]), data


def differ(a, b):
    """True when the two pictures differ in any pixel (or in size)."""
    return pixels(a) != pixels(b)


def pixel_rows(path):
    """The picture's rows of pixels (RGB bytes each)."""
    width, height, data = pixels(path)
    return [data[i * 3 * width:(i + 1) * 3 * width] for i in range(height)]


def page_and_counts(window, path):
    """The log's rows (below the column header, above the status bar) and the status bar's right
    part with the counts pane, as lists of pixel rows."""
    rows = pixel_rows(grab(window, path))
    width = len(rows[0]) // 3
    # The side bar on the left and the scroll bar on the right show the scroll position: only
    # the columns between them are compared.
    # A row cut by the view's bottom edge is left out: a view scrolled by a part of a row draws
    # it, another leaves that strip blank.
    body = [r[3 * SIDE_BARS:3 * (width - SIDE_BARS)] for r in rows[ROWS_TOP:len(rows) - STATUS_HEIGHT - ROW_HEIGHT]]
    counts = [r[3 * (width - 500):] for r in rows[len(rows) - STATUS_HEIGHT + 4:]]
    return body, counts


def vbus_bar_shown(window, work):
    """The VBUS bar's texts lie in the row between the toolbar and the document tabs."""
    rows = pixel_rows(grab(window, os.path.join(work, 'vbus-bar.ppm')))
    for row in rows[VBUS_ROW[0]:VBUS_ROW[1]]:
        for x in range(VBUS_COLUMNS[0], VBUS_COLUMNS[1]):
            if max(row[3 * x:3 * x + 3]) < 100:
                return True
    return False


def wait_start_over(p):
    """The start is over: the splash screen (a window without a name), which a slow start still
    shows over the main window, has closed. A message or dialog that a key brings up before would
    lie hidden under it."""
    wait_for('the splash screen to close', lambda: windows(p.proc.pid) == [p.main])


def wait_unit_selected(p, work):
    """The start has selected the unit (the VBUS bar shows) and is over."""
    wait_for('the VBUS bar of the selected unit', lambda: vbus_bar_shown(p.main, work))
    wait_start_over(p)


def differing_pixels(x, y):
    return sum(x[i:i + 3] != y[i:i + 3] for i in range(0, min(len(x), len(y)), 3))


def row_shift(a, b, most=60, stray=12):
    """The vertical shift (pixels) that lays the rows of page a onto those of page b, when the two
    show the same rows; None when no shift up to `most` does. A few stray pixels may differ: the
    small marks in the frame rows are placed to the pixel from the scroll position."""
    for shift in sorted(range(-most, most + 1), key=abs):
        pairs = [(a[i], b[i + shift]) for i in range(len(a)) if 0 <= i + shift < len(b)]
        if len(pairs) < len(a) - most:
            continue
        unequal = [(x, y) for x, y in pairs if x != y]
        if len(unequal) <= stray and sum(differing_pixels(x, y) for x, y in unequal) <= stray:
            return shift
    return None


def others(p):
    """The program's named windows besides the main window (message boxes, dialogs)."""
    return [w for w in p.named_windows() if w != p.main] or None


def window_name(window):
    return ' '.join(xdotool('getwindowname', window, check=False))


def watch_rows(p, work, before=None):
    """Rows come in: the view changes, and changes again a moment later (on a busy machine the
    program may index for half a minute before it draws the next rows)."""
    first = wait_for('rows in the view', lambda: (lambda s: s if before is None or differ(s, before) else None)(
        grab(p.main, os.path.join(work, 'rows-1.ppm'), VIEW_TOP)), DRAIN_SECONDS)
    wait_for('more rows', lambda: differ(grab(p.main, os.path.join(work, 'rows-2.ppm'), VIEW_TOP), first),
             DRAIN_SECONDS)


def wait_same_first_page(p, work, first_page):
    """A reopened log shows first_page (page_and_counts) again, rows a few pixels apart at most;
    the shift in pixels. A key that comes while the log is still loading is lost: Home goes with
    every look."""
    def same_page():
        p.keys('ctrl+Home')
        page, counts = page_and_counts(p.main, os.path.join(work, 'reopened.ppm'))
        shift = row_shift(first_page[0], page)
        return (shift,) if counts == first_page[1] and shift is not None else None
    return wait_for('the same first page and counts in the reopened log', same_page, DRAIN_SECONDS)[0]


def wait_still(p, work, what):
    """The view stays the same for a second (a capture has stopped, a scroll has been drawn)."""
    def still():
        a = grab(p.main, os.path.join(work, 'still-a.ppm'), VIEW_TOP)
        time.sleep(1.0)
        return not differ(a, grab(p.main, os.path.join(work, 'still-b.ppm'), VIEW_TOP))
    wait_for(what + ' (the view unchanged for a second)', still, DRAIN_SECONDS)


def start_by_key(p, work, before, what):
    """F5 until the view differs from `before`: a key pressed while the program is busy (a menu
    closing, a log being closed) may be lost."""
    def capturing():
        p.focus(p.main)
        p.keys('F5')
        try:
            wait_for('rows of the capture started by F5', lambda: differ(
                grab(p.main, os.path.join(work, 'rows-1.ppm'), VIEW_TOP), before), STEP_SECONDS / 2)
        except Failure:
            return False
        # A message box over the view changes it too.
        message = [w for w in others(p) or [] if '_DIALOG' in subprocess.run(
            ['xprop', '-id', w, '_NET_WM_WINDOW_TYPE'], capture_output=True, text=True, timeout=STEP_SECONDS).stdout]
        if message:
            raise Failure('%s: a window "%s" came up instead of rows (screen: %s)' % (
                what, window_name(message[0]), screenshot('root', os.path.join(work, 'message-instead-of-rows.png'))))
        return True
    wait_for(what, capturing, 3 * STEP_SECONDS)


def run(folder, output, capture):
    folder = os.path.abspath(folder)
    output = os.path.abspath(output)
    shots = os.path.join(output, 'screenshots')
    work = os.path.join(output, 'capture-run-work')
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    home = fresh_home(output, 'program-capture')
    log = os.path.join(home, 'captured.plg')
    unit = UnitModel(folder, capture, 300000)
    try:
        p = Program(folder, home, ['-NO-DESC-PARSER'], {'PELMOR_EMULATED_BUS': unit.bus})
        try:
            # The unit was selected at start-up: the VBUS monitor command, enabled only for a
            # selected unit that reads VBUS, hides the VBUS bar and shows it again.
            # The unit is selected once the plug-in reports it, shortly after start-up: the VBUS
            # bar comes up. The VBUS monitor command, enabled only for a selected unit that reads
            # VBUS, hides it and shows it again.
            wait_unit_selected(p, work)
            p.focus(p.main)
            grab(p.main, os.path.join(shots, 'capture-idle.png'))
            p.menu('v', 'v')
            wait_for('the VBUS bar to hide', lambda: not vbus_bar_shown(p.main, work))
            p.menu('v', 'v')
            wait_for('the VBUS bar to come back', lambda: vbus_bar_shown(p.main, work))

            # Start by the toolbar's button; rows come in while the view is watched.
            empty = grab(p.main, os.path.join(work, 'empty.ppm'), VIEW_TOP)
            p.click(p.main, *START_BUTTON)
            watch_rows(p, work, empty)
            grab(p.main, os.path.join(shots, 'capture-capturing.png'))

            # Stop by the accelerator; the log is marked changed.
            p.focus(p.main)
            p.keys('shift+F5')
            wait_still(p, work, 'the capture to stop')
            # The log is marked changed: File > Exit asks whether to save it; Escape cancels.
            p.menu('f', 'x')
            question = wait_for('the question to save the changed log',
                                lambda: [w for w in p.named_windows() if w != p.main] or None)[0]
            asked = window_name(question)
            p.focus(question)
            p.keys('Escape')
            wait_for('the question to close', lambda: question not in windows(p.proc.pid))
            if p.proc.poll() is not None:
                raise Failure('the program ended although the save question was cancelled')

            # Save As through the file dialog, then the first page. It is taken once the log is
            # saved: on a busy machine the view goes on indexing and redrawing rows for a while
            # after the capture, in pauses longer than the second the view is watched for.
            p.menu('f', 'a')
            p.enter_file_name(p.dialog('Save As'), log)
            wait_for('the saved log', lambda: os.path.exists(log) and not windows(p.proc.pid, '^Saving$'),
                     DRAIN_SECONDS)
            # The rows take the keyboard focus back a moment after the save's progress window
            # has gone: a key pressed before is lost, so Ctrl+Home goes again once the view is
            # still.
            for _ in range(2):
                p.focus(p.main)
                p.keys('ctrl+Home')
                wait_still(p, work, 'the first page')
            first_page = page_and_counts(p.main, os.path.join(shots, 'capture-first-page.png'))

            # The saved log is closed; a second capture by F5 goes into a new log. A busy program
            # closes the log a while after the menu has gone: F5 is pressed once the view shows
            # no log, and again while no rows come in (a key pressed as the menu closes is lost).
            p.menu('f', 'c')
            wait_for('the File menu to close', lambda: not p.menu_open())
            wait_still(p, work, 'the saved log to close')
            closed = grab(p.main, os.path.join(work, 'closed.ppm'), VIEW_TOP)
            start_by_key(p, work, closed, 'a capture started by F5 after the log was closed')
            watch_rows(p, work, closed)
            # The unit is unplugged meanwhile: one message, and the rows stay.
            unit.command('unplug')
            message = wait_for('the message about the unplugged unit', lambda: others(p))[0]
            p.focus(message)
            p.keys('Return')
            wait_for('the message to close', lambda: message not in windows(p.proc.pid))
            time.sleep(1.5)
            if others(p):
                raise Failure('more than one message after the unplug: %s' % window_name(others(p)[0]))
            if not differ(grab(p.main, os.path.join(shots, 'capture-after-unplug.png'), VIEW_TOP), empty):
                raise Failure('the captured rows are gone after the unplug')
            # Plugged in again, the unit captures once more (F5) until the start button's menu stops it.
            unit.command('replug')
            started = False
            end = time.monotonic() + STEP_SECONDS
            while not started and time.monotonic() < end:
                before = grab(p.main, os.path.join(work, 'replug-before.ppm'), VIEW_TOP)
                p.focus(p.main)
                p.keys('F5')
                time.sleep(1.0)
                box = others(p)
                if box:  # not reported back yet: no unit to capture from
                    p.focus(box[0])
                    p.keys('Return')
                    continue
                started = differ(grab(p.main, os.path.join(work, 'replug-after.ppm'), VIEW_TOP), before)
            if not started:
                raise Failure('the replugged unit does not capture')
            watch_rows(p, work)
            # Stopped from the start button's menu, the view shows the end; Ctrl+Home, with no
            # click into the rows first, brings the log's first row to the top.
            p.click(p.main, *CAPTURE_ARROW)
            wait_for('the capture menu', p.menu_open)
            p.keys('t')
            wait_still(p, work, 'the capture to stop')
            if others(p):
                raise Failure('a message came up: %s' % window_name(others(p)[0]))
            at_end = grab(p.main, os.path.join(work, 'stopped-at-end.ppm'), VIEW_TOP)
            p.keys('ctrl+Home')
            wait_still(p, work, 'the first page after Ctrl+Home')
            if not differ(grab(p.main, os.path.join(shots, 'capture-ctrl-home.png'), VIEW_TOP), at_end):
                raise Failure('Ctrl+Home after a capture stopped from the start button\'s menu left the view as it was')
            check_no_rows_above(p, work, shots, 'Ctrl+Home after a capture stopped from the start button\'s menu')
            # The unit goes while its place on the bus stays (its power is cut): F5 says so in one
            # message, with no other window of the program up.
            unit.proc.kill()
            unit.proc.wait()
            p.focus(p.main)
            p.keys('F5')
            message = wait_for('the message that the unit is gone', lambda: others(p))[0]
            time.sleep(0.5)
            screenshot('root', os.path.join(shots, 'capture-unit-gone.png'))
            besides = [w for w in windows(p.proc.pid) if w not in (p.main, message)]
            if len(others(p)) != 1 or besides:
                raise Failure('the unit-gone message came up with %d more windows' % (len(besides) + len(others(p)) - 1))
            p.focus(message)
            p.keys('Return')
            wait_for('the message to close', lambda: message not in windows(p.proc.pid))
            # The second log is not kept: the program ends without asking.
            p.proc.kill()
            p.proc.wait()
        except Failure as e:
            raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'capture-run-failed.png'))))
        finally:
            p.kill()

        # The saved log opened again shows the same first page and counts.
        p = Program(folder, home, ['-NO-DESC-PARSER', log], {'PELMOR_EMULATED_BUS': unit.bus})
        try:
            p.focus(p.main)
            shift = wait_same_first_page(p, work, first_page)
            grab(p.main, os.path.join(shots, 'capture-reopened.png'))
            code = p.quit()
            if code != 0:
                raise Failure('exit code %d after reopening' % code)
        except Failure as e:
            raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'capture-run-failed.png'))))
        finally:
            p.kill()
        print('save question: %r; the reopened first page lies %d pixels from the captured one' % (asked, shift))
    finally:
        unit.close()
    check_first_rows(folder, output)


def check_no_rows_above(p, work, shots, what):
    """The view's top row is the log's first: a wheel up over the rows changes nothing. The
    pointer rests on the status bar while the view is taken, so that no row's tip is in it."""
    width, height = window_area(p.main)[:2]
    xdotool('mousemove', '--window', p.main, '10', str(height - STATUS_HEIGHT // 2))
    wait_still(p, work, what)
    top = grab(p.main, os.path.join(work, 'top.ppm'), VIEW_TOP)
    xdotool('mousemove', '--window', p.main, str(width // 2), str(ROWS_TOP + 100))
    xdotool('click', '--repeat', '3', '4')
    xdotool('mousemove', '--window', p.main, '10', str(height - STATUS_HEIGHT // 2))
    wait_still(p, work, what + ' after a wheel up')
    if differ(grab(p.main, os.path.join(work, 'wheel-up.ppm'), VIEW_TOP), top):
        raise Failure('%s: a wheel up shows rows above the top row (screen: %s)' % (
            what, screenshot('root', os.path.join(shots, 'capture-rows-above.png'))))


def check_first_rows(folder, output):
    """Generated traffic reports VBUS at once: F5 and Shift+F5 leave the capture's first row at the
    top of the view (a wheel up over the rows changes nothing)."""
    shots = os.path.join(output, 'screenshots')
    work = os.path.join(output, 'capture-run-work')
    home = fresh_home(output, 'program-first-rows')
    unit = UnitModel(folder, None, 4000000)
    try:
        p = Program(folder, home, ['-NO-DESC-PARSER'], {'PELMOR_EMULATED_BUS': unit.bus})
        try:
            wait_unit_selected(p, work)
            empty = grab(p.main, os.path.join(work, 'first-rows-empty.ppm'), VIEW_TOP)
            start_by_key(p, work, empty, 'a capture of generated traffic started by F5')
            p.focus(p.main)
            p.keys('shift+F5')
            wait_still(p, work, 'the capture to stop')
            grab(p.main, os.path.join(shots, 'capture-first-rows.png'))
            check_no_rows_above(p, work, shots, 'the stopped capture of generated traffic')
        except Failure as e:
            raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'capture-run-failed.png'))))
        finally:
            p.kill()
    finally:
        unit.close()


def screen_too_small():
    size = xdotool('getdisplaygeometry', check=False)
    return len(size) != 2 or int(size[0]) < 1024 or int(size[1]) < 768


class Skipped(Exception):
    """The machine cannot do the run (a right or a tool is missing)."""


def unit_run_main(argv, doc, argc, run):
    """The main of a run with the software unit: argv holds PROGRAM_FOLDER OUTPUT_FOLDER, then
    the run's own arguments, the capture last (argc in all); run(folder, output, *rest) raises
    Failure, or Skipped."""
    # The main window (1000 x 700) must fit the screen: a display without one, or a smaller one,
    # is replaced by a virtual display of our own.
    if (not os.environ.get('DISPLAY') or screen_too_small()) and shutil.which('xvfb-run') and \
            not os.environ.get('PELMOR_CAPTURE_RUN_XVFB'):
        os.environ['PELMOR_CAPTURE_RUN_XVFB'] = '1'
        os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24 -noreset', sys.executable, *argv])
    if len(argv) < argc or not os.environ.get('DISPLAY'):
        print(doc)
        return 2
    folder, output, *rest = [os.path.abspath(a) if i < 2 else a for i, a in enumerate(argv[1:argc])]
    if not os.path.exists(rest[-1]):
        print('FAILED: no capture at ' + rest[-1])
        return 1
    for part in ('unitsim', 'libqvcapture.so'):
        if not os.path.exists(os.path.join(folder, part)):
            print('skipped: %s is not built' % part)
            return 0
    try:
        run(folder, output, *rest)
    except Failure as e:
        print('FAILED:', e)
        return 1
    except Skipped as e:
        print('skipped:', e)
        return 0
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(unit_run_main(sys.argv, __doc__, 4, run))
