#!/usr/bin/env python3
"""Runs the built program on the display (under xvfb-run) with a VBUS log: opens the fixture
".vbl" in its split frame (graph above, list below), shows the graph's tip, scrolls the list to
the end, gives it a comment (VBUS > Comment), exports it as CSV and saves it under a new name, each
time over a file of that name (asked before it is replaced), reopens the saved file and
checks that header and samples are unchanged and that the toolbar's comment button shows the
comment kept. Then, under a window manager and with the software unit
(when built), with "Record into: the active log": a VBUS capture, stopped, and a second VBUS
capture, which must ask before it adds to the unsaved log (No: a new log takes it). Nothing may
come on stderr. Screenshots go to the output folder.

Mode "add" (with the software unit only): View > VBUS Monitor carries its check mark exactly
while the VBUS bar shows; a VBUS capture at 100 ms with a time limit of 2 s, a second one with
Yes to the question, which no notice covers: the log's CSV holds both, the times going on; then
the sampling period is set to 1 ms in the capture settings and a third capture says that it goes
into a new log, whose CSV holds only its own samples; at last a capture whose unit is unplugged
leaves the VBUS bar without a reading.

usage: vbus_program_run.py PROGRAM_FOLDER OUTPUT_FOLDER [add]
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'shell'))
from program_run import (Failure, Program, read_clipboard, screenshot, start_window_manager,  # noqa: E402
                         stop_window_manager, wait_for, windows, xdotool)
import capture_run  # noqa: E402
from capture_run import CAPTURE_ARROW, VBUS_COLUMNS, VBUS_ROW, grab, pixel_rows  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Places in the VBUS frame, from the main window's top-left corner (the child frame maximised).
GRAPH_Y = 170           # a row of the graph's plot area
PLOT_LEFT = 362         # the plot area's left edge
PLOT_TOP = 104          # the plot area's top edge (the tool bar ends above it)
ZOOM_PLUS = (131, 205)  # the time span's + and - buttons
ZOOM_MINUS = (96, 205)
RANGE_CHOICE = (130, 242)
POWER_CHECK = (15, 174)
# The toolbar's capture settings button, right of the Start/Stop button.
SETTINGS_BUTTON = (586, 47)
# The toolbar's comment button, the fifth button.
COMMENT_BUTTON = (183, 47)
# The tab of the second document (the first VBUS log), from the main window's top-left corner.
OLD_LOG_TAB = (169, 103)
# The file chooser keeps its settings through dconf, which needs a session bus this machine
# lacks.
QUIET = {'GSETTINGS_BACKEND': 'memory'}


def no_stderr(program, what):
    lines = [line for line in open(program.errors, errors='replace').read().splitlines() if line.strip()]
    if lines:
        raise Failure('%s: %d lines on stderr, the first: %s' % (what, len(lines), lines[0]))


def main():
    folder, out = sys.argv[1], sys.argv[2]
    if sys.argv[3:] == ['add']:
        if not os.path.exists(os.path.join(folder, 'unitsim')):
            print('the software unit is not built')
            sys.exit(77)
        check_add(folder, out)
        print('ok')
        return
    home = os.path.join(out, 'home')
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    source = os.path.join(home, 'sample.vbl')
    shutil.copyfile(os.path.join(HERE, 'data', 'sample.vbl'), source)
    program = Program(folder, home, [source], QUIET)
    time.sleep(1.5)
    screenshot('root', os.path.join(out, 'vbus-opened.png'))
    # The graph above, the list below: the mouse over the graph shows the tip beside the cursor
    # line, above the plot (at the plot's left and right ends), the panel zooms out, turns the
    # current and power axes upside down and hides the power trace; then the wheel over the list
    # scrolls it to its end.
    g = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', program.main))
    x0, y0, w, h = int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])

    def hover(x, name):
        xdotool('mousemove', str(x0 + x + 140), str(y0 + GRAPH_Y))  # into the plot first
        time.sleep(0.3)
        xdotool('mousemove', str(x0 + x), str(y0 + GRAPH_Y))
        time.sleep(0.5)
        screenshot('root', os.path.join(out, name))
        # The tip: beside the cursor line, above the plot area's top or below its bottom (never
        # over the rows the pointer reads), and inside the screen.
        tips = []
        for window in windows(program.proc.pid):
            t = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', window))
            if int(t['HEIGHT']) < 120 and int(t['WIDTH']) < 300:
                tips.append((int(t['X']), int(t['Y']), int(t['WIDTH']), int(t['HEIGHT'])))
        if len(tips) != 1:
            raise Failure('%s: %d tip windows' % (name, len(tips)))
        tx, ty, tw, th = tips[0]
        sw, sh = (int(v) for v in xdotool('getdisplaygeometry'))
        # The line stands at the column of the sample nearest to the pointer: one edge of the tip
        # is on it, inside the plot's columns.
        beside = x0 + PLOT_LEFT <= tx <= x0 + w or x0 + PLOT_LEFT <= tx + tw <= x0 + w
        # (PLOT_TOP is where the plot begins give or take the few pixels the frame's layout moves it.)
        if not (ty + th <= y0 + PLOT_TOP + 8 or ty > y0 + GRAPH_Y) or not beside \
                or tx < 0 or ty < 0 or tx + tw > sw or ty + th > sh:
            raise Failure('%s: the tip at %d,%d (%dx%d) is not beside the line above or below the plot'
                          % (name, tx - x0, ty - y0, tw, th))

    def click(x, y):
        xdotool('mousemove', str(x0 + x), str(y0 + y))
        xdotool('click', '1')
        time.sleep(0.3)

    hover(PLOT_LEFT + 1, 'vbus-graph-tip-left.png')
    hover(w - 145, 'vbus-graph-tip-right.png')
    for _ in range(11):
        click(*ZOOM_PLUS)
    time.sleep(0.5)
    screenshot('root', os.path.join(out, 'vbus-graph-zoom11.png'))
    for _ in range(11):
        click(*ZOOM_MINUS)
    click(*RANGE_CHOICE)
    time.sleep(0.5)
    for _ in range(3):
        program.keys('Down')
    program.keys('Return')
    time.sleep(0.3)
    click(*POWER_CHECK)
    time.sleep(0.5)
    screenshot('root', os.path.join(out, 'vbus-graph-row3-no-power.png'))
    xdotool('mousemove', str(x0 + w // 2), str(y0 + h * 3 // 4))
    for _ in range(120):
        xdotool('click', '5')
    time.sleep(0.5)
    screenshot('root', os.path.join(out, 'vbus-end.png'))
    # VBUS > Comment: the comment typed over the fixture's goes into the title after the log's name
    # and into the saved file.
    program.menu('v', 'c')
    comment = wait_for('the comment dialog', lambda: windows(program.proc.pid, '^Comment$'))[0]
    program.focus(comment)
    program.keys('ctrl+a')
    program.type('supply at 5 V')
    program.click_ok(comment)
    wait_for('the comment in the title', lambda: xdotool('getwindowname', program.main, check=False) ==
             ['Pelmor', '-', 'sample.vbl', ':', '(supply', 'at', '5', 'V)'])
    screenshot('root', os.path.join(out, 'vbus-commented.png'))
    # A name typed without an extension gets the extension of the file written (".csv" for VBUS >
    # Export CSV, the VBUS log's for File > Save As); a file of that name is replaced only after the
    # question: No keeps it and leaves the file dialog open, Yes replaces it.
    def replace_question():
        return windows(program.proc.pid, '^Pelmor$')

    def enter_until_asked(path):
        # The file dialog takes Enter only once it has read the folder of the name typed (an Enter
        # before that is dropped): Enter again until the question shows. The wait before Enter is
        # sent again is long: on a busy machine the question comes seconds after the Enter, and an
        # Enter meeting it would answer it. The question gets the keyboard focus before it is
        # answered.
        for _ in range(5):
            program.keys('Return')
            with contextlib.suppress(Failure):
                question = wait_for('the question before %s is replaced' % os.path.basename(path),
                                    replace_question, capture_run.STEP_SECONDS / 2)[0]
                program.focus(question)
                return question
        raise Failure('no question before %s was replaced' % os.path.basename(path))

    def write_over(path, menu_key, item_key, title):
        with open(path, 'wb') as f:
            f.write(b'kept')
        program.menu(menu_key, item_key)
        # Found by its title: while the file dialog comes up, a named window of the program may
        # show for a moment and go.
        dialog = program.dialog(title)
        time.sleep(0.5)
        program.keys('ctrl+a')
        program.type(os.path.splitext(path)[0])
        enter_until_asked(path)
        program.keys('Escape')
        wait_for('the question to close', lambda: not replace_question())
        if open(path, 'rb').read() != b'kept':
            raise Failure('No to the question did not keep %s' % os.path.basename(path))
        if dialog not in windows(program.proc.pid):
            raise Failure('No to the question did not keep the file dialog of %s' % os.path.basename(path))
        enter_until_asked(path)
        program.keys('alt+y')

    rows = os.path.join(home, 'rows.csv')
    write_over(rows, 'v', 'e', 'Export as CSV')
    golden = open(os.path.join(HERE, 'data', 'sample.csv'), 'rb').read()
    wait_for('the CSV rows', lambda: open(rows, 'rb').read() == golden)
    saved = os.path.join(home, 'saved.vbl')
    write_over(saved, 'f', 'a', 'Save As')
    wait_for('the saved file', lambda: os.path.exists(saved) and os.path.getsize(saved) > 0x8000)
    if os.path.exists(os.path.splitext(saved)[0]):
        raise Failure('Save As wrote the name typed without the VBUS log extension')
    time.sleep(0.5)
    screenshot('root', os.path.join(out, 'vbus-saved.png'))
    program.quit()
    no_stderr(program, 'the VBUS log opened, zoomed, scrolled and saved')
    a, b = open(source, 'rb').read(), open(saved, 'rb').read()
    if a[0x8000:] != b[0x8000:]:
        raise Failure('the saved samples differ')
    if records(b).get(b'COM') != b'supply at 5 V\0':
        raise Failure('the saved file keeps the comment as %r' % records(b).get(b'COM'))
    again = Program(folder, home, [saved], QUIET)
    time.sleep(1.5)
    screenshot('root', os.path.join(out, 'vbus-reopened.png'))
    # The toolbar's comment button opens the comment kept, all of it selected.
    xdotool('mousemove', '--window', again.main, *map(str, COMMENT_BUTTON))
    xdotool('click', '1')
    comment = wait_for('the comment dialog from the toolbar', lambda: windows(again.proc.pid, '^Comment$'))[0]
    again.focus(comment)
    again.keys('ctrl+a', 'ctrl+c')
    kept = wait_for('the comment on the clipboard', lambda: read_clipboard() or None, 5)
    screenshot('root', os.path.join(out, 'vbus-reopened-comment.png'))
    again.keys('Escape')
    wait_for('the comment dialog to close', lambda: not windows(again.proc.pid, '^Comment$'))
    if kept != 'supply at 5 V':
        raise Failure('the reopened VBUS log shows the comment %r' % kept)
    again.quit()
    no_stderr(again, 'the saved VBUS log reopened')
    if os.path.exists(os.path.join(folder, 'unitsim')):
        check_second_capture(folder, out)
    print('ok')


@contextlib.contextmanager
def program_with_unit(folder, out, name, log_op):
    """The program on a fresh home whose settings hold the log operation's elements `log_op`, under
    a window manager, with the software unit generating traffic; yields (program, unit, home)."""
    home = os.path.join(out, name + '-home')
    shutil.rmtree(home, ignore_errors=True)
    settings = os.path.join(home, 'data', 'Tarvo', 'Pelmor', 'LogSettings.qrx')
    os.makedirs(os.path.dirname(settings))
    with open(settings, 'w') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<USB-Fluxmire><LogOpSetting>%s'
                '</LogOpSetting></USB-Fluxmire>\n' % log_op)
    wm = start_window_manager(out)
    bus = tempfile.mkdtemp(prefix='pelmor-bus-')
    unit = subprocess.Popen([os.path.join(folder, 'unitsim'), bus, '--generate', '2000', '--loop'],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        wait_for('the unit on the bus', lambda: os.path.exists(os.path.join(bus, 'dev-1')))
        program = Program(folder, home, ['-NO-DESC-PARSER'], dict(QUIET, PELMOR_EMULATED_BUS=bus))
        capture_run.wait_unit_selected(program, out)
        yield program, unit, home
    finally:
        if program:
            program.kill()
        unit.stdin.close()
        unit.wait(10)
        shutil.rmtree(bus, ignore_errors=True)
        stop_window_manager(wm)


def capture_menu(program, key):
    """A command of the start button's drop-down menu."""
    xdotool('mousemove', '--window', program.main, str(CAPTURE_ARROW[0]), str(CAPTURE_ARROW[1]))
    xdotool('click', '1')
    wait_for('the capture menu', program.menu_open)
    program.keys(key)


