#!/usr/bin/env python3
"""Runs the built program on the display (DISPLAY must be set, e.g. under xvfb-run) over a copy of
the trigger-pages settings fixture and drives the capture settings dialog with xdotool, the way a
user would: every page is photographed, Cancel must leave the settings file byte for byte, OK
without changes writes the complete document, OK after changing the log operation and checking a
new real-time filter changes exactly those parts, and a data folder that cannot take files gives
the save error and leaves the file alone. Every wait is bounded.

usage: program_settings.py PROGRAM_FOLDER OUTPUT_FOLDER FIXTURE no-unit|unit
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'shell'))
import program_run as pr  # noqa: E402

TITLE = 'Capture Settings'


def settings_file(home):
    return os.path.join(home, 'data', 'Tarvo', 'Pelmor', 'LogSettings.qrx')


def read(path):
    with open(path, 'rb') as f:
        return f.read()


class Run:
    def __init__(self, folder, output, fixture, mode, env):
        self.output = output
        self.mode = mode
        self.home = pr.fresh_home(output, 'program-settings-' + mode)
        os.makedirs(os.path.dirname(settings_file(self.home)))
        shutil.copy(fixture, settings_file(self.home))
        self.p = pr.Program(folder, self.home, ['-NO-DESC-PARSER'], env)

    def shot(self, window, name):
        return pr.screenshot(window, os.path.join(self.output, 'screenshots', 'settings-%s-%s.png' % (self.mode, name)))

    def others(self, dialog=None):
        """Named windows of the program besides the main window and the dialog: messages."""
        return [w for w in self.p.named_windows() if w not in (self.p.main, dialog)]

    def dismiss_messages(self, dialog, settle=1.2):
        time.sleep(settle)  # the dialog's notices come up half a second after it opened
        for _ in range(8):
            found = self.others(dialog)
            if not found:
                return
            # Return goes to a message that has the focus. Which one is on top is not known
            # from the window list, and a key sent while a message is still taking the focus
            # can be lost: each one is tried, the newest first, until one goes (a stray key
            # cannot reach the disabled windows under a message).
            for message in reversed(found):
                if message not in self.others(dialog):
                    break
                if self.close_message(dialog, message):
                    break
            else:
                names = [' '.join(pr.xdotool('getwindowname', w, check=False)) + ' ' +
                         ' '.join(pr.xdotool('getwindowgeometry', '--shell', w, check=False)) + ' ' +
                         subprocess.run(['xprop', '-id', w, '_NET_WM_WINDOW_TYPE', 'WM_TRANSIENT_FOR', 'WM_CLASS'],
                                        capture_output=True, text=True).stdout.replace('\n', ' ')
                         for w in self.others(dialog)]
                raise pr.Failure('no message closed: %s' % names)
        raise pr.Failure('messages keep coming up')

    def close_message(self, dialog, message):
        """Return to the message, then a click on its button (the box's bottom row, centred)
        when the key did not reach it; true once it has gone."""
        def gone():
            return message not in self.others(dialog)
        self.p.focus(message)
        self.p.keys('Return')
        try:
            return pr.wait_for('a message to close', gone, 2)
        except pr.Failure:
            pass
        g = dict(line.split('=') for line in pr.xdotool('getwindowgeometry', '--shell', message, check=False))
        if 'WIDTH' not in g:
            return gone()
        self.p.click(message, int(g['WIDTH']) // 2, int(g['HEIGHT']) - 16)
        try:
            return pr.wait_for('a message to close', gone, 2)
        except pr.Failure:
            return False

    def open(self):
        self.p.focus(self.p.main)
        self.p.keys('alt+c')
        time.sleep(0.4)
        self.p.keys('Up')  # the last entry of the Capture menu
        time.sleep(0.2)
        self.p.keys('Return')
        dialog = self.p.dialog(TITLE)
        self.dismiss_messages(dialog)
        self.p.focus(dialog)
        return dialog

    def button(self, dialog, right):
        g = dict(line.split('=') for line in pr.xdotool('getwindowgeometry', '--shell', dialog))
        self.p.click(dialog, int(g['WIDTH']) - right, int(g['HEIGHT']) - 26)

    def ok(self, dialog):
        self.button(dialog, 145)

    def closed(self, dialog):
        pr.wait_for('the dialog to close', lambda: dialog not in pr.windows(self.p.proc.pid))


def canonical(element):
    return ET.tostring(element, encoding='unicode')


def check_pages(run):
    dialog = run.open()
    # The tree has the focus; Home selects the basic group, which shows the port page.
    run.p.keys('Home')
    time.sleep(0.3)
    run.shot(dialog, 'port')
    for name in ('log-operation', 'vbus', 'temporary-folder', 'real-time-filter', 'trigger-set'):
        run.p.keys('Down')
        time.sleep(0.4)
        run.shot(dialog, name)
    run.p.keys('End')
    time.sleep(0.3)
    run.shot(dialog, 'pre-trigger')
    before = read(settings_file(run.home))
    run.p.keys('Escape')
    run.closed(dialog)
    if read(settings_file(run.home)) != before:
        raise pr.Failure('Cancel changed the settings file')


def check_ok_and_changes(run):
    path = settings_file(run.home)
    dialog = run.open()
    run.ok(dialog)
    run.closed(dialog)
    baseline = ET.parse(path).getroot()
    if baseline.find('LogOpSetting/OpOnOverrun') is None:
        raise pr.Failure('OK without changes did not write the complete document')

    dialog = run.open()
    run.p.keys('Home')
    time.sleep(0.3)
    run.p.keys('Down')  # the log-operation page
    time.sleep(0.4)
    run.p.keys('Tab')   # into the page: its first radio group that is enabled
    time.sleep(0.2)
    run.p.keys('Down')  # the next choice of that group
    time.sleep(0.2)
    run.shot(dialog, 'log-operation-changed')
    run.p.keys('shift+Tab')
    time.sleep(0.2)
    for _ in range(3):  # VBUS, temporary folder, the filter group (its new-filter item)
        run.p.keys('Down')
        time.sleep(0.4)
    run.p.keys('space')  # checks the new filter: it becomes "Filter 1", the active filter
    time.sleep(0.4)
    run.shot(dialog, 'filter-checked')
    # Renamed in place: Return ends the edit with the new name, Escape drops an edit, and
    # neither closes the dialog.
    run.p.keys('F2')
    time.sleep(0.4)
    run.p.keys('ctrl+a')
    run.p.type('Renamed')
    run.p.keys('Return')
    time.sleep(0.4)
    run.p.keys('F2')
    time.sleep(0.4)
    run.p.type('dropped')
    run.p.keys('Escape')
    time.sleep(0.4)
    if dialog not in pr.windows(run.p.proc.pid):
        raise pr.Failure('a key of the in-place edit closed the dialog')
    run.shot(dialog, 'filter-renamed')
    run.ok(dialog)
    run.closed(dialog)

    changed = ET.parse(path).getroot()
    # Without a unit the overrun choice is disabled and the recording target changes instead.
    radios = [name for name in ('OpOnOverrun', 'RecordingTarget')
              if changed.findtext('LogOpSetting/' + name) != baseline.findtext('LogOpSetting/' + name)]
    if len(radios) != 1:
        raise pr.Failure('the log operation was not saved as changed (%s)' % radios)
    rt = changed.find('RTFilter')
    added = [s for s in rt.findall('Setting') if s.get('name') == 'Renamed']
    if len(added) != 1:
        raise pr.Failure('the new filter set was not saved once')
    elements = added[0].findall('FilterAddrEndp')
    if len(elements) != 128 or any(e.findtext('InEndp') != 'FFFF' or e.findtext('OutEndp') != 'FFFF' for e in elements):
        raise pr.Failure('the new filter set does not record every endpoint of the 128 addresses')
    # Apart from those two changes the document is the one written before.
    rt.remove(added[0])
    changed.find('LogOpSetting/' + radios[0]).text = baseline.findtext('LogOpSetting/' + radios[0])
    if canonical(changed) != canonical(baseline):
        raise pr.Failure('the saved settings differ elsewhere too')


def make_read_only(folder):
    """Nothing can be made or renamed in the folder (also for the superuser)."""
    if os.geteuid() == 0 and subprocess.run(['chattr', '+i', folder], capture_output=True).returncode == 0:
        return lambda: subprocess.run(['chattr', '-i', folder], capture_output=True)
    os.chmod(folder, 0o555)
    return lambda: os.chmod(folder, 0o755)


def check_read_only(run):
    path = settings_file(run.home)
    before = read(path)
    files = sorted(os.listdir(os.path.dirname(path)))
    dialog = run.open()
    restore = make_read_only(os.path.dirname(path))
    try:
        run.ok(dialog)
        message = pr.wait_for('the save error', lambda: run.others(dialog))
        run.shot(message[0], 'save-error')
        run.p.focus(message[0])
        run.p.keys('Return')
        run.closed(dialog)
        if read(path) != before:
            raise pr.Failure('a failed save changed the settings file')
        if sorted(os.listdir(os.path.dirname(path))) != files:
            raise pr.Failure('a failed save left files behind')
    finally:
        restore()


def start_unit(folder):
    """The unit model on an emulated bus; (bus folder, process) or None when it is not built."""
    simulator = os.path.join(folder, 'unitsim')
    if not (os.path.exists(simulator) and os.path.exists(os.path.join(folder, 'libqvcapture.so'))):
        return None
    bus = tempfile.mkdtemp(prefix='pelmor-bus-', dir='/tmp')
    proc = subprocess.Popen([simulator, bus, '--generate', '200000', '--loop', '--rate', '1000000'],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pr.wait_for('the unit on the bus', lambda: os.path.exists(os.path.join(bus, 'dev-1')))
    return bus, proc


def run_once(folder, output, fixture, mode):
    """One run of every check: None when it passed, 'skipped', or what failed."""
    unit = None
    run = None
    try:
        env = {}
        if mode == 'unit':
            unit = start_unit(folder)
            if not unit:
                return 'skipped'
            env['PELMOR_EMULATED_BUS'] = unit[0]
        run = Run(folder, output, fixture, mode, env)
        if mode == 'unit':
            time.sleep(1.5)  # the plug-in announces the unit shortly after start-up
        check_pages(run)
        check_ok_and_changes(run)
        check_read_only(run)
        code = run.p.quit()
        if code != 0:
            raise pr.Failure('exit code %d' % code)
        return None
    except pr.Failure as e:
        try:
            return '%s (screen: %s)' % (e, pr.screenshot('root', os.path.join(output, 'screenshots',
                                                                             'settings-%s-failed.png' % mode)))
        except Exception:
            return str(e)
    finally:
        if run:
            run.p.kill()
        if unit:
            unit[1].stdin.close()
            unit[1].wait(10)
            shutil.rmtree(unit[0], ignore_errors=True)


def main(argv):
    if not os.environ.get('DISPLAY') and shutil.which('xvfb-run'):
        os.execvp('xvfb-run', ['xvfb-run', '-a', sys.executable, *argv])
    if len(argv) < 5 or not os.environ.get('DISPLAY'):
        print(__doc__)
        return 2
    folder, output, fixture, mode = [os.path.abspath(a) for a in argv[1:4]] + [argv[4]]
    # Without a window manager a message box of the toolkit now and then stays unpainted and
    # takes no input; such a run is made once more from a fresh home, and its fault is printed.
    result = run_once(folder, output, fixture, mode)
    if result not in (None, 'skipped'):
        print('first run did not pass, run again:', result)
        result = run_once(folder, output, fixture, mode)
    if result == 'skipped':
        print('skipped: the unit plug-in or unitsim is not built')
        return 0
    if result:
        print('FAILED:', result)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
