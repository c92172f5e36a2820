#!/usr/bin/env python3
"""What a reader of logs meets in the built program, in one program start under a window manager
(DISPLAY must be set, e.g. under xvfb-run), driven with xdotool the way a user does:

- Two software units (unitsim) are attached and the settings name a unit that is not: none is
  selected. One press of the toolbar's start button brings the capture settings; a unit chosen
  there and OK start the capture, with no second press.
- That capture, stopped, is exported as CSV, saved as a log, closed and opened again: the CSV
  export of the reopened log equals the first one line by line.
- A capture appended to that log (the recording target "The active log") and Edit > Undo: the
  counts in the status bar and the CSV export are those from before the append.
- Each shared capture opened through File > Open shows its first row at the top; it is exported,
  saved as a log, closed, opened again and exported: the two CSV files are equal.
- At a main window width of 800 pixels the view has a horizontal scroll bar: a click at its
  right end moves the rows to the left.

Screenshots, the CSV files and the saved logs stay in OUTPUT_FOLDER/screenshots/reader. Every wait is bounded and names what
it waited for.

usage: program_reader.py PROGRAM_FOLDER OUTPUT_FOLDER CAPTURES_FOLDER UNIT_CAPTURE
"""
import glob
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'shell'))
import capture_run as cr  # noqa: E402
import program_run as pr  # noqa: E402

STEP = pr.STEP_SECONDS
# A settings file of the program (its shipped defaults) names this unit, which is never attached.
ABSENT_UNIT = 'QV-UNIT-NOT-ATTACHED'
# The recording target "The active log": a capture goes into the active log as it is.
ACTIVE_LOG = 0


class Units:
    """Two software units on one emulated bus folder: the first serves on it itself, the second on
    a folder of its own, linked into the first under the next device name (a process numbers its
    units from 1)."""

    def __init__(self, folder, capture):
        self.first = cr.UnitModel(folder, capture, 200000)
        try:
            self.second = cr.UnitModel(folder, capture, 200000, ('--path', '1-2', '--serial', 'QV31800002'))
        except pr.Failure:
            self.first.close()
            raise
        self.bus = self.first.bus
        os.symlink(os.path.join(self.second.bus, 'dev-1'), os.path.join(self.bus, 'dev-2'))

    def close(self):
        self.second.close()
        self.first.close()


def settings_naming_absent_unit(folder, home, target):
    """The program's default capture settings with ABSENT_UNIT as the selected unit and the
    recording target given, as the program's data file of the home."""
    with open(os.path.join(folder, 'data', 'LogSettings.qrx')) as f:
        text = f.read()
    for old, new in (('<LogDevice/>', '<LogDevice>%s</LogDevice>' % ABSENT_UNIT),
                     ('<RecordingTarget>1</RecordingTarget>', '<RecordingTarget>%d</RecordingTarget>' % target)):
        if old not in text:
            raise pr.Failure('the default capture settings hold no %s' % old)
        text = text.replace(old, new)
    path = os.path.join(home, 'data', 'Tarvo', 'Pelmor', 'LogSettings.qrx')
    os.makedirs(os.path.dirname(path))
    with open(path, 'w') as f:
        f.write(text)


