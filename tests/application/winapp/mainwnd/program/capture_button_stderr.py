#!/usr/bin/env python3
"""The toolbar's start button of the real program, under a window manager and with the software
unit: a VBUS capture from the button's drop-down menu, stopped with the button, then a second one
started with the button while the first VBUS log stays open. The pointer stays on the button, so
the frame shows the button's help text as soon as the capture's notice has gone and the frame is
enabled again, while the new log's tab has just come into the frame. Nothing may come on stderr.
Once the capture has stopped, the VBUS bar's texts are drawn as enabled again, also those whose
text did not change while the frame was disabled. Screenshots go to the output folder.

usage: capture_button_stderr.py PROGRAM_FOLDER OUTPUT_FOLDER
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.join(HERE, '..', '..', 'app', 'shell'))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'vbus'))
from program_run import Failure, screenshot, wait_for, xdotool  # noqa: E402
from capture_run import START_BUTTON, VBUS_ROW, grab, pixel_rows, window_name  # noqa: E402
from vbus_program_run import capture_menu, dialogs, no_stderr, program_with_unit  # noqa: E402


# The pixel rows of the first row of a VBUS log's list, below its heading.
LIST_FIRST_ROW = (318, 334)


def run(folder, out):
    # Record into: a new log; VBUS every 100 ms.
    log_op = '<RecordingTarget>1</RecordingTarget><VbusSamplingRate>0.1</VbusSamplingRate>'
    with program_with_unit(folder, out, 'button', log_op) as (program, _, _):
        def titled(text):
            return wait_for('"%s" in the main window\'s title' % text, lambda: text in window_name(program.main))

        def idle():
            """The button shows its idle picture, a red dot."""
            rows = pixel_rows(grab(program.main, os.path.join(out, 'button.ppm')))
            x, y = START_BUTTON
            return any(r > 180 and g < 90 and b < 90 for row in rows[y - 4:y + 5]
                       for r, g, b in (row[3 * i:3 * i + 3] for i in range(x - 4, x + 5)))

        def units_drawn_enabled():
            """The units beside the VBUS bar's values ("V", "mA", "W"; their texts never change)
            have pixels of the normal text colour, not only the lighter one of disabled text."""
            rows = pixel_rows(grab(program.main, os.path.join(out, 'vbus-bar.ppm')))
            return any(max(row[3 * i:3 * i + 3]) < 70 for row in rows[VBUS_ROW[0]:VBUS_ROW[1]]
                       for i in range(98, 122))

        def sample_listed():
            """The first row of the VBUS log's list holds text (a sample's time and values)."""
            rows = pixel_rows(grab(program.main, os.path.join(out, 'vbus-list.ppm')))
            return any(max(row[3 * i:3 * i + 3]) < 100 for row in rows[LIST_FIRST_ROW[0]:LIST_FIRST_ROW[1]]
                       for i in range(5, 640))

        def button():
            xdotool('mousemove', '--window', program.main, str(START_BUTTON[0]), str(START_BUTTON[1]))
            xdotool('click', '1')

        capture_menu(program, 'v')  # Start VBUS Capture: the first VBUS log
        titled('PelmorVBus1')
        wait_for('the first VBUS capture to run', lambda: not idle())
        # Stopped before its first sample, the log would stay empty, and the next capture would
        # record into that empty log instead of a second one.
        wait_for('the first sample in the VBUS log\'s list', sample_listed)
        button()  # stops it
        wait_for('the first VBUS capture to stop', idle)
        screenshot('root', os.path.join(out, 'button-first-vbus-log.png'))
        wait_for('the VBUS bar drawn as enabled once the capture has stopped', units_drawn_enabled)
        button()  # the same mode again: a second VBUS log, the first one still open
        titled('PelmorVBus2')
        wait_for('the second VBUS capture to run', lambda: not idle())
        screenshot('root', os.path.join(out, 'button-second-vbus-log.png'))
        button()
        wait_for('the second VBUS capture to stop', idle)
        if dialogs(program):
            raise Failure('a window came up besides the main window')
        no_stderr(program, 'two VBUS captures from the toolbar button')


def main():
    if len(sys.argv) != 3 or not os.environ.get('DISPLAY'):
        print(__doc__)
        return 2
    folder, out = (os.path.abspath(a) for a in sys.argv[1:3])
    if not os.path.exists(os.path.join(folder, 'unitsim')):
        print('the software unit is not built')
        return 77
    os.makedirs(out, exist_ok=True)
    try:
        run(folder, out)
    except Failure as e:
        print('FAILED:', e)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
