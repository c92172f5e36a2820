#!/usr/bin/env python3
"""Works the main window's own parts in the built program, under a window manager, the way a user
does (single clicks, keys, menus), keeping screenshots in OUTPUT_FOLDER/screenshots:

jump-text: two marks with comments on a shared capture; a click on another row, then F2: the
  message pane shows the jump's text (longer than "Ready", longer still for the longer comment)
  and keeps it while the pointer moves over the rows; a menu opened and closed brings "Ready"
  back; F2 goes through both marks and back, each with its own text.
tab-comment: two logs, each in its tab; a right click on the tab of the log behind brings it to
  the front with its comment dialog, and the comment typed there names it in the title; a right
  click on the empty end of the tab row opens nothing.
about-enter: Help > About, Enter closes it; opened again, a click into the version history, then
  Enter closes it too.
help-texts: a highlighted menu item shows its prompt in the message pane, each item its own, and so
  does the toolbar button under the pointer; "Ready" comes back once the menu is closed or the
  pointer has left the button. The same for the popup menus: a row's menu (right click) and the
  start button's drop-down (its arrow).
help-viewer: the help book opened again and again, each time closed by the window manager's close:
  F1 in the main window (the viewer beside it), F1 in the comment dialog and in the find dialog
  (the viewer modal over them). File > Exit ends with status 0, and nothing came on stderr.

usage: frame_run.py PROGRAM_FOLDER OUTPUT_FOLDER jump-text|tab-comment|about-enter|help-texts CAPTURE
       frame_run.py PROGRAM_FOLDER OUTPUT_FOLDER help-viewer
"""
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capture_run import differ, grab, pixel_rows  # noqa: E402
from program_run import (STEP_SECONDS, Failure, Program, exit_answering_no, exit_without_saving,  # noqa: E402
                         fresh_home, hand_over, on_display, screenshot, start_window_manager, stop_window_manager,
                         wait_for, windows, xdotool)

# The message pane: the left part of the status bar at the main window's bottom.
MESSAGE_PANE = (4, 22, 420, 4)  # left, height above the bottom, width, height of the bar's edge
# The tab row below the toolbar, from the main window's top-left corner.
TAB_ROW_Y = 84
# Rows of the log view on the first page, from the main window's top-left corner.
ROW_Y = (335, 400, 545)
# The capture settings button of the toolbar, from the main window's top-left corner.
SETTINGS_BUTTON = (595, 45)
# The arrow of the start button beside it, which opens the capture menu.
START_ARROW = (572, 45)
# Where the pointer rests while the message pane is looked at: the empty end of the tab row (no
# row's tip, no toolbar button's help text).
REST = (900, TAB_ROW_Y)


class Run:
    def __init__(self, folder, output, name):
        self.output = output
        self.shots = os.path.join(output, 'screenshots')
        self.home = fresh_home(output, 'frame-' + name)
        self.work = os.path.join(self.home, 'pictures')
        self.name = name

    def shot(self, what):
        return screenshot('root', os.path.join(self.shots, 'frame-%s-%s.png' % (self.name, what)))


def message_pane(p, run, name):
    """The message pane's pixel rows (the status bar's left part)."""
    rows = pixel_rows(grab(p.main, os.path.join(run.work, name + '.ppm')))
    left, above, width, edge = MESSAGE_PANE
    return [r[3 * left:3 * (left + width)] for r in rows[len(rows) - above:len(rows) - edge]]


