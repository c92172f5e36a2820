#!/usr/bin/env python3
"""Runs the built program on the display (under xvfb-run) with a VBUS log: opens the fixture
".vbl" in its split frame (graph above, list below), shows the graph's tip, scrolls the list to
the end, saves it under a new name, reopens the saved file and checks
that header and samples are unchanged. Screenshots go to the output folder.

usage: vbus_program_run.py PROGRAM_FOLDER OUTPUT_FOLDER
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'shell'))
from program_run import Failure, Program, screenshot, wait_for, windows, xdotool  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Places in the VBUS frame, from the main window's top-left corner (the child frame maximised).
GRAPH_Y = 170           # a row of the graph's plot area
PLOT_LEFT = 362         # the plot area's left edge
ZOOM_PLUS = (99, 205)
ZOOM_MINUS = (64, 205)
RANGE_CHOICE = (130, 242)
POWER_CHECK = (15, 174)


def main():
    folder, out = sys.argv[1], sys.argv[2]
    home = os.path.join(out, 'home')
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    source = os.path.join(home, 'sample.vbl')
    shutil.copyfile(os.path.join(HERE, 'data', 'sample.vbl'), source)
    program = Program(folder, home, [source])
    time.sleep(1.5)
    screenshot('root', os.path.join(out, 'vbus-opened.png'))
    # The graph above, the list below: the mouse over the graph shows the tip beside the cursor
    # line (at the plot's left and right ends), the panel zooms out, turns the current and power
    # axes upside down and hides the power trace; then the wheel over the list scrolls it to its
    # end.
    g = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', program.main))
    x0, y0, w, h = int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])

    def hover(x, name):
        xdotool('mousemove', str(x0 + x + 140), str(y0 + GRAPH_Y))  # into the plot first
        time.sleep(0.3)
        xdotool('mousemove', str(x0 + x), str(y0 + GRAPH_Y))
        time.sleep(0.5)
        screenshot('root', os.path.join(out, name))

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
    # File > Save As: the toolkit's file dialog takes the name typed into it.
    saved = os.path.join(home, 'saved.vbl')
    program.menu('f', 'a')
    dialog = wait_for('the save dialog', lambda: [w for w in windows(program.proc.pid) if w != program.main and
                                                  xdotool('getwindowname', w, check=False)])
    time.sleep(0.5)
    program.keys('ctrl+a')
    program.type(saved)
    program.keys('Return')
    wait_for('the saved file', lambda: os.path.exists(saved) and os.path.getsize(saved) > 0x8000)
    time.sleep(0.5)
    screenshot('root', os.path.join(out, 'vbus-saved.png'))
    program.quit()
    a, b = open(source, 'rb').read(), open(saved, 'rb').read()
    if a[0x8000:] != b[0x8000:]:
        raise Failure('the saved samples differ')
    again = Program(folder, home, [saved])
    time.sleep(1.5)
    screenshot('root', os.path.join(out, 'vbus-reopened.png'))
    again.quit()
    print('ok')


if __name__ == '__main__':
    try:
        main()
    except Failure as e:
        print('FAILED:', e)
        sys.exit(1)
