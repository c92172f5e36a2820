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

A second mode ("times") needs no unit: a shared capture opened with the program, the time origin
set on a row in the middle of the log through the context menu of its time cell; the first, the
origin and the last row then have the same time on screen (read from the view's pixels, the
glyphs learned from a copied page), in the text and CSV exports and in a printout to a PDF file,
with and without the origin; every text and CSV export ends with its last line's CR LF. Landscape
chosen in File > Print Setup gives landscape PDF pages and a landscape page in the print preview.
Its screenshots, exports and PDF files stay in OUTPUT_FOLDER/screenshots/reader-times.

A third mode ("paging"): a shared capture opened with its requests decoded; all its rows, with
the request details after their control transfers, give as many pages in the print preview (its
page count read from the preview's screen) as in the printed PDF, in portrait and, after
Landscape in File > Print Setup, in landscape; no request-detail box of those PDF files has its
outline through its last line. An export onto a full folder (a small tmpfs, when one can be
mounted) says that the export to that file failed and why. Its screenshots and PDF files stay in
OUTPUT_FOLDER/screenshots/reader-paging.

usage: program_reader.py PROGRAM_FOLDER OUTPUT_FOLDER CAPTURES_FOLDER UNIT_CAPTURE
       program_reader.py PROGRAM_FOLDER OUTPUT_FOLDER times CAPTURE
       program_reader.py PROGRAM_FOLDER OUTPUT_FOLDER paging CAPTURE
"""
import glob
import os
import re
import shutil
import subprocess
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
        """A File menu command whose file dialog takes the path typed into its name field."""
        self.p.menu('f', menu_key)
        dialog = self.p.dialog('Save As') if title == 'Save As' else pr.wait_for(
            'the "%s" dialog of File > %s' % (title, menu_key.upper()),
            lambda: pr.windows(self.p.proc.pid, '^%s' % title))[0]
        self.p.enter_file_name(dialog, path, 'ctrl+l' if title == 'Open' else 'ctrl+a')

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


def fresh_folders(output, name):
    """Empty folders for a run called `name`: its screenshots, its home and a work folder in it."""
    out = os.path.join(output, 'screenshots', name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    home = pr.fresh_home(output, 'program-' + name)
    work = os.path.join(home, 'work')
    os.makedirs(work)
    return out, home, work


def run(folder, output, captures, unit_capture):
    captures = os.path.abspath(captures)
    out, home, work = fresh_folders(output, 'reader')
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


# ---- times: one time for a row on screen, in the exports and in print -------------------------

# The view's time column in the main window (its default width): the times stand right-aligned
# in it, one text line a row.
TIME_COLUMN = (712, 826)
# Darker than this (of the way from the background to black) is ink.
INK = 0.45
# The token column, where an OUT transaction's cell is drawn in its own colour, and the handshake
# column, where a row that stands for repeated transactions shows their count below its line.
TOKEN_X = 120
HANDSHAKE_COLUMN = (650, 708)
# Below the column header; above the horizontal scroll bar and the status bar.
TIMES_TOP = 128
TIMES_BOTTOM_ROOM = 40
# Ctrl+Page Down moves the cursor by ten rows and leaves the selection: from the first row to a
# page in the middle of the log.
MIDDLE_PAGES = 30


def luminance(row, x):
    return sum(row[3 * x:3 * x + 3]) / 3


def time_bands(rows):
    """The text lines of the time column, top to bottom, as (top, bottom) pixel rows: runs of
    pixel rows with ink (text darker than half its background) that are as tall as a line of
    digits. Row separators (ink across most of the column) and the dotted frame of the cursor
    row (lighter) are no text."""
    left, right = TIME_COLUMN
    bands, top = [], None
    for y in range(TIMES_TOP, len(rows) - TIMES_BOTTOM_ROOM):
        values = [luminance(rows[y], x) for x in range(left, right)]
        background = max(values)
        ink = sum(v < background * (1 - INK) for v in values)
        text = 0 < ink < (right - left) // 2
        if text and top is None:
            top = y
        elif not text and top is not None:
            if y - top >= 5:
                bands.append((top, y))
            top = None
    return bands


def darkness(rows, band):
    """The band's darkness per pixel (0 its background, 1 black), in rows from the band's top
    over the time column, and the rightmost column with ink."""
    left, right = TIME_COLUMN
    top, bottom = band
    background = max(luminance(rows[y], x) for y in range(top, bottom) for x in range(left, right))
    dark = [[max(0.0, 1 - luminance(rows[y], x) / background) for x in range(left, right)] for y in range(top, bottom)]
    return dark, max(x for line in dark for x, d in enumerate(line) if d > INK)



def glyphs(rows, band, pitch):
    """The band's characters from the right (the times end at the same edge) as darkness cells of
    pitch columns, one tuple of rows each, None for a blank; they end at two blank cells."""
    dark, last = darkness(rows, band)
    cells = []
    edge = last + 1
    while edge - pitch >= 0:
        cell = tuple(tuple(line[edge - pitch:edge]) for line in dark)
        cells.append(cell if any(d > INK for line in cell for d in line) else None)
        if len(cells) >= 2 and cells[-1] is None and cells[-2] is None:
            break
        edge -= pitch
    while cells and cells[-1] is None:
        cells.pop()
    return cells[::-1]


def grouped(time):
    """A time of the text export ("-12345678ns") as the view shows it ("-12 345 678ns")."""
    if not time.endswith('ns'):
        return time
    sign, digits = ('-', time[1:-2]) if time.startswith('-') else ('', time[:-2])
    groups = []
    while len(digits) > 3:
        groups.insert(0, digits[-3:])
        digits = digits[:-3]
    return sign + ' '.join([digits] + groups) + 'ns'


def distance(a, b):
    """How far apart two cells are: the darkness differences summed (cells of other heights are
    as far apart as can be)."""
    if len(a) != len(b):
        return float('inf')
    return sum(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q))


class Glyphs:
    """The view's characters of the time column, learned from a page whose times are known (the
    page copied as text): each character's cell is the mean of the cells it showed as. The
    learning fails when a cell it learned from is nearer another character's."""

    def __init__(self, rows, bands, times):
        if len(bands) != len(times):
            raise pr.Failure('%d times on the page, %d in its copy' % (len(bands), len(times)))
        shown = [grouped(t) for t in times]
        # The character pitch: the texts' widths over their lengths.
        widths = []
        for band, text in zip(bands, shown):
            dark, last = darkness(rows, band)
            first = min(x for line in dark for x, d in enumerate(line) if d > INK)
            widths.append((last + 1 - first) / len(text))
        self.pitch = round(sorted(widths)[len(widths) // 2])
        seen = {}
        for band, text in zip(bands, shown):
            cells = glyphs(rows, band, self.pitch)
            if len(cells) != len(text):
                raise pr.Failure('the time %r shows as %d characters of %d pixels' % (text, len(cells), self.pitch))
            for cell, char in zip(cells, text):
                if (cell is None) != (char == ' '):
                    raise pr.Failure('the time %r shows a blank elsewhere' % text)
                if cell is not None:
                    seen.setdefault(char, []).append(cell)
        self.shapes = {char: tuple(tuple(sum(c[y][x] for c in cells) / len(cells) for x in range(self.pitch))
                                   for y in range(len(cells[0])))
                       for char, cells in seen.items() if len({len(c) for c in cells}) == 1}
        for char, cells in seen.items():
            for cell in cells:
                if self.nearest(cell)[0] != char:
                    raise pr.Failure('a %r on screen looks like a %r' % (char, self.nearest(cell)[0]))

    def nearest(self, cell):
        return min(((char, distance(cell, shape)) for char, shape in self.shapes.items()), key=lambda c: c[1])

    def read(self, rows, band):
        """The band's text: each cell as the nearest character learned when it lies nearer that
        than a quarter of a cell's pixels; a lone stroke across, never learned, as the minus sign
        (times before the origin); else '?'."""
        text = ''
        for cell in glyphs(rows, band, self.pitch):
            if cell is None:
                text += ' '
                continue
            inked = [y for y, line in enumerate(cell) if any(d > INK for d in line)]
            char, far = self.nearest(cell)
            if '-' not in self.shapes and len(inked) == 1:
                char = '-'
            elif far > len(cell) * self.pitch / 4:
                char = '?'
            text += char
        return text


def plain(time):
    """A time without its grouping blanks and unit, as the sources are compared."""
    return time.replace(' ', '').removesuffix('ns').removesuffix('ms')


def copied_text(p):
    """The text the program put on the clipboard."""
    def text():
        r = subprocess.run(['xclip', '-o', '-selection', 'clipboard', '-t', 'UTF8_STRING'], capture_output=True,
                           timeout=pr.STEP_SECONDS)
        return r.stdout.decode('utf-8', 'replace') if r.returncode == 0 and r.stdout.strip() else None
    return pr.wait_for('the copied rows on the clipboard', text, pr.STEP_SECONDS / 2)


def text_times(text):
    """The times of the rows of an exported or copied text: the column that ends at column 96 of a
    row's first line."""
    times = []
    for line in text.split('\r\n'):
        head = line[:97].rstrip()
        if len(line) > 96 and head.endswith(('ns', 'ms')) and not line.startswith(('>>', '  |')):
            times.append(head.split()[-1])
    return times


class TimesRun:
    def __init__(self, p, out, work):
        self.p = p
        self.out = out
        self.work = work
        self.reader = Reader(p, out, work)
        self.font = None

    def still(self, what):
        """The pointer off the program (no tooltip, no find buttons) and the view drawn."""
        pr.xdotool('mousemove', '1279', '1023')
        cr.wait_still(self.p, self.work, what)

    def page(self, name):
        rows = cr.pixel_rows(cr.grab(self.p.main, os.path.join(self.work, name + '.ppm')))
        return rows, time_bands(rows)

    def click_row(self, band, *modifiers):
        """A click on the row whose time is in band (on its data column), with modifier keys; the
        pointer leaves the rows after it (a pointer resting on a row brings up its tooltip)."""
        y = (band[0] + band[1]) // 2
        for key in modifiers:
            pr.xdotool('keydown', key)
        try:
            self.p.click(self.p.main, 400, y)
        finally:
            for key in modifiers:
                pr.xdotool('keyup', key)
        pr.xdotool('mousemove', '1279', '1023')
        time.sleep(0.3)

    def keys(self, *keys):
        self.p.focus(self.p.main)
        self.p.keys(*keys)

    def learn(self):
        """The first page copied as text: its times teach the glyphs of the time column."""
        self.keys('ctrl+Home')
        self.still('the first page')
        rows, bands = self.page('learn')
        bands = bands[:-1]  # the bottom row may be cut by the view's edge
        self.click_row(bands[0])
        self.click_row(bands[-1], 'shift')
        self.keys('ctrl+c')
        copied = text_times(copied_text(self.p))
        self.font = Glyphs(rows, bands, copied)
        print('glyphs: %d learned from %d copied times, %d pixels apart' % (
            len(self.font.shapes), len(copied), self.font.pitch))

    def middle(self):
        """The page in the middle of the log (reached by keys that keep the selection): its
        pixel rows and bands and the band of an OUT row near its middle that stands for one
        transaction (one CSV line)."""
        self.keys('ctrl+Home', *['ctrl+Next'] * MIDDLE_PAGES)
        self.still('a page in the middle of the log')
        rows, bands = self.page('middle')

        def single_out(band):
            r, g, b = rows[(band[0] + band[1]) // 2][3 * TOKEN_X:3 * TOKEN_X + 3]
            below = rows[band[1]:band[1] + cr.ROW_HEIGHT]
            repeated = any(max(row[3 * x:3 * x + 3]) < 80 for row in below for x in range(*HANDSHAKE_COLUMN))
            return r > 200 and g > 200 and b < 160 and not repeated
        found = [band for band in bands if single_out(band)]
        if not found:
            raise pr.Failure('no OUT row on the middle page (see %s)' % self.reader.shot('times-middle'))
        return rows, bands, min(found, key=lambda band: abs(band[0] - len(rows) // 2))

    def screen(self, origin_band):
        """The screen's times of the first, the origin (on the page shown) and the last row."""
        self.still('the middle page')
        rows, _ = self.page('middle')
        origin = self.font.read(rows, origin_band)
        self.keys('ctrl+End')
        self.still('the last page')
        rows, bands = self.page('last')
        last = self.font.read(rows, bands[-1])
        self.keys('ctrl+Home')
        self.still('the first page')
        rows, bands = self.page('first')
        return [self.font.read(rows, bands[0]), origin, last]

    def export(self, menu_key, title, path):
        if os.path.exists(path):
            os.unlink(path)
        self.reader.file_dialog(menu_key, title, path)
        pr.wait_for('%s written and closed' % path, lambda: os.path.exists(path) and os.path.getsize(path) > 0 and
                    not self.reader.others() and not self.reader.holds(path) or (time.sleep(0.2) and False))
        with open(path, 'rb') as f:
            return f.read().decode('latin-1')

    def print_pdf(self, path, details=None):
        """File > Print of the selection (the print options' default), then the toolkit's print
        dialog to its file printer, which writes output.pdf in the program's working folder; the
        file is moved to path. details True or False chooses request details after every control
        transfer or none (the options keep the choice for the next print or preview)."""
        written = os.path.join(self.p.home, 'output.pdf')
        if os.path.exists(written):
            os.unlink(written)
        self.p.menu('f', 'p')
        # By its name: a window of the step before (a preview frame going) may still be listed.
        options = pr.wait_for('the print options', lambda: pr.windows(self.p.proc.pid, '^Print$'))[0]
        self.p.focus(options)
        if details is not None:
            # The first or the last of the detail choices, clicked (the arrow keys move the focus
            # among them from wherever the dialog put it).
            time.sleep(0.5)
            self.p.click(options, 20, 37 if details else 80)
            time.sleep(0.3)
            pr.screenshot(options, os.path.join(self.out, 'print-options-%s.png' % ('details' if details else 'none')))
        self.p.keys('Return')
        dialog = pr.wait_for('the print dialog', lambda: [w for w in self.reader.others() if w != options])[0]
        # The file printer, the only one, is picked from the list, where the dialog puts the focus
        # (it is not preselected), then Print; a busy dialog that has not listed the printer yet
        # leaves Print disabled, and both go again.
        for attempt in range(4):
            self.p.focus(dialog)
            time.sleep(0.5)
            self.p.keys('Down')
            time.sleep(0.5)
            self.p.keys('alt+p')
            try:
                pr.wait_for('the print dialog to close', lambda: dialog not in pr.windows(self.p.proc.pid), 5)
                break
            except pr.Failure:
                if attempt == 3:
                    raise

        def done():
            if not os.path.exists(written) or self.reader.others():
                return False
            with open(written, 'rb') as f:
                return f.read()[-64:].rstrip().endswith(b'%%EOF')
        pr.wait_for('the printed file %s' % written, lambda: done() or (time.sleep(0.2) and False), 2 * pr.STEP_SECONDS)
        shutil.move(written, path)
        return subprocess.run(['pdftotext', '-layout', path, '-'], capture_output=True, text=True, check=True,
                              timeout=pr.STEP_SECONDS).stdout

    def outputs(self, name):
        """The times of the three selected rows in the text export, the CSV export and print."""
        text = text_times(self.export('t', 'Export as Text', os.path.join(self.out, name + '.txt')))
        lines = [line for line in self.export('v', 'Export as CSV', os.path.join(self.out, name + '.csv')).split('\r\n')
                 if line]
        # Field 18, the time (field 19 is the trigger column): the first line of every row; the
        # origin row is one OUT transaction, the first one after the first row.
        times = [(re.search(r',="(-?\d+)",[^,]*$', line) or re.search(r',="(-?\d+)"$', line)) for line in lines]
        outs = [i for i, line in enumerate(lines) if i > 0 and line.split(',')[6:7] == ['OUT']]
        csv = ['?', '?', '?']
        if outs and outs[0] + 1 < len(lines):
            csv = [m.group(1) if m else '?' for m in (times[0], times[outs[0]], times[outs[0] + 1])]
        printed = re.findall(r'(?:^|\s{2,})(-?\d{1,3}(?: \d{3})*ns|\d+\.\d{3}ms)', self.print_pdf(
            os.path.join(self.out, name + '.pdf')), re.M)
        return text, csv, printed


def pdf_pages(path):
    info = subprocess.run(['pdfinfo', path], capture_output=True, text=True, check=True, timeout=pr.STEP_SECONDS).stdout
    pages = re.search(r'^Pages:\s+(\d+)', info, re.M)
    if not pages:
        raise pr.Failure('no page count in %s' % path)
    return int(pages.group(1))


# The last lines of request-detail boxes (a device descriptor's, a request's without data).
LAST_LINES = ('bNumConfigurations', 'wLength')
SCALE = 4  # pixels per point of the pages looked at


def cut_lines(pdf, work):
    """The request-detail lines of the PDF named in LAST_LINES, and those of them through whose
    text cell (the word's box as the PDF gives it) a box outline runs: a row of dark pixels much
    wider than any letter."""
    boxes = subprocess.run(['pdftotext', '-bbox', pdf, '-'], capture_output=True, text=True, check=True,
                           timeout=pr.STEP_SECONDS).stdout
    found, cut = [], []
    for number, page in enumerate(re.findall(r'<page .*?</page>', boxes, re.S), 1):
        words = [(float(a), float(b), float(c), float(d), w) for a, b, c, d, w in re.findall(
            r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', page)]
        mine = [w for w in words if w[4] in LAST_LINES]
        if not mine:
            continue
        stem = os.path.join(work, 'page')
        subprocess.run(['pdftoppm', '-r', str(72 * SCALE), '-f', str(number), '-l', str(number), '-singlefile',
                        '-gray', pdf, stem], check=True, timeout=pr.STEP_SECONDS)
        with open(stem + '.pgm', 'rb') as f:
            data = f.read()
        header = re.match(rb'P5\s+(\d+)\s+(\d+)\s+255\s', data)
        if not header:
            raise pr.Failure('page %d of %s did not render' % (number, pdf))
        width, pixels = int(header.group(1)), data[header.end():]
        for x0, y0, x1, y1, word in mine:
            found.append('%s (page %d)' % (word, number))
            # From the word's start across the box (a text's background may hide the outline
            # behind the text itself).
            left, right = int(x0 * SCALE), int((x0 + 300) * SCALE)
            for y in range(int(y0 * SCALE) + 1, int(y1 * SCALE) - 1):
                row = pixels[y * width + left:y * width + min(right, width)]
                if re.search(rb'[\x00-\x50]{%d,}' % (30 * SCALE), row):
                    cut.append('%s (page %d, %.1f pt below its top)' % (word, number, y / SCALE - y0))
                    break
    return found, cut


def page_orientation(path):
    """'landscape' or 'portrait' by the size of the PDF's first page."""
    info = subprocess.run(['pdfinfo', path], capture_output=True, text=True, check=True, timeout=pr.STEP_SECONDS).stdout
    size = re.search(r'Page size:\s+([\d.]+) x ([\d.]+)', info)
    if not size:
        raise pr.Failure('no page size in %s' % path)
    return 'landscape' if float(size.group(1)) > float(size.group(2)) else 'portrait', size.group(0)


def preview_page(path):
    """The width and height of the white page in a screenshot of the print preview."""
    return page_rect(cr.pixel_rows(path))[2:]


def page_rect(rows):
    """The left, top, width and height of the white page in a screenshot's pixel rows of the print
    preview: the longest run of white pixels in a pixel row, and the run of white pixels down the
    page's left margin (where nothing is drawn) through that row."""
    width, left, at = 0, 0, 0
    for y, row in enumerate(rows):
        for run in re.finditer(b'(?:\xff\xff\xff)+', row):
            start = (run.start() + 2) // 3
            if run.end() // 3 - start > width:
                width, left, at = run.end() // 3 - start, start, y
    x = 3 * (left + 4)
    top = bottom = at
    while top > 0 and rows[top - 1][x:x + 3] == b'\xff\xff\xff':
        top -= 1
    while bottom + 1 < len(rows) and rows[bottom + 1][x:x + 3] == b'\xff\xff\xff':
        bottom += 1
    return left, top, width, bottom + 1 - top


# Values of request details that are the widest of their boxes (a request without data): cut
# first where a box is measured in one way and drawn in another.
WHOLE_VALUES = ('Host-to-device', 'Device-to-host')


def pdf_words(pdf, first=1, last=1):
    """The width in points and the words (xMin, yMin, xMax, yMax, text) of each page from first to
    last of the PDF."""
    boxes = subprocess.run(['pdftotext', '-bbox', '-f', str(first), '-l', str(last), pdf, '-'], capture_output=True,
                           text=True, check=True, timeout=4 * pr.STEP_SECONDS).stdout
    pages = []
    for page in re.findall(r'<page .*?</page>', boxes, re.S):
        width = re.search(r'<page width="([\d.]+)"', page)
        pages.append((float(width.group(1)) if width else 0.0, [
            (float(a), float(b), float(c), float(d), w) for a, b, c, d, w in re.findall(
                r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', page)]))
    return pages


def values_cut_in_preview(pdf, shot):
    """The request-detail values of WHOLE_VALUES on the PDF's first page, and those of them the
    preview's first page (its screenshot) draws shorter: the ink of the value's line around the
    place the PDF gives it (lines of the box's outline that run through it left out) spans less
    than the word in the PDF (a value cut with an ellipsis spans half of it)."""
    paper, words = pdf_words(pdf)[0]
    rows = cr.pixel_rows(shot)
    left, top, width, _ = page_rect(rows)
    scale = width / paper if paper else 0
    reach = 25  # pixels either side: the printer may place the page a little otherwise

    def ink(row, x):
        return sum(row[3 * x:3 * x + 3]) < 3 * 170
    found, cut = [], []
    for x0, y0, x1, y1, word in words:
        if word not in WHOLE_VALUES:
            continue
        found.append('%s at %.0f pt' % (word, y0))
        first, last = int(top + y0 * scale), int(top + y1 * scale)
        above, below = rows[max(first - 2, 0)], rows[min(last + 2, len(rows) - 1)]
        xs = [x for x in range(int(left + x0 * scale) - reach, int(left + x1 * scale) + reach)
              if not (ink(above, x) and ink(below, x)) and any(ink(row, x) for row in rows[first:last + 1])]
        if not xs or xs[-1] - xs[0] < 0.85 * (x1 - x0) * scale:
            cut.append(found[-1])
    return found, cut


def yellow_footers(pdf, work):
    """The pages of the PDF whose page number ("-- P.n --") stands on another colour than the
    paper's white: the place of the first page's number, rendered on every page."""
    pages = pdf_words(pdf, 1, pdf_pages(pdf))
    marks = [w for w in pages[0][1] if re.fullmatch(r'P\.1', w[4])] if pages else []
    if not marks:
        return ['1 (no page number)']
    x0, y0, x1, y1, _ = marks[-1]
    stem = os.path.join(work, 'footer')
    for old in glob.glob(stem + '*'):
        os.unlink(old)
    scale = 2  # pixels per point
    subprocess.run(['pdftoppm', '-r', str(72 * scale), '-x', str(int(x0 * scale)), '-y', str(int(y0 * scale)),
                    '-W', str(int((x1 - x0) * scale) + 1), '-H', str(int((y1 - y0) * scale) + 1), pdf, stem],
                   check=True, timeout=4 * pr.STEP_SECONDS)
    coloured = []
    for path in glob.glob(stem + '*.ppm'):
        # Black letters on white, and the grey of their edges: red, green and blue alike.
        if any(row[i] - row[i + 2] > 15 for row in cr.pixel_rows(path) for i in range(0, len(row) - 2, 3)):
            coloured.append(re.findall(r'(\d+)\.ppm$', path)[0].lstrip('0'))
    return sorted(coloured, key=int)


def landscape_setup(t):
    """File > Print Setup, Landscape (the orientation's third choice), Apply (the default button)."""
    t.p.menu('f', 'u')
    dialog = t.p.dialog('Page Setup')
    t.p.focus(dialog)
    time.sleep(0.5)
    t.p.click(dialog, 112, 170)
    time.sleep(0.5)
    pr.screenshot(dialog, os.path.join(t.out, 'times-page-setup.png'))
    t.p.keys('Return')
    pr.wait_for('the page setup to close', lambda: dialog not in pr.windows(t.p.proc.pid))


def preview(t, name='times-preview'):
    """File > Print Preview (the preview frame at once, with the detail style of the last print
    options) shown large: the width and height of its page, the screenshot and the preview frame."""
    t.p.menu('f', 'w')
    frame = pr.wait_for('the print preview', t.reader.others)[0]

    def placed():
        # The frame may be placed and sized again by its own start-up after it first shows: the
        # move and size are made until they hold.
        pr.xdotool('windowmove', '--sync', frame, '0', '0')
        pr.xdotool('windowsize', '--sync', frame, '1270', '1000')
        time.sleep(0.5)
        geometry = pr.xdotool('getwindowgeometry', frame, check=False)
        return 'Geometry:' in geometry and geometry[geometry.index('Geometry:') + 1] == '1270x1000'
    pr.wait_for('the print preview at its place and size', placed)
    pr.xdotool('mousemove', '1279', '1023')
    time.sleep(1.0)
    shot = os.path.join(t.out, name + '.png')

    def drawn():
        a = cr.grab(frame, os.path.join(t.work, 'preview-a.ppm'))
        time.sleep(1.0)
        return not cr.differ(a, cr.grab(frame, os.path.join(t.work, 'preview-b.ppm')))
    pr.wait_for('the preview drawn', drawn, cr.DRAIN_SECONDS)
    cr.grab(frame, shot)
    return preview_page(os.path.join(t.work, 'preview-b.ppm')), shot, frame


def close_preview(t, frame):
    t.p.focus(frame)
    t.p.keys('Escape')
    pr.wait_for('the print preview to close', lambda: frame not in pr.windows(t.p.proc.pid))


# The OCR on one thread: its threads wait for each other on a machine whose cores are busy.
ONE_THREAD = dict(os.environ, OMP_THREAD_LIMIT='1')


def previewed_pages(t, shot):
    """The page count the preview shows, read from its screenshot: "Page 1 of 25" in its status
    line, else "/ 25" beside the page number in its bar."""
    width, height, _ = cr.pixels(shot)
    text = ''
    for name, area, pattern in (('status', '%dx%d+0+%d' % (width // 2, 40, height - 40), r'Page\s.{0,5}?of\s+(\d+)'),
                                ('bar', '%dx%d+0+0' % (width // 2, 45), r'/\s*(\d+)')):
        big = os.path.join(t.work, 'preview-%s.png' % name)
        subprocess.run(['convert', shot, '-crop', area, '+repage', '-resize', '300%', big], check=True,
                       timeout=pr.STEP_SECONDS)
        text += subprocess.run(['tesseract', big, '-', '--psm', '6'], capture_output=True, text=True,
                               timeout=pr.STEP_SECONDS, env=ONE_THREAD).stdout
        count = re.search(pattern, text)
        if count:
            break
    if not count:
        raise pr.Failure('no page count in the preview\'s bar (%r, see %s)' % (text.strip(), shot))
    return int(count.group(1))


def paging(t, name, details):
    """Every row selected from the first one, with or without the request details after their
    control transfers, printed to a PDF and shown in the print preview: the PDF's pages, the
    preview's pages, the request-detail lines of the PDF checked and cut by a box's outline, the
    widest values of request details on the first page checked and cut in the preview, and the
    pages whose number is not on white."""
    t.keys('ctrl+Home')
    t.still('the first page')
    _, bands = t.page(name + '-first')
    t.click_row(bands[0])
    t.keys('shift+ctrl+End')
    pdf = os.path.join(t.out, name + '.pdf')
    t.print_pdf(pdf, details)
    _, shot, frame = preview(t, name + '-preview')

    def counted():
        # A long log's preview may show its bar before it has counted its pages.
        try:
            return previewed_pages(t, shot)
        except pr.Failure:
            time.sleep(1.0)
            cr.grab(frame, shot)
            return None
    previewed = pr.wait_for('the page count in the preview', counted, 2 * pr.STEP_SECONDS)
    close_preview(t, frame)
    found, cut = cut_lines(pdf, t.work)
    values, cut_values = values_cut_in_preview(pdf, shot)
    return {'printed': pdf_pages(pdf), 'previewed': previewed, 'found': found, 'cut': cut, 'values': values,
            'cut values': cut_values, 'yellow footers': yellow_footers(pdf, t.work), 'preview': shot}


def file_printer_only(home):
    """The toolkit's print dialog offers only its file printer (no print server is asked)."""
    os.makedirs(os.path.join(home, 'config', 'gtk-3.0'))
    with open(os.path.join(home, 'config', 'gtk-3.0', 'settings.ini'), 'w') as f:
        f.write('[Settings]\ngtk-print-backends=file\n')


def times_run(folder, output, capture):
    out, home, work = fresh_folders(output, 'reader-times')
    file_printer_only(home)
    failures = []
    wm = pr.start_window_manager(home)
    try:
        p = pr.Program(folder, home, ['-NO-DESC-PARSER', capture])
        t = TimesRun(p, out, work)
        try:
            cr.wait_start_over(p)
            started = time.monotonic()
            t.learn()
            # The rows: the first, one OUT row in the middle, the last; each read before it is
            # selected, and selected (the exports and print take the selection).
            rows, _, origin_band = t.middle()
            screens = {'none': [None, t.font.read(rows, origin_band), None]}
            t.click_row(origin_band)
            t.keys('ctrl+End')
            t.still('the last page')
            rows, bands = t.page('last')
            screens['none'][2] = t.font.read(rows, bands[-1])
            t.click_row(bands[-1], 'ctrl')
            t.keys('ctrl+Home')
            t.still('the first page')
            rows, bands = t.page('first')
            screens['none'][0] = t.font.read(rows, bands[0])
            t.click_row(bands[0], 'ctrl')
            t.reader.shot('times-selected')
            print('screen without origin (%.0f s)' % (time.monotonic() - started))
            sources = {'none': t.outputs('times-none')}
            portrait = page_orientation(os.path.join(out, 'times-none.pdf'))
            print('text, CSV and print without origin (%.0f s)' % (time.monotonic() - started))

            # The origin on the middle row, through the context menu of its time cell ("Set Time
            # Origin Here", the last item but one).
            rows, bands, _ = t.middle()
            if origin_band not in bands or t.font.read(rows, origin_band) != screens['none'][1]:
                raise pr.Failure('the middle page came back otherwise (see %s)' % t.reader.shot('times-middle-again'))
            pr.xdotool('mousemove', '--window', p.main, str(TIME_COLUMN[1] - 40), str(sum(origin_band) // 2))
            pr.xdotool('click', '3')
            pr.wait_for('the context menu', p.menu_open)
            time.sleep(0.3)
            pr.screenshot('root', os.path.join(out, 'times-context-menu.png'))
            p.keys('Up', 'Up', 'Return')
            pr.wait_for('the context menu to close', lambda: not p.menu_open())
            screens['origin'] = t.screen(origin_band)
            t.reader.shot('times-origin')
            print('screen with origin (%.0f s)' % (time.monotonic() - started))
            landscape_setup(t)
            sources['origin'] = t.outputs('times-origin')
            landscape = page_orientation(os.path.join(out, 'times-origin.pdf'))
            print('text, CSV and landscape print with origin (%.0f s)' % (time.monotonic() - started))
            (width, height), shot, frame = preview(t)
            close_preview(t, frame)
            print('preview (%.0f s)' % (time.monotonic() - started))

        except pr.Failure as e:
            raise pr.Failure('%s (screen: %s)' % (e, pr.screenshot('root', os.path.join(out, 'times-failed.png'))))
        finally:
            p.kill()
    finally:
        pr.stop_window_manager(wm)

    print('%-7s %-6s %-18s %-16s %-16s %-18s' % ('origin', 'row', 'screen', 'text', 'CSV', 'print'))
    for case in ('none', 'origin'):
        text, csv, printed = sources[case]
        for i, row in enumerate(('first', 'origin', 'last')):
            cells = [screens[case][i], text[i] if i < len(text) else '-', csv[i],
                     printed[i] if i < len(printed) else '-']
            print('%-7s %-6s %-18s %-16s %-16s %-18s' % (case, row, *cells))
            if len({plain(c) for c in cells}) != 1:
                failures.append('%s row, origin %s: screen %r, text %r, CSV %r, print %r' % (row, case, *cells))
        if len(text) != 3 or len(printed) != 3:
            failures.append('origin %s: %d rows in the text, %d in print, not 3' % (case, len(text), len(printed)))
    if plain(screens['origin'][1]) != '0000':
        failures.append('the origin row shows %r, not 0' % screens['origin'][1])
    if not screens['origin'][0].startswith('-'):
        failures.append('the first row before the origin shows %r, no negative time' % screens['origin'][0])
    print('PDF before Print Setup: %s (%s); after Landscape: %s (%s); preview page %d x %d pixels (%s)' % (
        portrait[0], portrait[1], landscape[0], landscape[1], width, height, shot))
    if portrait[0] != 'portrait' or landscape[0] != 'landscape':
        failures.append('the printed pages are %s, then %s after Landscape in Print Setup' % (portrait[0], landscape[0]))
    if width <= height:
        failures.append('the preview page is %d x %d pixels after Landscape (see %s)' % (width, height, shot))
    for case in ('none', 'origin'):
        for kind in ('txt', 'csv'):
            path = os.path.join(out, 'times-%s.%s' % (case, kind))
            with open(path, 'rb') as f:
                end = f.read()[-3:]
            print('%s ends with %s' % (os.path.basename(path), end.hex(' ')))
            if not end.endswith(b'\r\n') or b'\x00' in end:
                failures.append('%s ends with the bytes %s, not its last line\'s CR LF' % (path, end.hex(' ')))
    if failures:
        raise pr.Failure('; '.join(failures))


def failed_export(t):
    """File > Export as CSV into a folder on a small tmpfs that another program has filled: the
    message's text (read from its screenshot), whether the file was left, the screenshot. None
    when no tmpfs can be mounted."""
    folder = os.path.join(t.work, 'full')
    os.makedirs(folder, exist_ok=True)
    if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', folder], capture_output=True).returncode:
        return None
    try:
        subprocess.run(['dd', 'if=/dev/zero', 'of=' + os.path.join(folder, 'filler'), 'bs=4k'], capture_output=True,
                       timeout=pr.STEP_SECONDS)
        path = os.path.join(folder, 'rows.csv')
        t.reader.rows_focused()
        t.p.keys('ctrl+a')
        t.reader.file_dialog('v', 'Export as CSV', path)
        message = pr.wait_for('the message about the export', t.reader.others)[0]
        time.sleep(0.5)
        shot = pr.screenshot(message, os.path.join(t.out, 'export-failed.png'))
        big = os.path.join(t.work, 'export-failed.png')
        subprocess.run(['convert', shot, '-resize', '300%', big], check=True, timeout=pr.STEP_SECONDS)
        text = ' '.join(subprocess.run(['tesseract', big, '-', '--psm', '6'], capture_output=True, text=True,
                                       timeout=pr.STEP_SECONDS, env=ONE_THREAD).stdout.split())
        t.p.focus(message)
        t.p.keys('Return')
        pr.wait_for('the message to close', lambda: message not in pr.windows(t.p.proc.pid))
        return text, os.path.exists(path), shot
    finally:
        subprocess.run(['umount', '-l', folder], capture_output=True)


def paging_run(folder, output, capture):
    out, home, work = fresh_folders(output, 'reader-paging')
    file_printer_only(home)
    failures = []
    pages = {}
    wm = pr.start_window_manager(home)
    try:
        # The requests are decoded: their details are printed in boxes.
        p = pr.Program(folder, home, [capture])
        t = TimesRun(p, out, work)
        try:
            cr.wait_start_over(p)
            started = time.monotonic()
            for orientation in ('portrait', 'landscape'):
                if orientation == 'landscape':
                    landscape_setup(t)
                for details in (True, False):
                    case = '%s-%s' % (orientation, 'details' if details else 'none')
                    pages[case] = paging(t, 'paging-' + case, details)
                    print('%s: printed and previewed, %d and %d pages (%.0f s)' % (
                        case, pages[case]['printed'], pages[case]['previewed'], time.monotonic() - started))
            export = failed_export(t)
        except pr.Failure as e:
            raise pr.Failure('%s (screen: %s)' % (e, pr.screenshot('root', os.path.join(out, 'paging-failed.png'))))
        finally:
            p.kill()
    finally:
        pr.stop_window_manager(wm)
    for case, r in pages.items():
        print('%s: %d pages printed, %d in the preview; %d last lines of detail boxes looked at, %d cut; %d widest '
              'values on page 1, %d cut in the preview; page numbers off white on pages %s' % (
                  case, r['printed'], r['previewed'], len(r['found']), len(r['cut']), len(r['values']),
                  len(r['cut values']), ', '.join(r['yellow footers']) or 'none'))
        if r['printed'] < 2 or r['printed'] != r['previewed']:
            failures.append('%s: %d pages printed, %d in the preview' % (case, r['printed'], r['previewed']))
        if case.endswith('-details'):
            if not r['found'] or not r['values']:
                failures.append('%s: no request-detail box printed (no %s, no %s on page 1)' % (
                    case, ' or '.join(LAST_LINES), ' or '.join(WHOLE_VALUES)))
            if r['cut']:
                failures.append('%s: a box outline runs through %s' % (case, ', '.join(r['cut'])))
            if r['cut values']:
                failures.append('%s: the preview cuts %s (see %s)' % (case, ', '.join(r['cut values']), r['preview']))
        elif r['found'] or r['values']:
            failures.append('%s: request details printed without them chosen' % case)
        if r['yellow footers']:
            failures.append('%s: the page number is not on white on pages %s' % (case, ', '.join(r['yellow footers'])))
    if export is None:
        print('no tmpfs could be mounted: the export onto a full folder was not tried')
    else:
        text, left, shot = export
        print('export onto a full folder: %r' % text)
        if not re.search(r'export to .*rows\.csv.* failed', text) or 'No space left on device' not in text:
            failures.append('the failed export said %r (see %s)' % (text, shot))
        if left:
            failures.append('the failed export left its file behind')
    if failures:
        raise pr.Failure('; '.join(failures))


def times_main(argv, run=None):
    if not pr.on_display(argv, 5, __doc__):
        return 2
    if not os.path.exists(argv[4]):
        print('FAILED: no capture at ' + argv[4])
        return 1
    for tool in ('pdftotext', 'pdfinfo', 'pdftoppm', 'xclip') + (('tesseract',) if run else ()):
        if not shutil.which(tool):
            print('skipped: no %s' % tool)
            return 0
    try:
        (run or times_run)(os.path.abspath(argv[1]), os.path.abspath(argv[2]), os.path.abspath(argv[4]))
    except pr.Failure as e:
        print('FAILED:', e)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    if sys.argv[3:4] == ['times']:
        sys.exit(times_main(sys.argv))
    if sys.argv[3:4] == ['paging']:
        sys.exit(times_main(sys.argv, paging_run))
    sys.exit(cr.unit_run_main(sys.argv, __doc__, 5, run))