class Reader:
    def __init__(self, p, out, work):
        self.p = p
        self.out = out
        self.work = work

    def shot(self, name):
        return cr.grab(self.p.main, os.path.join(self.out, name + '.png'))

    def others(self):
        return [w for w in self.p.named_windows() if w != self.p.main]

    def holds(self, path):
        """Whether the program has the file open."""
        folder = '/proc/%d/fd' % self.p.proc.pid
        real = os.path.realpath(path)
        for fd in os.listdir(folder):
            try:
                if os.readlink(os.path.join(folder, fd)) == real:
                    return True
            except OSError:
                pass  # closed while looked at
        return False

    def no_others(self, what):
        pr.wait_for('%s (windows left: %s)' % (what, ', '.join(cr.window_name(w) for w in self.others())),
                    lambda: not self.others(), 2 * STEP)

    def rows_focused(self):
        """The keyboard focus on the rows: a click into the view (it selects the row clicked)."""
        self.p.focus(self.p.main)
        self.p.click(self.p.main, 400, 300)
        time.sleep(0.3)

    def file_dialog(self, menu_key, title, path):
        """A File menu command whose file dialog takes the path typed into its name field. A
        Return that comes while the chooser still completes the typed name is lost: it is pressed
        again while the chooser stays and nothing else has come up."""
        self.p.menu('f', menu_key)
        dialog = pr.wait_for('the "%s" dialog of File > %s' % (title, menu_key.upper()),
                             lambda: pr.windows(self.p.proc.pid, '^%s' % title))[0]
        self.p.focus(dialog)
        self.p.keys('ctrl+l' if title == 'Open' else 'ctrl+a')
        pr.xdotool('type', '--delay', '5', path)
        time.sleep(0.3)
        self.p.keys('Return')
        for attempt in range(4):
            try:
                pr.wait_for('the "%s" dialog to close after %s' % (title, os.path.basename(path)),
                            lambda: dialog not in pr.windows(self.p.proc.pid), 3)
                return
            except pr.Failure:
                if attempt == 3 or set(self.others()) != {dialog}:
                    raise
                self.p.keys('Return')

    def export_csv(self, path):
        """Every row selected (the export takes the selection), File > Export as CSV to path;
        once the file is written and the program has closed it, its lines."""
        if os.path.exists(path):
            os.unlink(path)
        self.rows_focused()
        self.p.keys('ctrl+a')
        self.file_dialog('v', 'Export as CSV', path)

        def written():
            return (os.path.exists(path) and not self.others() and os.path.getsize(path) > 0
                    and not self.holds(path))
        pr.wait_for('the CSV file %s written and closed' % path, lambda: written() or (time.sleep(0.2) and False),
                    4 * STEP)
        with open(path, 'rb') as f:
            return f.read().split(b'\r\n')

    def save_as(self, path):
        self.file_dialog('a', 'Save As', path)
        pr.wait_for('the saved log %s (the saving progress gone)' % path,
                    lambda: os.path.exists(path) and not self.others(), cr.DRAIN_SECONDS)

    def close_log(self):
        """File > Close; the next menu command waits for the menu to come up."""
        self.p.menu('f', 'c')
        pr.wait_for('the File menu to close', lambda: not self.p.menu_open())

    def open_log(self, path):
        """File > Open; once the view is still, the page shown as it came up (before any key)."""
        self.file_dialog('o', 'Open', path)
        self.no_others('the open of %s to end' % os.path.basename(path))
        cr.wait_still(self.p, self.work, os.path.basename(path) + ' to open')
        return cr.page_and_counts(self.p.main, os.path.join(self.work, 'opened.ppm'))

    def counts(self, name):
        return cr.page_and_counts(self.p.main, os.path.join(self.out, name + '.png'))[1]


def same_lines(name, before, after):
    """None when the two exports are equal line by line, else what differs."""
    if before == after:
        return None
    for i, (a, b) in enumerate(zip(before, after)):
        if a != b:
            return '%s: line %d differs: %r, then %r' % (name, i + 1, a[:120], b[:120])
    return '%s: %d lines, then %d (the last before: %r)' % (name, len(before), len(after), before[-2:][0][:120])


def first_row_at_top(r, name, opened):
    """The page a log showed as it opened is the page Ctrl+Home shows, the cursor row (drawn
    selected there) left out (every shared capture is many pages long)."""
    r.p.focus(r.p.main)
    r.p.keys('ctrl+Home')
    cr.wait_still(r.p, r.work, 'Ctrl+Home in ' + name)
    home = cr.page_and_counts(r.p.main, os.path.join(r.out, name + '-home.png'))[0]
    below = 2 * cr.ROW_HEIGHT  # the header's edge and the first row, drawn as the cursor row
    if cr.row_shift(opened[0][below:], home[below:], most=4) is None:
        return '%s opened on another page than its first (see %s and %s)' % (
            name, os.path.join(r.out, name + '-opened.png'), os.path.join(r.out, name + '-home.png'))
    print('%s: opened at its first row' % name)
    return None