def check_second_capture(folder, out):
    with program_with_unit(folder, out, 'capture', '<RecordingTarget>0</RecordingTarget>') as (program, _, _):
        capture_menu(program, 'v')  # VBUS Capture: a new VBUS log takes it
        time.sleep(3)
        capture_menu(program, 't')  # Stop
        time.sleep(1.5)
        screenshot('root', os.path.join(out, 'vbus-first-capture.png'))
        if dialogs(program):
            raise Failure('a window came up besides the main window after the first VBUS capture')
        capture_menu(program, 'v')  # again, into the active log, which holds unsaved samples
        question = wait_for('the question before adding to the unsaved VBUS log', lambda: dialogs(program))[0]
        time.sleep(0.5)
        screenshot('root', os.path.join(out, 'vbus-second-capture-asks.png'))
        program.focus(question)
        program.keys('alt+n')  # No: a new VBUS log
        wait_for('the question to close', lambda: question not in dialogs(program))
        time.sleep(2)
        capture_menu(program, 't')
        time.sleep(1.5)
        screenshot('root', os.path.join(out, 'vbus-second-capture-new-log.png'))
        no_stderr(program, 'two VBUS captures')


def records(data):
    """The tagged records of a VBUS log file's head, by tag (the last of a tag)."""
    found, at = {}, 40
    while at + 6 <= len(data) and data[at] != 0:
        length = int.from_bytes(data[at + 3:at + 6], 'little')
        found[data[at:at + 3]] = data[at + 6:at + 6 + length]
        at += 6 + length
    return found