def ink_end(rows):
    """One past the rightmost column with text in it (a dark pixel); 0 for an empty pane."""
    end = 0
    for row in rows:
        for x in range(len(row) // 3 - 1, end - 1, -1):
            if max(row[3 * x:3 * x + 3]) < 110:
                end = x + 1
                break
    return end


def steady_pane(p, run, name, seconds=STEP_SECONDS):
    """The message pane once it shows the same for a second (a log indexing its rows writes its
    progress there)."""
    state = {'rows': None, 'since': time.monotonic()}

    def steady():
        rows = message_pane(p, run, name)
        if rows != state['rows']:
            state['rows'], state['since'] = rows, time.monotonic()
            return None
        return rows if time.monotonic() - state['since'] >= 1.0 else None
    return wait_for('the message pane to hold still (%s)' % name, steady, seconds)


def rest(p):
    xdotool('mousemove', '--window', p.main, *map(str, REST))


def set_mark(p, y, number, comment):
    """Mark `number` (the lowest free one, which the mark dialog offers) on the row at `y`, with
    its comment typed into the dialog's comment cell."""
    p.click(p.main, 500, y)
    p.menu('j', 'c')  # Jump > Mark Cursor Row
    dialog = p.dialog('Mark')
    p.focus(dialog)
    xdotool('mousemove', '--window', dialog, '200', str(48 + 23 * (number - 1)))  # the mark's comment cell
    xdotool('click', '--repeat', '2', '--delay', '80', '1')
    time.sleep(STEP_SECONDS / 20)  # the cell's editor opens late on a busy machine
    p.type(comment)
    p.keys('Return')
    geometry = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', dialog))
    p.click(dialog, int(geometry['WIDTH']) - 140, int(geometry['HEIGHT']) - 25)  # Set, left of Cancel
    wait_for('the mark dialog to close', lambda: not windows(p.proc.pid, '^Mark$'))


def run_jump_text(folder, output, capture):
    run = Run(folder, output, 'jump-text')
    log = os.path.join(run.home, os.path.basename(capture))
    shutil.copy(capture, log)
    p = Program(folder, run.home, ['-NO-DESC-PARSER', log])
    try:
        wait_for('the main window alone', p.only_window)
        rest(p)
        ready = steady_pane(p, run, 'ready')
        set_mark(p, ROW_Y[0], 1, 'first mark')
        set_mark(p, ROW_Y[1], 2, 'second mark, with longer words')
        p.click(p.main, 500, ROW_Y[2])  # another row: the cursor leaves the marks
        rest(p)
        if steady_pane(p, run, 'clicked') != ready:
            raise Failure('the message pane shows something else than "Ready" before the jump (see %s)' %
                          run.shot('clicked'))
        run.shot('before-jump')

        def jump(what):
            before = message_pane(p, run, 'before-' + what)
            p.focus(p.main)
            p.keys('F2')
            wait_for('the jump to %s to write the message pane' % what,
                     lambda: message_pane(p, run, 'jumping') != before)
            rows = steady_pane(p, run, what)
            run.shot(what)
            return rows

        first = jump('first-mark')
        if first == ready or ink_end(first) < 2.5 * ink_end(ready):
            raise Failure('the message pane does not show the first mark\'s text (%d columns of text, "Ready" %d)'
                          % (ink_end(first), ink_end(ready)))
        # Idle passes (the pointer over the rows and away) leave the text.
        for x, y in ((300, ROW_Y[0]), (600, ROW_Y[2]), (700, ROW_Y[1])):
            xdotool('mousemove', '--window', p.main, str(x), str(y))
            time.sleep(0.4)
        rest(p)
        if steady_pane(p, run, 'first-mark-later') != first:
            raise Failure('the first mark\'s text did not stay in the message pane (see %s)' %
                          run.shot('first-mark-later'))
        # A menu's help texts are messages too: once the menu is closed the idle text is back.
        p.menu('j', 'Down')
        p.keys('Escape', 'Escape')
        wait_for('the menu to close', lambda: not p.menu_open())
        if steady_pane(p, run, 'menu-closed') != ready:
            raise Failure('"Ready" is not back in the message pane after a menu (see %s)' % run.shot('menu-closed'))
        second = jump('second-mark')
        if ink_end(second) <= ink_end(first):
            raise Failure('the second mark\'s longer comment is not longer in the message pane (%d, %d columns)'
                          % (ink_end(second), ink_end(first)))
        if jump('first-mark-again') != first:
            raise Failure('F2 back at the first mark does not show its text again')
        if exit_without_saving(p) != 0:
            raise Failure('exit code not 0')
    finally:
        p.kill()


def run_help_texts(folder, output, capture):
    run = Run(folder, output, 'help-texts')
    log = os.path.join(run.home, os.path.basename(capture))
    shutil.copy(capture, log)
    p = Program(folder, run.home, ['-NO-DESC-PARSER', log])
    try:
        wait_for('the main window alone', p.only_window)
        rest(p)
        ready = steady_pane(p, run, 'ready')

        def prompt(what):
            rows = steady_pane(p, run, what)
            run.shot(what)
            if ink_end(rows) < 3 * ink_end(ready):
                raise Failure('no help text in the message pane for %s (%d columns of text, "Ready" %d)'
                              % (what, ink_end(rows), ink_end(ready)))
            return rows

        def ready_again(what):
            if steady_pane(p, run, what) != ready:
                raise Failure('"Ready" is not back in the message pane %s (see %s)' % (what, run.shot(what)))

        # Capture: Start is highlighted as the menu opens, Down goes to Stop, then Capture Settings.
        p.menu('c', 'Down')
        stop = prompt('capture-stop')
        p.keys('Down')
        if prompt('capture-settings') == stop:
            raise Failure('Capture Settings shows the same text as Stop')
        p.keys('Escape', 'Escape')
        wait_for('the menu to close', lambda: not p.menu_open())
        ready_again('after the menu')
        xdotool('mousemove', '--window', p.main, *map(str, SETTINGS_BUTTON))
        prompt('toolbar-button')
        rest(p)
        ready_again('after the toolbar button')

        def popup(what, x, y, button, items):
            """Opens a popup menu with a click and walks its first `items` items with Down: each
            shows a help text of its own; "Ready" is back once Escape has closed it."""
            xdotool('mousemove', '--window', p.main, str(x), str(y))
            xdotool('click', button)
            wait_for('the %s to open' % what, p.menu_open)
            shown = []
            for i in range(items):
                p.keys('Down')
                rows = prompt('%s-%d' % (what, i + 1))
                if shown and rows == shown[-1]:
                    raise Failure('item %d of the %s shows the text of the item before it' % (i + 1, what))
                shown.append(rows)
            p.keys('Escape')
            wait_for('the %s to close' % what, lambda: not p.menu_open())
            rest(p)
            ready_again('after the %s' % what)

        # A row's menu: the quick-filter items of its transaction, then the view's commands.
        popup('row-menu', 400, ROW_Y[0], '3', 8)
        # The capture menu: Start, Stop, Start Normal Capture, Start Repeated Capture.
        popup('capture-menu', START_ARROW[0], START_ARROW[1], '1', 4)
        if exit_without_saving(p) != 0:
            raise Failure('exit code not 0')
    finally:
        p.kill()


def title(p):
    return ' '.join(xdotool('getwindowname', p.main))


def right_click(p, x, y):
    xdotool('mousemove', '--window', p.main, str(x), str(y))
    xdotool('click', '3')


def run_tab_comment(folder, output, capture):
    run = Run(folder, output, 'tab-comment')
    first, second = (os.path.join(run.home, name) for name in ('first.dt', 'second.dt'))
    for path in (first, second):
        shutil.copy(capture, path)
    p = Program(folder, run.home, ['-NO-DESC-PARSER', first])
    try:
        wait_for('the main window alone', p.only_window)
        hand_over(p, second)
        wait_for('the second log in front', lambda: title(p) == 'Pelmor - second.dt')
        wait_for('the main window alone', p.only_window)
        run.shot('two-logs')
        # The empty end of the tab row is no tab.
        width = int(dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', p.main))['WIDTH'])
        right_click(p, width - 60, TAB_ROW_Y)
        time.sleep(1.0)
        if p.named_windows() != [p.main] or title(p) != 'Pelmor - second.dt':
            raise Failure('a right click past the tabs did something (see %s)' % run.shot('past-the-tabs'))
        # The first tab: the log behind comes to the front with its comment dialog.
        right_click(p, 40, TAB_ROW_Y)
        dialog = p.dialog('Comment')
        run.shot('tab-right-click')
        if title(p) != 'Pelmor - first.dt':
            raise Failure('the log of the tab clicked is not in front: the title reads %r' % title(p))
        p.focus(dialog)
        p.type('tab words')
        p.click_ok(dialog)
        wait_for('the comment dialog to close', lambda: not windows(p.proc.pid, '^Comment$'))
        wait_for('the comment in the title', lambda: title(p) == 'Pelmor - first.dt : (tab words)')
        run.shot('commented')
        if exit_answering_no(p) != 0:
            raise Failure('exit code not 0')
    finally:
        p.kill()


def run_about_enter(folder, output):
    run = Run(folder, output, 'about-enter')
    p = Program(folder, run.home, ['-NO-DESC-PARSER'])
    try:
        wait_for('the main window alone', p.only_window)
        for click_history in (False, True):
            p.menu('h', 'a')
            about = p.dialog('About Pelmor')
            p.focus(about)
            time.sleep(0.5)
            what = 'about-history' if click_history else 'about'
            if click_history:
                p.click(about, 200, 160)  # into the version history
                time.sleep(0.3)
            run.shot(what)
            p.keys('Return')
            wait_for('Enter to close the About box (%s)' % what, lambda: not windows(p.proc.pid, '^About Pelmor$'), 10)
        if p.quit() != 0:
            raise Failure('exit code not 0')
    finally:
        p.kill()


def run_help_viewer(folder, output):
    run = Run(folder, output, 'help-viewer')
    p = Program(folder, run.home, ['-NO-DESC-PARSER'])
    try:
        def viewers():
            return windows(p.proc.pid, '^Help')

        def show_and_close(focus, what):
            """F1 with the keyboard in `focus`: the viewer comes up; Alt+F4 (the window manager's
            close) takes it down again."""
            p.focus(focus)
            p.keys('F1')
            viewer = wait_for('the help viewer from ' + what, viewers)[0]
            time.sleep(0.5)  # laid out and drawn by now
            run.shot(what.replace(' ', '-'))
            p.focus(viewer)
            p.keys('alt+F4')
            wait_for('the help viewer from %s to close' % what, lambda: viewer not in windows(p.proc.pid))

        wait_for('the main window alone', p.only_window)
        for _ in range(3):
            show_and_close(p.main, 'the main window')
            comment = p.comment_edit()
            show_and_close(comment, 'the comment dialog')
            p.focus(comment)
            p.keys('Escape')
            wait_for('the comment dialog to close', lambda: comment not in windows(p.proc.pid))
            p.menu('e', 'f')
            find = p.dialog('Find')
            show_and_close(find, 'the find dialog')
            p.focus(find)
            p.keys('Escape')
            wait_for('the find dialog to close', lambda: find not in windows(p.proc.pid))
        code = p.quit()
        if code != 0:
            raise Failure('exit code %d' % code)
        lines = [line for line in p.stderr_text().splitlines() if line.strip()]
        if lines:
            raise Failure('%d lines on stderr, the first: %s' % (len(lines), lines[0]))
    finally:
        p.kill()


def main(argv):
    if not on_display(argv, 4, __doc__):
        return 2
    folder, output, mode = argv[1], argv[2], argv[3]
    if mode not in ('jump-text', 'tab-comment', 'about-enter', 'help-texts', 'help-viewer'):
        print(__doc__)
        return 2
    if mode not in ('about-enter', 'help-viewer') and (len(argv) < 5 or not os.path.exists(argv[4])):
        print('FAILED: no capture given')
        return 1
    wm = start_window_manager(output)
    try:
        if mode == 'jump-text':
            run_jump_text(folder, output, argv[4])
        elif mode == 'tab-comment':
            run_tab_comment(folder, output, argv[4])
        elif mode == 'help-texts':
            run_help_texts(folder, output, argv[4])
        elif mode == 'help-viewer':
            run_help_viewer(folder, output)
        else:
            run_about_enter(folder, output)
    except Failure as e:
        try:
            e = '%s (screen: %s)' % (e, screenshot('root', os.path.join(output, 'screenshots',
                                                                          'frame-%s-failed.png' % mode)))
        except Exception:
            pass
        print('FAILED:', e)
        return 1
    finally:
        stop_window_manager(wm)
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