def horizontal_scroll_bar(r, name):
    """At 800 pixels the columns are wider than the view: a horizontal scroll bar lies along the
    view's bottom, and a click at its right end moves the rows to the left."""
    width, height, _, _ = pr.window_area(r.p.main)
    pr.xdotool('windowsize', '--sync', r.p.main, '800', str(height))
    pr.wait_for('the main window 800 pixels wide', lambda: pr.window_area(r.p.main)[0] == 800)
    cr.wait_still(r.p, r.work, 'the narrow window drawn')
    before = cr.pixel_rows(r.shot(name + '-800px'))
    # The bar's right end: above the status bar, left of the vertical bar's column.
    bottom = len(before) - cr.STATUS_HEIGHT - 8
    r.p.click(r.p.main, 800 - cr.SIDE_BARS - 30, bottom)
    cr.wait_still(r.p, r.work, 'the click on the scroll bar')
    after = cr.pixel_rows(r.shot(name + '-800px-scrolled'))
    pr.xdotool('windowsize', '--sync', r.p.main, str(width), str(height))
    pr.wait_for('the main window at its width again', lambda: pr.window_area(r.p.main)[0] == width)
    # The rows, between the side bars: some shift to the left lays the first picture on the
    # second (a click that selected a row instead changes no column's place).
    band = range(cr.ROWS_TOP + cr.ROW_HEIGHT, cr.ROWS_TOP + 8 * cr.ROW_HEIGHT)
    left, right = 3 * cr.SIDE_BARS, 3 * (800 - cr.SIDE_BARS)
    for shift in range(8, 600):
        if all(before[y][left + 3 * shift:right] == after[y][left:right - 3 * shift] for y in band):
            print('%s: at 800 pixels the horizontal scroll bar moved the rows %d pixels' % (name, shift))
            return None
    return '%s: at 800 pixels no horizontal scroll bar moved the rows (see %s and %s)' % (
        name, os.path.join(r.out, name + '-800px.png'), os.path.join(r.out, name + '-800px-scrolled.png'))


def save_and_reopen(r, name, before):
    """The open log saved as name.plg, closed and opened again: its CSV export against before."""
    log = os.path.join(r.out, name + '.plg')
    for stale in (log, os.path.splitext(log)[0] + '.uvd'):
        if os.path.exists(stale):
            os.unlink(stale)
    r.save_as(log)
    r.close_log()
    r.open_log(log)
    after = r.export_csv(os.path.join(r.out, name + '-reopened.csv'))
    return after, same_lines(name, before, after)


def capture_after_settings(r):
    """One press of the start button with two units and none selected: the capture settings come
    (with the notice to choose the unit); a unit chosen there and OK start the capture."""
    empty = cr.grab(r.p.main, os.path.join(r.work, 'empty.ppm'), cr.VIEW_TOP)
    r.p.focus(r.p.main)
    r.p.click(r.p.main, *cr.START_BUTTON)
    dialog = r.p.dialog('Capture Settings')
    notice = pr.wait_for('the notice to choose a unit over the capture settings',
                         lambda: [w for w in r.others() if w != dialog])[0]
    pr.screenshot('root', os.path.join(r.out, 'start-notice.png'))
    r.p.focus(notice)
    r.p.keys('Return')
    pr.wait_for('the notice to close', lambda: notice not in pr.windows(r.p.proc.pid))
    # The port page (the tree's first item) and its unit list, where no unit is chosen: Down
    # chooses the first.
    r.p.focus(dialog)
    r.p.keys('Home')
    time.sleep(0.4)
    r.p.keys('Tab')
    time.sleep(0.3)

    def unit_name():
        # Inside the list's box, left of its arrow, where the chosen unit's name shows.
        rows = cr.pixel_rows(cr.grab(dialog, os.path.join(r.work, 'unit-list.ppm')))
        return [row[3 * 240:3 * 600] for row in rows[48:66]]
    unchosen = unit_name()

    def chosen():
        r.p.keys('Down')
        try:
            return pr.wait_for('the unit shown in the list', lambda: unit_name() != unchosen, 5)
        except pr.Failure:
            return False
    pr.wait_for('a unit chosen in the capture settings by Down', chosen)
    pr.screenshot(dialog, os.path.join(r.out, 'start-settings.png'))
    geometry = dict(line.split('=') for line in pr.xdotool('getwindowgeometry', '--shell', dialog))
    r.p.click(dialog, int(geometry['WIDTH']) - 145, int(geometry['HEIGHT']) - 26)  # OK
    pr.wait_for('the capture settings to close after OK', lambda: dialog not in pr.windows(r.p.proc.pid))
    try:
        cr.watch_rows(r.p, r.work, empty)
    except pr.Failure as e:
        raise pr.Failure('after OK in the capture settings no capture started: %s' % e)
    r.shot('start-capturing')
    r.p.focus(r.p.main)
    r.p.keys('shift+F5')
    cr.wait_still(r.p, r.work, 'the capture to stop')


