#!/usr/bin/env python3
"""The in-place edit of the real program gives the keyboard back to the list it edits over: in the
mark list of a log (Jump > Edit Marks...), typing into the list edits the selected mark's
comment in place; Enter (or, in a second run, Esc) ends the edit, and the next key reaches the
dialog again: Esc closes it. Under a window manager; nothing may come on stderr. Screenshots go
to the output folder.

usage: inplace_edit_keys.py PROGRAM_FOLDER OUTPUT_FOLDER CAPTURE
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'app', 'shell'))
from program_run import (Failure, Program, fresh_home, screenshot, start_window_manager,  # noqa: E402
                         stop_window_manager, wait_for, windows, xdotool)


def run(folder, out, capture):
    wm = start_window_manager(out)
    program = None
    try:
        program = Program(folder, fresh_home(out, 'edit-keys'), [capture])
        # A row of the log gets mark 1.
        g = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', program.main))
        program.click(program.main, int(g['WIDTH']) // 3, int(g['HEIGHT']) // 2)
        program.keys('ctrl+m')

        def mark_list():
            program.menu('j', 'e')  # Jump > Edit Marks...
            dialog = program.dialog('Mark')
            program.focus(dialog)
            return dialog

        for ending_key in ('Return', 'Escape'):
            dialog = mark_list()
            program.keys('Down')  # a mark of the list selected
            program.type('note')  # starts the edit of its comment
            program.keys(ending_key)  # ends the edit
            name = ending_key.lower()
            screenshot('root', os.path.join(out, 'edit-keys-%s-edited.png' % name))
            if dialog not in windows(program.proc.pid):
                raise Failure('%s that ended the edit closed the mark list' % ending_key)
            program.keys('Escape')
            try:
                wait_for('the mark list to close on Escape after an edit ended with %s' % ending_key,
                         lambda: dialog not in windows(program.proc.pid), 5)
            except Failure:
                screenshot('root', os.path.join(out, 'edit-keys-%s-still-open.png' % name))
                raise
        errors = program.stderr_text().strip()
        if errors:
            raise Failure('stderr: ' + errors.splitlines()[0])
    finally:
        if program:
            program.kill()
        stop_window_manager(wm)


def main():
    if len(sys.argv) != 4 or not os.environ.get('DISPLAY'):
        print(__doc__)
        return 2
    folder, out, capture = (os.path.abspath(a) for a in sys.argv[1:4])
    if not os.path.exists(capture):
        print('FAILED: no capture at ' + capture)
        return 1
    os.makedirs(out, exist_ok=True)
    try:
        run(folder, out, capture)
    except Failure as e:
        print('FAILED:', e)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
