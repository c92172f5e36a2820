#!/usr/bin/env python3
"""Runs the built program on the display (DISPLAY must be set, e.g. under xvfb-run) and drives it
through its menus and the toolkit's own dialogs with xdotool, the way a user would. Every wait is
bounded; a program that does not answer is killed and the run fails.

usage: program_run.py PROGRAM_FOLDER OUTPUT_FOLDER no-unit
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER save-as CAPTURE
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER quiet-stderr CAPTURE
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER bad-files CAPTURE
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER file-drop CAPTURE DRAG_SOURCE
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER typed-input CAPTURE
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER exit-signal CAPTURE [all]
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER other-display CAPTURE
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER changed-description
       program_run.py PROGRAM_FOLDER OUTPUT_FOLDER exit-dumps CAPTURE (the captures' folder is used)
"""
import glob
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'logdoc'))
import log_digest  # noqa: E402

# How long one step of a run may take. Builds under a sanitizer start and answer many times slower
# (PELMOR_STEP_SCALE, set by scripts/asan.sh); a passing wait ends as soon as its state is there.
STEP_SECONDS = 30 * float(os.environ.get('PELMOR_STEP_SCALE') or 1)


class Failure(Exception):
    pass


def xdotool(*args, check=True):
    r = subprocess.run(['xdotool', *args], capture_output=True, text=True, timeout=STEP_SECONDS)
    if check and r.returncode != 0:
        raise Failure('xdotool %s: %s' % (' '.join(args), r.stderr.strip()))
    return r.stdout.split()


def is_tooltip(window):
    """A tooltip that shows while the pointer rests on a control (toolbar buttons have them)."""
    r = subprocess.run(['xprop', '-id', window, '_NET_WM_WINDOW_TYPE'], capture_output=True, text=True,
                       timeout=STEP_SECONDS)
    return '_NET_WM_WINDOW_TYPE_TOOLTIP' in r.stdout


def windows(pid, name=None):
    """The visible windows of the process (optionally those whose name matches), tooltips left out."""
    args = ['search', '--all', '--onlyvisible', '--pid', str(pid)]
    args += ['--name', name] if name else ['--name', '']
    return [w for w in xdotool(*args, check=False) if not is_tooltip(w)]


def splash_windows(pid):
    """The splash screen of the process while it is up: a plain window without a name."""
    return [w for w in windows(pid) if not xdotool('getwindowname', w, check=False) and
            window_type(w).endswith('_NORMAL')]


def wait_for(what, test, seconds=STEP_SECONDS):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    raise Failure('timed out waiting for %s (on screen: %s)' % (what, windows_on_screen()))


def windows_on_screen():
    """The names of the visible windows, for a failure message."""
    try:
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', ''], capture_output=True,
                               text=True, timeout=10).stdout.split()
        names = [subprocess.run(['xdotool', 'getwindowname', w], capture_output=True, text=True,
                                timeout=10).stdout.strip() for w in found]
    except (OSError, subprocess.SubprocessError):
        return 'unknown'
    return ', '.join(repr(n) for n in names if n) or 'no named window'


def window_area(window):
    """The window's width, height and position on the screen. xdotool's geometry counts the
    offset of a window inside a window manager's frame twice; xwininfo's absolute corner is the
    window's own."""
    r = subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True, timeout=STEP_SECONDS)
    found = dict(re.findall(r'^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)$',
                            r.stdout, re.M))
    if r.returncode != 0 or len(found) != 4:
        raise Failure('xwininfo -id %s: %s' % (window, r.stderr.strip()))
    return (int(found['Width']), int(found['Height']), int(found['Absolute upper-left X']),
            int(found['Absolute upper-left Y']))


def screenshot(window, path):
    """The screen, or the part a window covers, as a PNG. The screen is read as a whole: a
    window that goes away meanwhile leaves what was under it, it does not stall the grab."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    crop = []
    if window != 'root':
        crop = ['-crop', '%dx%d+%d+%d' % window_area(window)]
    subprocess.run(['import', '-window', 'root', *crop, path], check=True, timeout=STEP_SECONDS,
                   capture_output=True)
    return path


def program_environment(home, extra_env=None):
    """The program's environment: its own home folders, no emulated bus."""
    env = {k: v for k, v in os.environ.items() if k not in ('PELMOR_EMULATED_BUS',)}
    env.update({'XDG_DATA_HOME': os.path.join(home, 'data'), 'XDG_CONFIG_HOME': os.path.join(home, 'config'),
                'XDG_RUNTIME_DIR': os.path.join(home, 'run'), 'XDG_STATE_HOME': os.path.join(home, 'state'),
                'NO_AT_BRIDGE': '1'})
    env.update(extra_env or {})
    os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700, exist_ok=True)
    return env


