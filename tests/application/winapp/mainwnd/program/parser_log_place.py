#!/usr/bin/env python3
"""The description message window of the real program under a window manager: started with
-LOG over a copy of the description files in which one file is broken (its digest renewed, so
the catalogue accepts it), the program shows the description's message in "Description
messages" and, at the same moment, the message that the description files could not be loaded.
The message window comes up below the main window's menu bar (not over the menu bar in the
screen's corner), and the load message stays on top of it. OK on the load message and File >
Exit end the program. Nothing may come on stderr. Screenshots go to the output folder.

usage: parser_log_place.py PROGRAM_FOLDER OUTPUT_FOLDER
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(HERE, '..', '..', 'app', 'shell'))
from program_run import (STEP_SECONDS, Failure, fresh_home, program_environment, screenshot,  # noqa: E402
                         start_window_manager, stop_window_manager, wait_for, window_area, windows, xdotool)

# The main window's menu bar, and the message window's own title bar above its client area, lie
# within this many pixels below the top of the main window's client area.
MENU_AND_TITLE = 60


def stacking():
    """The managed windows from the bottom to the top, as decimal ids."""
    r = subprocess.run(['xprop', '-root', '_NET_CLIENT_LIST_STACKING'], capture_output=True, text=True,
                       timeout=STEP_SECONDS)
    ids = r.stdout.split('#')[-1].replace(',', ' ').split() if '#' in r.stdout else []
    return [str(int(i, 16)) for i in ids]


def run(folder, out):
    home = fresh_home(out, 'home')
    descriptions = os.path.join(out, 'descriptions')
    shutil.rmtree(descriptions, ignore_errors=True)
    shutil.copytree(os.path.join(folder, 'data'), descriptions)
    with open(os.path.join(descriptions, 'zuz_hid.zuz'), 'a') as f:
        f.write('this is broken {{{\n')
    subprocess.run([os.path.join(folder, 'zuzcatalog'), descriptions], check=True, capture_output=True,
                   timeout=STEP_SECONDS)
    errors = os.path.join(home, 'program-stderr.txt')
    with open(errors, 'wb') as err:
        proc = subprocess.Popen([os.path.join(folder, 'pelmor'), '-LOG', '-ZUZ-PATH', descriptions], cwd=home,
                                env=program_environment(home), stdout=subprocess.DEVNULL, stderr=err)
    try:
        def named(pattern):
            found = windows(proc.pid, pattern)
            return found[0] if found else None

        main = wait_for('the main window', lambda: named('^Pelmor - '))
        log = wait_for('the "Description messages" window', lambda: named('^Description messages$'))
        box = wait_for('the load message', lambda: named('^Pelmor$'))

        def placed():
            main_top = window_area(main)[3]
            log_top = window_area(log)[3]
            order = stacking()
            return (log_top >= main_top + MENU_AND_TITLE and log in order and box in order and
                    order.index(box) > order.index(log))
        try:
            wait_for('the message window below the menu bar and the load message over it', placed)
        finally:
            screenshot('root', os.path.join(out, 'parser-log.png'))
        xdotool('windowfocus', '--sync', box, check=False)
        xdotool('key', '--clearmodifiers', 'Return')
        wait_for('the load message to close', lambda: not named('^Pelmor$'))
        xdotool('windowfocus', '--sync', main, check=False)
        xdotool('key', '--clearmodifiers', 'alt+f')
        wait_for('the File menu', lambda: any(
            '_MENU' in subprocess.run(['xprop', '-id', w, '_NET_WM_WINDOW_TYPE'], capture_output=True, text=True,
                                      timeout=STEP_SECONDS).stdout
            for w in xdotool('search', '--onlyvisible', '--pid', str(proc.pid), check=False)))
        xdotool('key', '--clearmodifiers', 'x')
        code = proc.wait(STEP_SECONDS)
        if code != 0:
            raise Failure('exit code %d' % code)
        with open(errors, errors='replace') as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        if lines:
            raise Failure('%d lines on stderr, the first: %s' % (len(lines), lines[0]))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    if len(sys.argv) != 3 or not os.environ.get('DISPLAY'):
        print(__doc__)
        return 2
    folder, out = (os.path.abspath(a) for a in sys.argv[1:3])
    os.makedirs(out, exist_ok=True)
    wm = start_window_manager(out)
    try:
        run(folder, out)
    except Failure as e:
        print('FAILED:', e)
        return 1
    finally:
        stop_window_manager(wm)
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