def append_and_undo(r, log_lines):
    """A capture appended to the open log, then Edit > Undo: counts and rows as before."""
    r.rows_focused()
    r.p.keys('ctrl+Home')
    cr.wait_still(r.p, r.work, 'the first page before the append')
    counts_before = r.counts('append-before')
    before = cr.grab(r.p.main, os.path.join(r.work, 'append-view.ppm'), cr.VIEW_TOP)
    cr.start_by_key(r.p, r.work, before, 'a capture appended to the open log by F5')
    cr.watch_rows(r.p, r.work)
    r.p.focus(r.p.main)
    r.p.keys('shift+F5')
    cr.wait_still(r.p, r.work, 'the appended capture to stop')
    if r.counts('append-after') == counts_before:
        raise pr.Failure('the counts did not change with the appended capture (see %s)' %
                         os.path.join(r.out, 'append-after.png'))
    r.p.menu('e', 'u')
    pr.wait_for('the Edit menu to close', lambda: not r.p.menu_open())
    # The undo asks first whether the appended capture is to go.
    question = pr.wait_for('the question whether the undo removes the appended capture', r.others)[0]
    pr.screenshot('root', os.path.join(r.out, 'append-undo-question.png'))
    r.p.focus(question)
    r.p.keys('alt+y')
    r.no_others('the undo to end')
    cr.wait_still(r.p, r.work, 'the undo')
    r.rows_focused()
    r.p.keys('ctrl+Home')
    cr.wait_still(r.p, r.work, 'the first page after the undo')
    if r.counts('append-undone') != counts_before:
        raise pr.Failure('the counts after Undo are not those before the append (see %s and %s)' % (
            os.path.join(r.out, 'append-before.png'), os.path.join(r.out, 'append-undone.png')))
    return same_lines('undo', log_lines, r.export_csv(os.path.join(r.out, 'unit-undone.csv')))


def run(folder, output, captures, unit_capture):
    captures = os.path.abspath(captures)
    out = os.path.join(output, 'screenshots', 'reader')
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    home = pr.fresh_home(output, 'program-reader')
    work = os.path.join(home, 'work')
    os.makedirs(work)
    settings_naming_absent_unit(folder, home, ACTIVE_LOG)
    failures = []
    wm = pr.start_window_manager(home)
    units = Units(folder, unit_capture)
    try:
        p = pr.Program(folder, home, ['-NO-DESC-PARSER'], {'PELMOR_EMULATED_BUS': units.bus})
        r = Reader(p, out, work)
        try:
            cr.wait_start_over(p)
            started = time.monotonic()
            capture_after_settings(r)
            print('start with two units and none selected: settings, OK, capturing (%.0f s)' % (time.monotonic() - started))

            started = time.monotonic()
            live = r.export_csv(os.path.join(out, 'unit.csv'))
            reopened, differs = save_and_reopen(r, 'unit', live)
            if differs:
                failures.append(differs)
            print('unit capture: %d CSV lines, after save and reopen %d (%.0f s)' % (
                len(live) - 1, len(reopened) - 1, time.monotonic() - started))

            started = time.monotonic()
            differs = append_and_undo(r, reopened)
            if differs:
                failures.append(differs)
            print('append and undo: counts and rows as before (%.0f s)' % (time.monotonic() - started))

            for capture in sorted(glob.glob(os.path.join(captures, '*.dt'))):
                started = time.monotonic()
                name = os.path.splitext(os.path.basename(capture))[0]
                opened = r.open_log(capture)
                cr.grab(p.main, os.path.join(out, name + '-opened.png'))
                failure = first_row_at_top(r, name, opened)
                if failure:
                    failures.append(failure)
                if name == 'hs-flash-drive':
                    failure = horizontal_scroll_bar(r, name)
                    if failure:
                        failures.append(failure)
                before = r.export_csv(os.path.join(out, name + '.csv'))
                after, differs = save_and_reopen(r, name, before)
                if differs:
                    failures.append(differs)
                r.close_log()
                print('%s: %d CSV lines, after save and reopen %d (%.0f s)' % (
                    name, len(before) - 1, len(after) - 1, time.monotonic() - started))
        except pr.Failure as e:
            raise pr.Failure('%s (screen: %s)' % (e, pr.screenshot('root', os.path.join(out, 'reader-failed.png'))))
        finally:
            p.kill()
    finally:
        units.close()
        pr.stop_window_manager(wm)
    if failures:
        raise pr.Failure('; '.join(failures))


if __name__ == '__main__':
    sys.exit(cr.unit_run_main(sys.argv, __doc__, 5, run))