def dialogs(program):
    """Dialogs and messages besides the main window."""
    return [w for w in windows(program.proc.pid) if w != program.main and '_DIALOG' in subprocess.run(
        ['xprop', '-id', w, '_NET_WM_WINDOW_TYPE'], capture_output=True, text=True).stdout]


def bar_ink(program, work):
    """The dark pixels of the VBUS bar's three values: a reading has many more than the
    placeholders ("-.---", "---", "---")."""
    rows = pixel_rows(grab(program.main, os.path.join(work, 'vbus-bar-ink.ppm')))
    return sum(1 for row in rows[VBUS_ROW[0]:VBUS_ROW[1]] for x in range(VBUS_COLUMNS[0], VBUS_COLUMNS[1])
               if max(row[3 * x:3 * x + 3]) < 100)


def csv_rows(path):
    """The (seconds, rest) of the CSV's sample lines."""
    rows = []
    for line in open(path, newline='').read().split('\r\n'):
        fields = line.split(',')
        if len(fields) >= 2:
            try:
                rows.append(float(fields[0]))
            except ValueError:
                pass  # the heading
    return rows


def check_add(folder, out):
    work = os.path.join(out, 'add-work')
    os.makedirs(work, exist_ok=True)
    # Record into: the active log; VBUS every 100 ms for 2 s.
    log_op = ('<RecordingTarget>0</RecordingTarget><VbusSamplingRate>0.1</VbusSamplingRate>'
              '<VbusLimitTime>2</VbusLimitTime>')
    with program_with_unit(folder, out, 'add', log_op) as (program, unit, home):
        # View > VBUS Monitor: checked while the bar shows, unchecked once it was hidden.
        program.menu('v', 'Down')
        time.sleep(0.5)
        screenshot('root', os.path.join(out, 'vbus-monitor-checked.png'))
        program.keys('Escape')
        program.menu('v', 'v')
        wait_for('the VBUS bar to hide', lambda: not capture_run.vbus_bar_shown(program.main, work))
        program.menu('v', 'Down')
        time.sleep(0.5)
        screenshot('root', os.path.join(out, 'vbus-monitor-unchecked.png'))
        program.keys('Escape')
        program.menu('v', 'v')
        wait_for('the VBUS bar to come back', lambda: capture_run.vbus_bar_shown(program.main, work))
        placeholders = bar_ink(program, work)  # no capture yet: "-.---", "---", "---"

        def close_message(name):
            # The program's message box, by its name: a window the program puts up for a moment
            # as a capture ends may come first and be gone by the time it would be answered.
            message = wait_for('the message ' + name,
                               lambda: [w for w in dialogs(program) if w in windows(program.proc.pid, '^Pelmor$')])[0]
            time.sleep(0.5)
            screenshot('root', os.path.join(out, name + '.png'))
            try:
                program.focus(message)
                program.keys('Return')
            except Failure:
                # Now and then X refuses the keyboard focus on a message shown as the capture
                # ends, though the window manager shows it as the active window (cause not
                # found; seen in about one run of ten): its OK button is clicked instead.
                program.click_ok(message)
            wait_for('the message to close', lambda: message not in dialogs(program))

        def export_csv(name):
            path = os.path.join(home, name)
            program.menu('v', 'e')  # VBUS > Export CSV
            dialog = wait_for('the CSV file dialog', lambda: dialogs(program))[0]
            time.sleep(0.5)
            program.focus(dialog)
            program.keys('ctrl+a')
            program.type(path)
            screenshot('root', os.path.join(work, 'csv-' + name + '.png'))
            program.keys('Return')
            # The name box's completion pop-up, when it is up, takes the first Return.
            try:
                wait_for('the CSV file dialog to close', lambda: dialog not in dialogs(program), 3)
            except Failure:
                program.focus(dialog)
                program.keys('Return')
            wait_for('the CSV file', lambda: os.path.exists(path) and not dialogs(program))
            time.sleep(0.5)
            return csv_rows(path)

        capture_menu(program, 'v')  # 100 ms for 2 s: 21 samples, then the time limit's message
        close_message('vbus-add-first-limit')
        first = export_csv('first.csv')
        if len(first) != 21:
            raise Failure('the first capture gave %d samples, not 21' % len(first))

        # The same period: the question about the unsaved samples, with no notice over it; Yes
        # adds 21 samples after the 21 kept, the times going on.
        capture_menu(program, 'v')
        question = wait_for('the question before adding to the unsaved VBUS log', lambda: dialogs(program))[0]
        time.sleep(0.5)
        screenshot('root', os.path.join(out, 'vbus-add-question.png'))
        besides = [w for w in windows(program.proc.pid) if w not in (program.main, question)]
        if besides:
            raise Failure('%d windows besides the question (the start notice over it?)' % len(besides))
        program.focus(question)
        program.keys('alt+y')
        wait_for('the question to close', lambda: question not in dialogs(program))
        close_message('vbus-add-second-limit')
        both = export_csv('both.csv')
        if len(both) != 42 or both[:21] != first or abs(both[21] - 2.1) > 1e-9 or abs(both[41] - 4.1) > 1e-9:
            raise Failure('after Yes the CSV holds %d samples from %s s to %s s, not the 21 kept and 21 added '
                          'from 2.1 s on' % (len(both), both[:1], both[-1:]))

        # 1 ms in the capture settings' VBUS page: the next capture goes into a new log.
        program.click(program.main, *SETTINGS_BUTTON)
        dialog = wait_for('the capture settings', lambda: dialogs(program))[0]
        time.sleep(1)
        program.focus(dialog)
        program.keys('Home')
        time.sleep(0.3)
        program.keys('Down', 'Down')  # the VBUS page
        time.sleep(0.5)
        program.keys('Tab')  # its sampling period
        time.sleep(0.3)
        screenshot('root', os.path.join(out, 'vbus-add-settings-before.png'))
        for _ in range(6):  # from 100 ms down to 50, 20, 10, 5, 2 and 1 ms
            program.keys('Down')
            time.sleep(0.2)
        time.sleep(0.5)
        screenshot('root', os.path.join(out, 'vbus-add-settings-1ms.png'))
        g = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', dialog))
        program.click(dialog, int(g['WIDTH']) - 145, int(g['HEIGHT']) - 26)  # OK
        wait_for('the capture settings to close', lambda: dialog not in windows(program.proc.pid))
        capture_menu(program, 'v')
        close_message('vbus-add-other-period')
        close_message('vbus-add-third-limit')
        third = export_csv('third.csv')
        if len(third) != 2001 or third[0] != 0 or abs(third[1] - 0.001) > 1e-9:
            raise Failure('the capture at 1 ms gave %d samples from %s s, %s s on, not 2001 from 0 s on' %
                          (len(third), third[:1], third[1:2]))
        screenshot('root', os.path.join(out, 'vbus-add-new-log.png'))
        program.click(program.main, *OLD_LOG_TAB)  # back to the first log: unchanged
        time.sleep(0.5)
        if export_csv('old.csv') != both:
            raise Failure('the log at 100 ms changed with the capture at 1 ms')

        # A capture loses its unit: one message, and the VBUS bar shows no reading any more (only
        # its placeholders, as before the first capture; the reading the unit reports as the capture
        # starts may be gone again by the time of the unplug on a loaded machine).
        capture_menu(program, 'n')
        time.sleep(1.5)
        unit.stdin.write(b'unplug\n')
        unit.stdin.flush()
        close_message('vbus-unplugged-message')
        wait_for('the VBUS bar without a reading',
                 lambda: bar_ink(program, work) <= placeholders + placeholders // 4)
        screenshot('root', os.path.join(out, 'vbus-unplugged-bar.png'))
        no_stderr(program, 'three VBUS captures and one that lost its unit')


if __name__ == '__main__':
    try:
        main()
    except Failure as e:
        print('FAILED:', e)
        sys.exit(1)