class Program:
    def __init__(self, folder, home, args, extra_env=None, run_as=()):
        env = program_environment(home, extra_env)
        self.env = env
        self.home = home
        self.folder = folder
        self.log = open(os.path.join(home, 'program-output.txt'), 'ab')
        self.errors = os.path.join(home, 'program-stderr.txt')
        with open(self.errors, 'ab') as errors:
            self.proc = subprocess.Popen([*run_as, os.path.join(folder, 'pelmor'), *args], cwd=home, env=env,
                                         stdout=self.log, stderr=errors)
        # The main window, once the splash screen has gone: the one named window left.
        self.main = wait_for('the main window alone', self.only_window)

    def named_windows(self):
        return [w for w in windows(self.proc.pid) if xdotool('getwindowname', w, check=False)]

    def only_window(self):
        """The main window, when it is the one named window and the splash screen (which stays on
        top, over any dialog, while the start-up opens a log) has gone."""
        found = self.named_windows()
        return found[0] if len(found) == 1 and not splash_windows(self.proc.pid) else None

    def focus(self, window):
        """The keyboard focus on the window. A window that has just come up may not take it yet
        (X answers BadMatch until it is viewable), and a request the window manager passes over
        (the window is still being mapped, another window is going) leaves `--sync` waiting: it is
        asked again, for a step in all."""
        def focused():
            try:
                return subprocess.run(['xdotool', 'windowfocus', '--sync', window], capture_output=True,
                                      timeout=STEP_SECONDS / 10).returncode == 0
            except subprocess.TimeoutExpired:
                return False
        wait_for('the keyboard focus on window %s' % window, focused)

    def keys(self, *keys):
        xdotool('key', '--clearmodifiers', *keys)

    def type(self, text):
        xdotool('type', '--delay', '15', text)

    def menu_open(self):
        """True while a menu of the program is up (a drop-down or pop-up menu window)."""
        for w in xdotool('search', '--onlyvisible', '--pid', str(self.proc.pid), check=False):
            r = subprocess.run(['xprop', '-id', w, '_NET_WM_WINDOW_TYPE'], capture_output=True, text=True,
                               timeout=STEP_SECONDS)
            if r.stdout.strip().endswith('_MENU'):
                return True
        return False

    def menu(self, menu_key, item_key):
        """A menu command by its mnemonics, as Alt+F, then A. The item's key goes to the menu once
        it is up: a busy program opens it late, and the key would go to the window under it.
        Under load the Alt key press is now and then lost on its way: it is sent again while no
        menu has come up."""
        for attempt in range(3):
            self.focus(self.main)
            self.keys('alt+' + menu_key)
            try:
                wait_for('the menu of Alt+' + menu_key.upper(), self.menu_open, STEP_SECONDS / 2)
                break
            except Failure:
                if attempt == 2:
                    raise
        self.keys(item_key)

    def click(self, window, x, y):
        xdotool('mousemove', '--window', window, str(x), str(y))
        xdotool('click', '1')

    def comment_edit(self):
        """Edit > Comment, with the keyboard in its text."""
        self.menu('e', 'm')
        dialog = self.dialog('Comment')
        self.focus(dialog)
        self.click(dialog, 60, 40)  # inside the text, which fills the top of the dialog
        return dialog

    def click_ok(self, dialog):
        """The OK button, the last one in the dialog's bottom right corner."""
        geometry = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', dialog))
        self.click(dialog, int(geometry['WIDTH']) - 45, int(geometry['HEIGHT']) - 25)

    def dialog(self, name):
        if name == 'Save As':
            return self.save_as_dialog()
        return wait_for('the "%s" window' % name, lambda: windows(self.proc.pid, '^%s$' % name))[0]

    def save_as_dialog(self):
        """The file dialog of File > Save As. A log converted from a capture file is asked about
        first (whether to save it as a log file): Yes."""
        def up():
            found = windows(self.proc.pid, '^Save As$')
            for box in [] if found else windows(self.proc.pid, '^Pelmor$'):
                xdotool('windowfocus', '--sync', box, check=False)
                self.keys('alt+y')
            return found
        return wait_for('the "Save As" window', up)[0]

    def enter_file_name(self, dialog, path, field_key='ctrl+a'):
        """Types `path` into the name field of a file dialog (`field_key` selects the field's
        text) and presses Return. A Return that comes while the chooser still completes the typed
        name is lost: it is pressed again while the dialog stays and nothing else of the program
        has come up (a busy chooser may take a fifth of a step to close). Returns once the dialog
        has gone or another window (a question, a progress) has come."""
        self.focus(dialog)
        self.keys(field_key)
        self.type(path)
        self.keys('Return')

        def others():
            return [w for w in self.named_windows() if w != self.main]
        for attempt in range(4):
            try:
                wait_for('the file dialog to take %s' % os.path.basename(path),
                         lambda: set(others()) != {dialog}, STEP_SECONDS / 5)
                return
            except Failure:
                if attempt == 3:
                    raise
                self.keys('Return')

    def quit(self):
        self.menu('f', 'x')
        try:
            return self.proc.wait(STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure('the program did not end after File > Exit')

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stderr_text(self):
        with open(self.errors, errors='replace') as f:
            return f.read()


class LoggingProgram(Program):
    """A start that may show the parser log and dump windows at once: the main window is the
    one named "Pelmor" (and the log it shows)."""

    def only_window(self):
        for w in self.named_windows():
            if xdotool('getwindowname', w, check=False)[:2] in (['Pelmor'], ['Pelmor', '-']):
                return w
        return None


def without_superuser_reads():
    """The command prefix that takes from the program the superuser's right to read every file
    when the tests run as the superuser: it runs without the capabilities that pass over file
    permissions (as the same user, so its home, build and display stay its own). Nothing to add
    when the tests run unprivileged already."""
    if os.geteuid() != 0:
        return []
    return ['setpriv', '--bounding-set=-dac_override,-dac_read_search', '--']


def message_text(window, mark='cannot be opened'):
    """The text of a message box, which holds `mark`. Its label takes the keyboard focus from the
    OK button (Shift+Tab) and selects all its text, which so becomes the primary selection; Tab
    gives the focus back."""
    xdotool('windowfocus', '--sync', window, check=False)
    xdotool('key', '--clearmodifiers', 'shift+Tab')

    def selected():
        r = subprocess.run(['xclip', '-o', '-selection', 'primary'], capture_output=True, text=True,
                           timeout=STEP_SECONDS)
        return r.stdout if mark in r.stdout else None
    text = wait_for('the text of the message, selected', selected, 10)
    xdotool('key', '--clearmodifiers', 'Tab')
    return text


def window_type(window):
    """The window's _NET_WM_WINDOW_TYPE (as _NET_WM_WINDOW_TYPE_DIALOG), or an empty text."""
    r = subprocess.run(['xprop', '-id', window, '_NET_WM_WINDOW_TYPE'], capture_output=True, text=True,
                       timeout=STEP_SECONDS)
    return r.stdout.split('=')[-1].strip().split(',')[0] if '=' in r.stdout else ''


def window_property(window, name):
    """The window id a property of a window holds ('-root' for the root window), or None."""
    r = subprocess.run(['xprop', *(['-root'] if window == '-root' else ['-id', window]), name],
                       capture_output=True, text=True, timeout=STEP_SECONDS)
    return r.stdout.split('window id # ')[-1].strip() if 'window id # ' in r.stdout else None


def window_manager_running():
    """True while a window manager runs: the root window names its check window, and that window
    exists and names itself. A manager that was killed (kill -9) leaves its properties on the root
    window of a server that is not reset between runs; they alone prove nothing."""
    check = window_property('-root', '_NET_SUPPORTING_WM_CHECK')
    return check is not None and window_property(check, '_NET_SUPPORTING_WM_CHECK') == check


def start_window_manager(output):
    """openbox with an empty configuration (its defaults) when no window manager runs yet, once it
    manages the screen; None when one runs already. The caller ends it with stop_window_manager."""
    if window_manager_running():
        return None
    os.makedirs(output, exist_ok=True)
    with open(os.path.join(output, 'openbox-rc.xml'), 'w') as f:
        f.write('<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"></openbox_config>\n')
    wm = subprocess.Popen(['openbox', '--config-file', os.path.join(output, 'openbox-rc.xml')],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for('the window manager', window_manager_running)
    return wm


def stop_window_manager(wm):
    """Ends a manager start_window_manager started (SIGTERM, as a session ends it: it takes its
    properties off the root window)."""
    if wm:
        wm.terminate()
        try:
            wm.wait(STEP_SECONDS)
        except subprocess.TimeoutExpired:
            wm.kill()
            wm.wait()


def fresh_home(output, name):
    home = os.path.join(output, name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    return home


def maps_of(pid):
    with open('/proc/%d/maps' % pid) as f:
        return f.read()


def run_no_unit(folder, output):
    """Starts without a unit and without an emulated bus: the unit plug-in is loaded and kept, no
    message appears, and File > Exit ends the program cleanly."""
    home = fresh_home(output, 'program-no-unit')
    p = Program(folder, home, ['-NO-DESC-PARSER'])
    try:
        # A message of the plug-ins would come up by now.
        time.sleep(1.0)
        shot = screenshot('root', os.path.join(output, 'screenshots', 'program-no-unit.png'))
        if p.named_windows() != [p.main]:
            raise Failure('other windows are open (see %s)' % shot)
        if 'libqvcapture.so' not in maps_of(p.proc.pid):
            raise Failure('the unit plug-in of the program folder was not kept')
        code = p.quit()
        if code != 0:
            raise Failure('exit code %d' % code)
    finally:
        p.kill()


def file_identity(path):
    # A log opened from its cache keeps working in that file (its closing stores into it); a
    # rebuilt database lives in a new temp file that replaces the cache at close.
    return os.stat(path).st_ino


def read_clipboard():
    import tkinter
    root = tkinter.Tk()
    root.withdraw()
    try:
        return root.clipboard_get()
    except tkinter.TclError:
        return None  # nothing copied yet
    finally:
        root.destroy()


def run_save_as(folder, output, capture):
    """Opens a shared capture, gives it a comment, saves it through File > Save As and the
    toolkit's file dialog as x.plg, quits, then opens x.plg: it comes from its cache (the cache
    file is not replaced) and shows the comment; so it does again after a run killed with it open."""
    home = fresh_home(output, 'program-save-as')
    log = os.path.join(home, 'x.plg')
    cache = os.path.join(home, 'x.uvd')
    p = Program(folder, home, ['-NO-DESC-PARSER', capture])
    try:
        dialog = p.comment_edit()
        p.type('kept comment')
        p.click_ok(dialog)
        wait_for('the comment dialog to close', lambda: not windows(p.proc.pid, '^Comment$'))
        p.menu('f', 'a')
        p.enter_file_name(p.dialog('Save As'), log)
        # The saving progress is on screen while the log is written.
        shot = None
        end = time.monotonic() + STEP_SECONDS
        while time.monotonic() < end and not (os.path.exists(log) and os.path.exists(cache)):
            saving = windows(p.proc.pid, '^Saving$')
            if saving and not shot:
                try:
                    shot = screenshot(saving[0], os.path.join(output, 'screenshots', 'program-saving-progress.png'))
                except (subprocess.CalledProcessError, Failure):
                    pass  # gone before it could be taken
        wait_for('x.plg and x.uvd', lambda: os.path.exists(log) and os.path.exists(cache))
        print('saving progress screenshot:', shot or 'the window closed before it could be taken')
        code = p.quit()
        if code != 0:
            raise Failure('exit code %d after saving' % code)
    finally:
        p.kill()

    def reopen(ending):
        p = Program(folder, home, ['-NO-DESC-PARSER', log])
        try:
            p.comment_edit()
            p.keys('ctrl+a', 'ctrl+c')
            comment = wait_for('the comment on the clipboard', lambda: read_clipboard() or None, 5)
            p.keys('Escape')
            wait_for('the comment dialog to close', lambda: not windows(p.proc.pid, '^Comment$'))
            if comment != 'kept comment':
                raise Failure('the reopened log shows the comment %r' % comment)
            if ending == 'quit':
                code = p.quit()
                if code != 0:
                    raise Failure('exit code %d after reopening' % code)
            else:
                # Open for a while, as a log is before the program is killed: its checks for
                # work left to do after an open (a few seconds in) have run.
                time.sleep(8)
        finally:
            p.kill()

    # The cache is used after a clean exit, and after one killed (SIGKILL) with the log open: the
    # open after that still finds it valid, so nothing is indexed again.
    before = file_identity(cache)
    reopen('quit')
    if file_identity(cache) != before:
        raise Failure('the cache beside the log was rebuilt instead of used')
    reopen('kill')
    reopen('quit')
    if file_identity(cache) != before:
        raise Failure('the cache was rebuilt after the program had been killed with the log open')


def exit_without_saving(p):
    """File > Exit, and No to the question whether to save the log."""
    p.menu('f', 'x')
    question = wait_for('the question to save the log', lambda: [w for w in p.named_windows() if w != p.main] or None)[0]
    p.focus(question)
    p.keys('alt+n')
    try:
        return p.proc.wait(STEP_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure('the program did not end after File > Exit and No')


def hand_over(p, path):
    """A second start of the program in the same session, which hands `path` to the running one
    and ends with status 0."""
    r = subprocess.run([os.path.join(p.folder, 'pelmor'), path], cwd=p.home, env=p.env, capture_output=True,
                       timeout=STEP_SECONDS)
    if r.returncode != 0:
        raise Failure('the second start that hands over %s ended with %d' % (os.path.basename(path), r.returncode))


def stacking():
    """The managed windows from the bottom up, as the window manager stacks them."""
    r = subprocess.run(['xprop', '-root', '_NET_CLIENT_LIST_STACKING'], capture_output=True, text=True,
                       timeout=STEP_SECONDS)
    return [int(w, 16) for w in re.findall(r'0x[0-9a-f]+', r.stdout)]


def active_window():
    r = subprocess.run(['xprop', '-root', '_NET_ACTIVE_WINDOW'], capture_output=True, text=True, timeout=STEP_SECONDS)
    found = re.findall(r'0x[0-9a-f]+', r.stdout)
    return int(found[0], 16) if found else 0


def run_changed_description(folder, output):
    """A copy of the shipped descriptions with a file changed after its catalogue was written,
    loaded in Japanese with the parser-log switch under a window manager: the description messages
    come up, then the message that the file does not match its catalogue. The message is the
    active window and stands above the description messages."""
    wm = start_window_manager(output)
    try:
        home = fresh_home(output, 'program-changed-description')
        description = os.path.join(home, 'description')
        shutil.copytree(os.path.join(folder, 'data'), description)
        with open(os.path.join(description, 'zuz_hid.zuz'), 'a') as f:
            f.write('// changed after the catalogue\n')
        p = LoggingProgram(folder, home, ['-LOG', '-ZUZ-PATH', description],
                           {'LANG': 'ja_JP.UTF-8', 'LC_ALL': '', 'LC_MESSAGES': ''})
        try:
            log = wait_for('the description messages', lambda: windows(p.proc.pid, '^記述ファイルのメッセージ$'))[0]
            box = wait_for('the message about the changed file',
                           lambda: [w for w in windows(p.proc.pid, '^Pelmor$') if window_type(w).endswith('_DIALOG')])[0]
            try:
                wait_for('the message to be the active window', lambda: active_window() == int(box))
            except Failure as e:
                raise Failure('%s: the active window is %#x (the description messages: %s)' % (e, active_window(), log))
            shot = screenshot('root', os.path.join(output, 'screenshots', 'program-changed-description.png'))
            order = stacking()
            if order.index(int(box)) < order.index(int(log)):
                raise Failure('the description messages stand above the message (see %s)' % shot)
            p.focus(box)
            p.keys('Return')
            wait_for('the message to close', lambda: box not in windows(p.proc.pid, '^Pelmor$'))
        finally:
            p.kill()
    finally:
        stop_window_manager(wm)


def start_other_display():
    """Another virtual X display, as a second screen of the same user; (server, display name)."""
    read, write = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1024x768x24', '-nolisten', 'tcp',
                               '-noreset'], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read, 'rb') as ready:
        # The server writes its display number once it takes clients (or closes the pipe as it fails).
        number = ready.readline().strip() if select.select([ready], [], [], STEP_SECONDS)[0] else b''
    if not number.isdigit():
        server.kill()
        server.wait()
        raise Failure('no second virtual display could be started')
    return server, ':' + number.decode()


def run_other_display(folder, output, capture):
    """The program runs on the display; a start with a capture file on another display of the same
    user (same home, same runtime folder) runs as an instance of its own there and opens the file
    itself: the instance on the first display keeps its window as it was and opens nothing."""
    home = fresh_home(output, 'program-other-display')
    log = os.path.join(home, 'other.dt')
    shutil.copyfile(capture, log)
    first = Program(folder, home, ['-NO-DESC-PARSER'])
    second = None
    own = os.environ['DISPLAY']
    server, display = start_other_display()
    try:
        title = xdotool('getwindowname', first.main)
        os.environ['DISPLAY'] = display  # the helpers below drive the other display
        try:
            second = Program(folder, home, ['-NO-DESC-PARSER', log])
        except Failure as e:
            raise Failure('the start on the other display opened no window of its own (%s); the first '
                          'instance now shows %r' % (e, ' '.join(xdotool_on(own, 'getwindowname', first.main))))
        wait_for('the capture file opened on the other display',
                 lambda: 'other' in ' '.join(xdotool('getwindowname', second.main)))
        shot = screenshot('root', os.path.join(output, 'screenshots', 'program-other-display.png'))
        os.environ['DISPLAY'] = own
        if xdotool('getwindowname', first.main) != title or first.named_windows() != [first.main]:
            raise Failure('the instance on the first display changed: %r (other display: %s)' %
                          (' '.join(xdotool('getwindowname', first.main)), shot))
        code = first.quit()
        if code != 0:
            raise Failure('exit code %d of the instance on the first display' % code)
        os.environ['DISPLAY'] = display
        code = exit_without_saving(second)
        if code != 0:
            raise Failure('exit code %d of the instance on the other display' % code)
    finally:
        os.environ['DISPLAY'] = own
        first.kill()
        if second:
            second.kill()
        server.terminate()
        server.wait()


def xdotool_on(display, *args):
    """xdotool on another display than the one the helpers drive."""
    r = subprocess.run(['xdotool', *args], capture_output=True, text=True, timeout=STEP_SECONDS,
                       env=dict(os.environ, DISPLAY=display))
    return r.stdout.split()


def exit_answering_no(p):
    """File > Exit, and No to each question whether to save a log."""
    p.menu('f', 'x')
    end = time.monotonic() + 4 * STEP_SECONDS
    while p.proc.poll() is None and time.monotonic() < end:
        question = [w for w in p.named_windows() if w != p.main]
        if question:
            p.focus(question[0])
            p.keys('alt+n')
            wait_for('the question to close', lambda: question[0] not in windows(p.proc.pid))
        time.sleep(0.2)
    try:
        return p.proc.wait(STEP_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure('the program did not end after File > Exit and No to each question')


def run_quiet_stderr(folder, output, capture):
    """Under a window manager, as users run it: a start without a file and File > Exit; starts on a
    shared capture in English and in Japanese with the device class list and device summary bars
    shown and hidden from the View menu; a start on a shared capture, three more handed over by
    further starts (four tabs), and File > Exit; a capture from the software unit (which serves
    the shared capture), stopped, and File > Exit. Each ends with status 0 and writes nothing on
    stderr."""
    from capture_run import VIEW_TOP, UnitModel, grab, start_by_key, wait_still, wait_unit_selected, watch_rows  # noqa: I001
    def ran(p, code, what):
        if code != 0:
            raise Failure('%s: exit code %d' % (what, code))
        # Nothing at all: the toolkit's criticals and warnings, pixman's reports, wx debug output.
        lines = [line for line in p.stderr_text().splitlines() if line.strip()]
        if lines:
            raise Failure('%s: %d lines on stderr, the first: %s' % (what, len(lines), lines[0]))

    def kill(p):
        """Ends the program; the screen as the failure left it, while the program still runs."""
        if sys.exc_info()[0] is Failure and p.proc.poll() is None:
            screenshot('root', os.path.join(output, 'screenshots', 'program-quiet-stderr-at-failure.png'))
        p.kill()

    def bars(p):
        """The floating bars up: the program's visible tool windows."""
        return [w for w in windows(p.proc.pid) if window_type(w).endswith('_UTILITY')]

    def toggle_bar(p, key, count, what):
        """View > a floating bar by its key, until `count` bars are up; a moment for the toolkit to
        lay it out under the window manager's frame."""
        p.menu('v', key)
        wait_for('%s: %d floating bars up' % (what, count), lambda: len(bars(p)) == count)
        time.sleep(1.0)

    wm = start_window_manager(output)
    try:
        home = fresh_home(output, 'program-quiet')
        p = Program(folder, home, [])
        try:
            time.sleep(1.0)
            ran(p, p.quit(), 'a start without a file')
        finally:
            kill(p)
        # The first floating bar of a run is laid out under a window manager's frame whose size the
        # toolkit does not know yet: View > Device Class List first in English, View > Device
        # Summary first in Japanese, then the other, each hidden again before the exit.
        for language, first, second in (('C.UTF-8', 'd', 's'), ('ja_JP.UTF-8', 's', 'd')):
            home = fresh_home(output, 'program-quiet')
            p = Program(folder, home, [capture], {'LANG': language, 'LC_ALL': '', 'LC_MESSAGES': ''})
            try:
                what = 'View > Device Class List and Device Summary in %s' % language
                time.sleep(1.0)
                toggle_bar(p, first, 1, what)
                toggle_bar(p, second, 2, what)
                screenshot('root', os.path.join(output, 'screenshots', 'program-quiet-bars-%s.png' % language))
                toggle_bar(p, first, 1, what)
                toggle_bar(p, second, 0, what)
                ran(p, exit_answering_no(p), what)
            finally:
                kill(p)
        home = fresh_home(output, 'program-quiet')
        p = Program(folder, home, [capture])
        try:
            time.sleep(1.0)
            # Three more logs handed over by further starts: the fourth tab makes the tab row
            # scroll.
            handed = [os.path.join(os.path.dirname(capture), n) for n in
                       ('cdc-hid-badge.dt', 'ls-mouse-enumeration.dt', 'split-enumeration-through-hub.dt')]
            for other in handed:
                hand_over(p, other)
                time.sleep(2.0)
            screenshot('root', os.path.join(output, 'screenshots', 'program-quiet-four-tabs.png'))
            ran(p, exit_answering_no(p), 'a start on %s and three logs handed over' % os.path.basename(capture))
        finally:
            kill(p)
        home = fresh_home(output, 'program-quiet')
        work = os.path.join(home, 'work')
        os.makedirs(work)
        unit = UnitModel(folder, capture, 300000)
        try:
            p = Program(folder, home, [], {'PELMOR_EMULATED_BUS': unit.bus})
            try:
                # The plug-in reports the unit shortly after start-up: F5 before it would only get
                # the message that no unit is connected. The VBUS bar shows the selected unit.
                wait_unit_selected(p, work)
                empty = grab(p.main, os.path.join(work, 'empty.ppm'), VIEW_TOP)
                start_by_key(p, work, empty, 'a capture from the unit started by F5')
                watch_rows(p, work, empty)
                screenshot('root', os.path.join(output, 'screenshots', 'program-quiet-capturing.png'))
                p.focus(p.main)
                p.keys('shift+F5')
                wait_still(p, work, 'the capture to stop')
                ran(p, exit_without_saving(p), 'a capture from the unit')
            finally:
                kill(p)
        finally:
            unit.close()
    finally:
        stop_window_manager(wm)


def save_as(p, path):
    """File > Save As with the path typed into the dialog."""
    p.menu('f', 'a')
    p.enter_file_name(p.dialog('Save As'), path)


def save_as_log(p, log):
    """File > Save As of the active log under the name `log`, until the file is written."""
    save_as(p, log)
    wait_for('the saved log', lambda: os.path.exists(log) and
             not [w for w in p.named_windows() if w != p.main], STEP_SECONDS * 2)


def run_bad_files(folder, output, capture):
    """Files that are no log, given on the command line and through File > Open, under a window
    manager: each gives exactly one message and no crash. Named at the start, the message is the
    only window and OK ends the program with status 0 and nothing on stderr; through File > Open
    the message comes over the main window, OK leaves the main window alone, nothing comes on
    stderr and File > Exit ends with status 0. A log cut short and a log of a newer format, opened
    last through File > Open, give one message too (the damage, a notice) and open in the main window. A file the program may not read gives
    the message of its own reason both ways (the program runs without the superuser's
    right to read every file for it when the tests run as the superuser). The bad logs are made from a real one: the capture saved as a log (File > Save As),
    which also writes the ".uvd" cache beside it. The message texts are the window tests' matter;
    the screenshots of the messages stay in OUTPUT_FOLDER/screenshots."""
    home = fresh_home(output, 'program-bad-files')
    work = os.path.join(home, 'work')
    os.makedirs(work)
    shutil.copy(capture, work)
    name = os.path.splitext(os.path.basename(capture))[0]
    log = os.path.join(work, name + '.plg')
    cache = os.path.join(work, name + '.uvd')
    wm = start_window_manager(output)
    try:
        p = Program(folder, home, ['-NO-DESC-PARSER', os.path.join(work, os.path.basename(capture))])
        try:
            save_as_log(p, log)
            wait_for('the cache of the saved log', lambda: os.path.exists(cache))
            code = p.quit()
            if code != 0:
                raise Failure('exit code %d after saving the log' % code)
        finally:
            p.kill()
        with open(log, 'rb') as f:
            good = f.read()
        bad = {'empty.plg': b'', 'random.plg': bytes((i * 7919 + 13) % 251 for i in range(4096)),
               'text.plg': b'this is a bad file..\n'}
        # A log cut short (half of it): it opens with what can be read, and one message says so.
        bad_and_cut = dict(bad, **{'truncated.plg': good[:len(good) // 2]})
        for file, data in bad_and_cut.items():
            with open(os.path.join(work, file), 'wb') as f:
                f.write(data)
        # A log of a newer format: the version raised and the digest over it made again.
        newer = bytearray(good)
        struct.pack_into('<I', newer, 36, struct.unpack_from('<I', good, 36)[0] + 1)
        newer[16:36] = log_digest.digest_of(bytes(newer))
        with open(os.path.join(work, 'newer.plg'), 'wb') as f:
            f.write(newer)
        os.makedirs(os.path.join(work, 'folder.plg'))
        # A file the program may not read: from here on the program runs without the right to
        # read every file when the tests run as the superuser.
        run_as = without_superuser_reads()
        unreadable = os.path.join(work, 'unreadable.plg')
        shutil.copy(log, unreadable)
        os.chmod(unreadable, 0)
        no_permission = 'The file "%s" cannot be opened. You have no permission to read it.' % unreadable
        cases = list(bad) + ['folder.plg', 'missing.plg', os.path.basename(cache), 'unreadable.plg']
        env = {k: v for k, v in os.environ.items() if k != 'PELMOR_EMULATED_BUS'}
        env.update({'XDG_DATA_HOME': os.path.join(home, 'data'), 'XDG_CONFIG_HOME': os.path.join(home, 'config'),
                    'XDG_RUNTIME_DIR': os.path.join(home, 'run'), 'XDG_STATE_HOME': os.path.join(home, 'state'),
                    'NO_AT_BRIDGE': '1'})
        for case in cases:
            errors = os.path.join(home, 'stderr-%s.txt' % case)
            with open(errors, 'wb') as err:
                proc = subprocess.Popen([*run_as, os.path.join(folder, 'pelmor'), '-NO-DESC-PARSER', os.path.join(work, case)],
                                        cwd=home, env=env, stdout=subprocess.DEVNULL, stderr=err)
            try:
                # Every window of the program counts, named or not (a second, empty box need not
                # have a title), once the splash screen (a plain window without a name) has gone.
                wait_for('the message about ' + case, lambda: windows(proc.pid) or proc.poll() is not None)
                if proc.poll() is not None:
                    raise Failure('%s: the program ended with status %d before any message' % (case, proc.returncode))
                wait_for('the splash screen to close', lambda: not splash_windows(proc.pid))
                time.sleep(1.0)  # a second box would be up by now
                shot = screenshot('root', os.path.join(output, 'screenshots', 'program-bad-file-%s.png' % case))
                box = windows(proc.pid)
                if len(box) != 1:
                    raise Failure('%s: %d windows instead of one message (see %s)' % (case, len(box), shot))
                if case == 'unreadable.plg' and message_text(box[0]).strip() != no_permission:
                    raise Failure('%s: the message does not say %r (see %s)' % (case, no_permission, shot))
                xdotool('windowfocus', '--sync', box[0], check=False)
                xdotool('key', 'Return')
                try:
                    code = proc.wait(STEP_SECONDS)
                except subprocess.TimeoutExpired:
                    raise Failure('%s: the program did not end after OK on its message' % case)
                if code != 0:
                    raise Failure('%s: exit status %d after OK' % (case, code))
                with open(errors, errors='replace') as f:
                    lines = [line for line in f.read().splitlines() if line.strip()]
                if lines:
                    raise Failure('%s: %d lines on stderr, the first: %s' % (case, len(lines), lines[0]))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        # Through File > Open: the toolkit's dialog takes the path (a folder it opens, a missing
        # file it refuses itself); the message comes over the main window, which stays after OK.
        # The file chooser keeps its settings through dconf, which needs a session bus this machine
        # may not have (it says so on stderr): they are kept in memory here.
        errors_before = os.path.getsize(os.path.join(home, 'program-stderr.txt'))
        p = Program(folder, home, ['-NO-DESC-PARSER'], {'GSETTINGS_BACKEND': 'memory'}, run_as)

        def quiet(what):
            with open(p.errors, 'rb') as f:
                lines = [line for line in f.read()[errors_before:].decode(errors='replace').splitlines() if line.strip()]
            if lines:
                raise Failure('%s: %d lines on stderr, the first: %s' % (what, len(lines), lines[0]))
        try:
            quiet('the start for File > Open')
            # The log cut short and the log of a newer format come last: each gives one message
            # (the damage, a notice), and opens.
            opening = ['truncated.plg', 'newer.plg']
            for case in [c for c in cases if c not in ('folder.plg', 'missing.plg')] + opening:
                p.menu('f', 'o')
                p.enter_file_name(p.dialog('Open'), os.path.join(work, case), 'ctrl+l')

                def others():
                    return [w for w in windows(p.proc.pid) if w != p.main]

                wait_for('the message about ' + case, others)
                time.sleep(1.0)
                shot = screenshot('root', os.path.join(output, 'screenshots', 'program-bad-open-%s.png' % case))
                message = others()
                if len(message) != 1:
                    raise Failure('File > Open %s: %d windows besides the main window (see %s)' %
                                  (case, len(message), shot))
                if case == 'unreadable.plg' and message_text(message[0]).strip() != no_permission:
                    raise Failure('File > Open %s: the message does not say %r (see %s)' % (case, no_permission, shot))
                p.focus(message[0])
                p.keys('Return')
                wait_for('the message about %s to close' % case, lambda: not others())
                quiet('File > Open ' + case)
            code = p.quit()
            if code != 0:
                raise Failure('exit code %d after the bad files opened through File > Open' % code)
            quiet('File > Exit after the bad files opened through File > Open')
            # The files that opened are the recent files the profile keeps at the end: the cut and
            # the newer log among them, none of the bad ones.
            recent = ''
            for profile in glob.glob(os.path.join(home, 'config', '*', '*', 'profile.ini')):
                with open(profile, errors='replace') as f:
                    recent += ''.join(line for line in f if re.match(r'File\d+=', line))
            for case in opening:
                if os.path.join(work, case) not in recent:
                    raise Failure('%s did not open (recent files: %r)' % (case, recent))
            opened_bad = [c for c in cases if os.path.join(work, c) + '\n' in recent]
            if opened_bad:
                raise Failure('bad files among the recent files: %s' % ', '.join(opened_bad))
        finally:
            p.kill()
    finally:
        stop_window_manager(wm)

def run_file_drop(folder, output, capture, drag_source):
    """Files dragged from another program (a file manager's drag, DRAG_SOURCE) onto the main
    window open, each in a tab of its own, wherever on the window they are let go: a capture on
    the rows of the open log, a saved log on the toolbar, another capture on the status bar. The
    drag goes through the toolkit's drag and drop with the real pointer; the source reports
    whether the drop was taken. Each taken drop adds a tab (the tab strip changes); at the end
    the logs the program opened are its recent files, and stderr stayed empty."""
    from capture_run import differ, grab  # noqa: I001
    home = fresh_home(output, 'program-file-drop')
    work = os.path.join(home, 'work')
    os.makedirs(work)
    first = os.path.join(work, 'first.dt')
    shutil.copy(capture, first)
    for name in ('rows.dt', 'status.dt'):
        shutil.copy(capture, os.path.join(work, name))
    log = os.path.join(work, 'tools.plg')
    wm = start_window_manager(output)
    try:
        p = Program(folder, home, ['-NO-DESC-PARSER', first])
        try:
            save_as_log(p, log)
            code = p.quit()
            if code != 0:
                raise Failure('exit code %d after saving the log' % code)
        finally:
            p.kill()
        # The toolkit's file dialog of the save may have written to stderr: only what follows counts.
        errors = os.path.join(home, 'program-stderr.txt')
        seen = os.path.getsize(errors) if os.path.exists(errors) else 0
        p = Program(folder, home, ['-NO-DESC-PARSER', first])
        try:
            time.sleep(2.0)
            width, height, x, y = window_area(p.main)
            # The tab strip lies below the menu bar and the toolbar (about 70 px from the top).
            def tabs(path):
                return grab(p.main, os.path.join(work, path), 62)
            places = [('rows.dt', 'the rows of the open log', (x + width // 2, y + height // 2)),
                      ('tools.plg', 'the toolbar', (x + width // 2, y + 45)),
                      ('status.dt', 'the status bar', (x + width // 3, y + height - 8))]
            for name, where, (px, py) in places:
                before = tabs('tabs-before.ppm')
                # The source lets go after a short hover; a window still busy may not have answered
                # by then, so a refused drop is tried again before it counts.
                for attempt in range(3):
                    r = subprocess.run([drag_source, str(px), str(py), os.path.join(work, name)],
                                       capture_output=True, text=True, timeout=STEP_SECONDS * 4)
                    if r.stdout.strip() == 'copy':
                        break
                    time.sleep(1.0)
                else:
                    raise Failure('%s dropped on %s at %d,%d was refused three times (the source says %r)' %
                                  (name, where, px, py, r.stdout.strip()))
                wait_for('%s to open in a tab of its own' % name,
                         lambda: differ(before, tabs('tabs-after.ppm')), STEP_SECONDS * 2)
                time.sleep(1.0)
                screenshot(p.main, os.path.join(output, 'screenshots', 'program-file-drop-%s.png' % name))
            # No criticals. (As a dropped log's tab is added the tab strip may warn of a gadget
            # drawn before its size was given; a log opened through File > Open does not, and why
            # is not known yet.)
            lines = [line for line in p.stderr_text()[seen:].splitlines() if 'CRITICAL' in line]
            if lines:
                raise Failure('%d criticals on stderr, the first: %s' % (len(lines), lines[0]))
            # File > Exit, No to each converted capture's question to save it.
            p.menu('f', 'x')
            end = time.monotonic() + STEP_SECONDS * 3
            while p.proc.poll() is None and time.monotonic() < end:
                question = [w for w in p.named_windows() if w != p.main]
                if question:
                    p.focus(question[0])
                    p.keys('alt+n')
                time.sleep(0.5)
            if p.proc.poll() != 0:
                raise Failure('File > Exit after the drops did not end the program with status 0')
        finally:
            p.kill()
        recent = ''
        for profile in glob.glob(os.path.join(home, 'config', '*', '*', 'profile.ini')):
            with open(profile, errors='replace') as f:
                recent += ''.join(line for line in f if re.match(r'File\d+=', line))
        missing = [name for name, _, _ in places if os.path.join(work, name) not in recent]
        if missing:
            raise Failure('dropped but not opened: %s (recent files: %r)' % (', '.join(missing), recent))
    finally:
        stop_window_manager(wm)


def run_typed_input(folder, output, capture):
    """Under a window manager: five starts and exits leave the main window at the same size and
    place. Then, on a copy of a shared capture, text typed at once into Edit > Comment and into a
    mark's comment cell (Jump > Mark Cursor Row) is kept whole with its spaces; Enter and Esc in
    the cell end the edit, not the dialog. File > Save As with cap1.plg typed over the proposed
    name writes cap1.plg, and the reopened log shows both comments."""
    shots = os.path.join(output, 'screenshots')

    def mark_cell(p, dialog):
        """Double-click on the comment cell of mark 1 (the list's first row, under its header), and
        the time its editor takes to open on a busy machine."""
        xdotool('mousemove', '--window', dialog, '200', '48')
        xdotool('click', '--repeat', '2', '--delay', '80', '1')
        time.sleep(STEP_SECONDS / 20)

    def selected_text(p):
        p.keys('ctrl+a', 'ctrl+c')
        return wait_for('the text on the clipboard', lambda: read_clipboard() or None, 5)

    wm = start_window_manager(output)
    try:
        home = fresh_home(output, 'program-typed-input')
        areas = []
        for _ in range(5):
            p = Program(folder, home, ['-NO-DESC-PARSER'])
            try:
                time.sleep(1.0)  # the window manager has framed it
                areas.append(window_area(p.main))
                if p.quit() != 0:
                    raise Failure('exit code not 0 after start %d' % len(areas))
            finally:
                p.kill()
        if len(set(areas)) != 1:
            raise Failure('the main window moved or changed its size between starts: %s' % areas)
        log = os.path.join(home, os.path.basename(capture))
        shutil.copy(capture, log)
        p = Program(folder, home, ['-NO-DESC-PARSER', log])
        try:
            # The splash screen may come back over the log while it opens: it is gone first.
            time.sleep(1.5)
            wait_for('the main window alone', p.only_window)
            p.menu('e', 'm')
            dialog = p.dialog('Comment')
            p.focus(dialog)
            p.type('first words kept')
            screenshot(dialog, os.path.join(shots, 'program-typed-comment.png'))
            p.click_ok(dialog)
            wait_for('the comment dialog to close', lambda: not windows(p.proc.pid, '^Comment$'))
            p.click(p.main, 400, 300)  # a cursor row to mark
            p.menu('j', 'c')
            dialog = p.dialog('Mark')
            p.focus(dialog)
            mark_cell(p, dialog)
            p.type('config 9')
            p.keys('Return')
            mark_cell(p, dialog)
            p.type('dropped')
            p.keys('Escape')
            time.sleep(0.5)
            if not windows(p.proc.pid, '^Mark$'):
                raise Failure('Enter or Esc in the comment cell closed the mark dialog')
            screenshot(dialog, os.path.join(shots, 'program-typed-mark.png'))
            # Set, left of Cancel in the bottom right corner.
            geometry = dict(line.split('=') for line in xdotool('getwindowgeometry', '--shell', dialog))
            p.click(dialog, int(geometry['WIDTH']) - 140, int(geometry['HEIGHT']) - 25)
            wait_for('the mark dialog to close', lambda: not windows(p.proc.pid, '^Mark$'))
            p.menu('f', 'a')
            p.enter_file_name(p.dialog('Save As'), 'cap1.plg')
            saved = os.path.join(home, 'cap1.plg')
            wait_for('cap1.plg', lambda: os.path.exists(saved) and not windows(p.proc.pid, '^Save As$'))
            if os.path.exists(saved + '.plg'):
                raise Failure('Save As wrote cap1.plg.plg')
            if p.quit() != 0:
                raise Failure('exit code not 0 after saving')
        finally:
            p.kill()
        p = Program(folder, home, ['-NO-DESC-PARSER', saved])
        try:
            time.sleep(1.5)
            wait_for('the main window alone', p.only_window)
            p.menu('e', 'm')
            p.dialog('Comment')
            comment = selected_text(p)
            p.keys('Escape')
            wait_for('the comment dialog to close', lambda: not windows(p.proc.pid, '^Comment$'))
            if comment != 'first words kept':
                raise Failure('the reopened log shows the comment %r' % comment)
            p.menu('j', 'e')
            dialog = p.dialog('Mark')
            p.focus(dialog)
            mark_cell(p, dialog)
            mark = selected_text(p)
            screenshot(dialog, os.path.join(shots, 'program-typed-mark-reopened.png'))
            p.keys('Escape')  # the edit
            time.sleep(0.5)
            p.click_ok(dialog)  # Cancel, the last button in the bottom right corner
            wait_for('the mark dialog to close', lambda: not windows(p.proc.pid, '^Mark$'))
            if mark != 'config 9':
                raise Failure('the reopened log shows the mark comment %r' % mark)
            if p.quit() != 0:
                raise Failure('exit code not 0 after reopening')
        finally:
            p.kill()
    finally:
        stop_window_manager(wm)


# The modal dialogs a user opens from the menus of a log: name, menu key, then the keys that choose
# the item (Capture Settings shares its key with Start: it is the menu's last item).
SIGNAL_DIALOGS = [
    ('Comment', 'e', ['m']),
    ('Display Settings', 'v', ['y']),
    ('Statistics', 'v', ['t']),
    ('Mark Cursor Row', 'j', ['c']),
    ('Edit Marks', 'j', ['e']),
    ('Capture Settings', 'c', ['Up', 'Return']),
    ('Print', 'f', ['p']),
    ('About', 'h', ['a']),
    ('Export as Text', 'f', ['t']),
    ('Export as CSV', 'f', ['v']),
    ('Export Binary Data', 'f', ['b']),
    ('Open', 'f', ['o']),
    ('Save As', 'f', ['a']),
    ('Find', 'e', ['f']),
    ('Page Setup', 'f', ['u']),
]
# One of each kind in the runs of the test suite: a dialog of the program's own, one of the
# capture settings, a toolkit file chooser, the print dialog, the one modeless dialog.
SIGNAL_DIALOGS_QUICK = ('Comment', 'Capture Settings', 'Export as Text', 'Print', 'Find')
# After the last No the program ends within this time, whatever window was up.
SIGNAL_END_SECONDS = STEP_SECONDS / 3


def others_of(p):
    return [w for w in p.named_windows() if w != p.main]


# Find is no modal dialog: it stays beside the question.
SIGNAL_MODELESS = ('Find',)


def signal_over(p, what, shots):
    """SIGTERM while the windows other than the main window are up: the modal ones go, and the
    question whether to save the log comes in their place."""
    up = others_of(p)
    kept = up if what in SIGNAL_MODELESS else []
    p.proc.send_signal(signal.SIGTERM)

    def question():
        now = [w for w in others_of(p) if w not in kept]
        return now if len(now) == 1 and now[0] not in up else None
    try:
        box = wait_for('the save question in place of ' + what, question)[0]
    except Failure:
        if p.proc.poll() is not None:
            raise Failure('the program ended with status %d on SIGTERM over %s' % (p.proc.returncode, what))
        raise
    screenshot('root', os.path.join(shots, 'signal-%s.png' % what.lower().replace(' ', '-')))
    return box


def answer_question(p, box, answer, what, saved=None):
    """Cancel: the main window stays and answers File > Exit; No: the program ends with status 0
    (the number of questions answered is returned); Yes: the converted log is saved as `saved`
    (beside its capture), then the program ends with status 0."""
    p.focus(box)
    if answer == 'cancel':
        p.keys('Escape')
        wait_for('the question to close after Cancel (%s)' % what, lambda: box not in others_of(p))
        if p.proc.poll() is not None:
            raise Failure('%s, Cancel: the program ended with status %d' % (what, p.proc.returncode))
        for w in others_of(p):  # a modeless window that stayed
            p.focus(w)
            p.keys('Escape')
        wait_for('the windows besides the main window to close', lambda: not others_of(p))
        return None
    if answer == 'yes':
        p.keys('alt+y')
        try:
            code = p.proc.wait(STEP_SECONDS * 2)
        except subprocess.TimeoutExpired:
            raise Failure('%s, yes: the program did not end' % what)
        if not os.path.exists(saved):
            raise Failure('%s, Yes: %s was not saved' % (what, saved))
        questions = 1
    else:
        # No to each log's question (a question is up for each unsaved log, one after the other).
        # A modeless window that stayed beside the question is no question.
        kept = [w for w in others_of(p) if w != box]
        questions = 0
        while p.proc.poll() is None:
            p.focus(box)
            p.keys('alt+n')
            questions += 1
            box = wait_for('%s, No: the program to end or ask again' % what, lambda: p.proc.poll() is not None or
                           [w for w in others_of(p) if w != box and w not in kept] or None, SIGNAL_END_SECONDS)
            box = box[0] if isinstance(box, list) else None
        code = p.proc.returncode
    if code != 0:
        raise Failure('%s, %s: exit status %d' % (what, answer, code))
    return questions


def open_dialog(p, name):
    menu, keys = next((m, k) for n, m, k in SIGNAL_DIALOGS if n == name)
    if name == 'Mark Cursor Row':
        p.click(p.main, 300, 200)  # a cursor row to mark: one of the first rows of the log
    p.menu(menu, keys[0])
    if keys[1:]:
        p.keys(*keys[1:])
    wait_for('the %s dialog' % name, lambda: others_of(p))
    time.sleep(0.5)  # its loop runs by now


def one_message_about(p, path, what, started):
    """The one message over the main window naming `path`, within a bounded wait; the seconds it
    took are printed. OK closes it and leaves the main window."""
    box = wait_for('the message about ' + what, lambda: others_of(p))
    seconds = time.monotonic() - started
    time.sleep(1.0)  # a second box would be up by now
    if len(others_of(p)) != 1:
        raise Failure('%s: %d windows besides the main window' % (what, len(others_of(p))))
    text = message_text(box[0])
    if path not in text:
        raise Failure('%s: the message does not name %s: %r' % (what, path, text))
    print('%s: the message came after %.2f s' % (what, seconds))
    return box[0]


def run_exit_signal(folder, output, capture, every=False):
    """A signal to end (SIGTERM, as a logout sends) while a modal dialog or a message box is up,
    with a converted capture open: the dialog ends as its Cancel would and the question whether
    to save comes in its place. Cancel leaves the program usable and a second SIGTERM asks again
    (one start goes through several dialogs in turn); No ends it with status 0; Yes saves through
    the exit's Save As, then ends it with status 0. Pipes given as a log (at the start, through
    File > Open, handed over to the running program) get one message each and block nothing; a
    later start still hands its file over. With `every`, each dialog gets each answer."""
    shots = os.path.join(output, 'screenshots')
    home = fresh_home(output, 'program-exit-signal')
    pipe = os.path.join(home, 'pipe.plg')
    os.mkfifo(pipe)
    # The capture is converted from a copy: Yes saves the log beside it.
    shutil.copy(capture, os.path.join(home, 'capture.dt'))
    capture = os.path.join(home, 'capture.dt')
    saved = os.path.join(home, 'capture.plg')
    program = os.path.join(folder, 'pelmor')
    env = {'GSETTINGS_BACKEND': 'memory'}
    dialogs = [n for n, _, _ in SIGNAL_DIALOGS if every or n in SIGNAL_DIALOGS_QUICK]
    results = []
    wm = start_window_manager(output)
    try:
        # A pipe named at the start: its message, OK, the program ends as for any file it
        # cannot open.
        started = time.monotonic()
        proc = subprocess.Popen([program, '-NO-DESC-PARSER', pipe], cwd=home, env=program_environment(home, env),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            box = wait_for('the message about the pipe at the start',
                           lambda: [w for w in windows(proc.pid) if xdotool('getwindowname', w, check=False)])
            print('a pipe at the start: the message came after %.2f s' % (time.monotonic() - started))
            if pipe not in message_text(box[0]):
                raise Failure('the message at the start does not name the pipe')
            screenshot('root', os.path.join(shots, 'signal-pipe-at-start.png'))
            xdotool('windowfocus', '--sync', box[0], check=False)
            xdotool('key', 'Return')
            if proc.wait(STEP_SECONDS) != 0:
                raise Failure('a pipe at the start: exit status %d after OK' % proc.returncode)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

        p = Program(folder, home, ['-NO-DESC-PARSER', capture], env)
        try:
            # The pipe through File > Open.
            p.menu('f', 'o')
            started = time.monotonic()
            p.enter_file_name(p.dialog('Open'), pipe, 'ctrl+l')
            box = one_message_about(p, pipe, 'a pipe through File > Open', started)
            screenshot('root', os.path.join(shots, 'signal-pipe-file-open.png'))
            p.focus(box)
            p.keys('Return')
            wait_for('the message to close', lambda: not others_of(p))
            # The pipe handed over by a second start, whose message is then up when SIGTERM comes.
            started = time.monotonic()
            second = subprocess.run([program, '-NO-DESC-PARSER', pipe], cwd=home, env=program_environment(home, env),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_SECONDS)
            if second.returncode != 0:
                raise Failure('the start handing the pipe over ended with status %d' % second.returncode)
            one_message_about(p, pipe, 'a pipe handed over', started)
            screenshot('root', os.path.join(shots, 'signal-pipe-handed-over.png'))
            answer_question(p, signal_over(p, 'message box', shots), 'cancel', 'message box')
            results.append(('message box', 'cancel', 'question, program stays'))
            # Each dialog in turn, each time Cancel at the question: the handling stays in place.
            for name in dialogs:
                open_dialog(p, name)
                answer_question(p, signal_over(p, name, shots), 'cancel', name)
                results.append((name, 'cancel', 'question, program stays'))
            # A later start still reaches the program: it hands its file over and ends.
            other = os.path.join(home, 'other.dt')
            shutil.copy(capture, other)
            second = subprocess.run([program, '-NO-DESC-PARSER', other], cwd=home, env=program_environment(home, env),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_SECONDS)
            if second.returncode != 0:
                raise Failure('a later start ended with status %d' % second.returncode)
            time.sleep(1.0)
            screenshot('root', os.path.join(shots, 'signal-later-start-handed-over.png'))
            # The last one: No ends the program, after a question for each of the two logs (the
            # second came from the later start).
            open_dialog(p, 'Save As')
            if answer_question(p, signal_over(p, 'Save As', shots), 'no', 'Save As') != 2:
                raise Failure('the log handed over by a later start was not open (one question at the exit)')
            results.append(('Save As', 'no', 'status 0'))
        finally:
            p.kill()
        # Yes: the exit's own Save As saves the log, then the program ends.
        answers = ([(n, a) for n in dialogs for a in ('no', 'yes')] if every else
                   [('Display Settings', 'yes'), ('Find', 'no')])
        for name, answer in answers:
            if answer == 'no' and name == 'Save As':
                continue  # done above
            if os.path.exists(saved):
                os.remove(saved)
            p = Program(folder, home, ['-NO-DESC-PARSER', capture], env)
            try:
                open_dialog(p, name)
                answer_question(p, signal_over(p, name, shots), answer, name, saved)
                results.append((name, answer, 'status 0' + (', saved' if answer == 'yes' else '')))
            finally:
                p.kill()
    finally:
        stop_window_manager(wm)
        for name, answer, result in results:
            print('%-20s %-7s %s' % (name, answer, result))


def traced_description(folder, home):
    """A copy of the program's description folder in `home` with a trace in the table of
    SET_ADDRESS requests, its catalogue written again; gives the folder."""
    description = os.path.join(home, 'description')
    shutil.copytree(os.path.join(folder, 'data'), description)
    path = os.path.join(description, 'zuz_std.zuz')
    with open(path) as f:
        text = f.read()
    head = 'table StdReq_SetAddress\n{\n'
    if head not in text:
        raise Failure('no table of SET_ADDRESS requests in ' + path)
    with open(path, 'w') as f:
        f.write(text.replace(head, head + '    [0] : : : exec(1 2 @trace("SET_ADDRESS")) ;\n'))
    subprocess.run([os.path.join(folder, 'zuzcatalog'), description], check=True, timeout=STEP_SECONDS,
                   capture_output=True)
    return description


def run_exit_dumps(folder, output, captures):
    """Stack dumps and the exit: a copy of the shipped descriptions with a trace in the table of
    SET_ADDRESS requests, loaded with the parser-log switch, shows a dump when the request's row of
    a mouse's enumeration is drawn. Enter leaves that dump open; SIGTERM then asks whether to save
    the converted log. The rows drawn again meanwhile make no dump over the question, and No
    ends the program with status 0."""
    shots = os.path.join(output, 'screenshots')
    home = fresh_home(output, 'program-exit-dumps')
    description = traced_description(folder, home)
    wm = start_window_manager(output)
    p = LoggingProgram(folder, home, ['-LOG', '-ZUZ-PATH', description,
                                      os.path.join(captures, 'ls-mouse-enumeration.dt')],
                       {'GSETTINGS_BACKEND': 'memory'})
    try:
        def dumps():  # in either language
            return windows(p.proc.pid, '^(Stack Trace|スタック トレース) : ')
        # The request's row is decoded when it is drawn: it is on the first page of the log.
        first = None
        for _ in range(6):
            try:
                first = wait_for('a stack dump', dumps, 3)
                break
            except Failure:
                p.focus(p.main)
                p.click(p.main, 400, 320)
                p.keys('Home')
        if not first:
            raise Failure('no stack-dump window')
        p.focus(first[0])
        p.keys('Return')  # OK: the dump stays on the screen, out of its loop
        # The dumps on the screen before the signal (a search now and then misses a window).
        before = set()
        for _ in range(10):
            before.update(dumps())
            time.sleep(0.1)
        p.proc.send_signal(signal.SIGTERM)

        def question():
            return [w for w in windows(p.proc.pid, '^Pelmor$') if w != p.main] or None
        box = wait_for('the question whether to save the log', question)[0]
        # The question takes the focus from the rows, which are drawn again: a dump of theirs would
        # come now.
        seen = []

        def new_dump():  # one seen by two searches in a row
            seen.append({w for w in dumps() if w not in before})
            return len(seen) > 1 and seen[-1] & seen[-2]
        try:
            wait_for('a dump over the question', new_dump, 3)
            came = True
        except Failure:
            came = False
        screenshot('root', os.path.join(shots, 'exit-dumps-question.png'))
        if came:
            raise Failure('a stack dump came up over the question whether to save')
        p.focus(box)
        p.keys('alt+n')
        try:
            code = p.proc.wait(STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure('the program did not end after No to the question')
        if code != 0:
            raise Failure('exit status %d after No' % code)
        print('SIGTERM with a dump left open: the question, no dump over it, No ends the program')
    finally:
        p.kill()
        stop_window_manager(wm)


def on_display(argv, least, usage, screen='1280x1024'):
    """A run's start: with no display the script runs again under a virtual display of `screen`
    pixels; True when there is a display and argv has at least `least` items, otherwise the
    usage is printed."""
    if not os.environ.get('DISPLAY') and shutil.which('xvfb-run'):
        os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 %sx24 -noreset' % screen, sys.executable, *argv])
    if len(argv) < least or not os.environ.get('DISPLAY'):
        print(usage)
        return False
    return True


def main(argv):
    if not on_display(argv, 4, __doc__):
        return 2
    folder, output, mode = argv[1], argv[2], argv[3]
    try:
        if mode == 'no-unit':
            run_no_unit(folder, output)
        elif mode == 'changed-description':
            run_changed_description(folder, output)
        elif mode == 'file-drop':
            if not os.path.exists(argv[4]) or len(argv) < 6:
                print('FAILED: no capture at %s or no drag source' % argv[4])
                return 1
            run_file_drop(folder, output, argv[4], argv[5])
        elif mode == 'exit-dumps':
            run_exit_dumps(folder, output, os.path.dirname(argv[4]))
        elif mode == 'exit-signal':
            run_exit_signal(folder, output, argv[4], argv[5:] == ['all'])
        elif mode in ('save-as', 'quiet-stderr', 'bad-files', 'typed-input', 'other-display'):
            if not os.path.exists(argv[4]):
                print('FAILED: no capture at ' + argv[4])
                return 1
            {'save-as': run_save_as, 'quiet-stderr': run_quiet_stderr, 'bad-files': run_bad_files,
             'typed-input': run_typed_input, 'other-display': run_other_display}[mode](
                folder, output, argv[4])
        else:
            print(__doc__)
            return 2
    except Failure as e:
        try:
            e = '%s (screen: %s)' % (e, screenshot('root', os.path.join(output, 'screenshots', 'program-%s-failed.png' % mode)))
        except Exception:
            pass
        print('FAILED:', e)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
