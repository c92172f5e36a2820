#!/usr/bin/env python3
"""What the built program does with its temporary data when things go wrong, driven on the display
like capture_run.py, with the software unit:

  full-disk   the temp folder lies on a small tmpfs that another program fills during a capture:
              one message, the rows stay as they were, Save As to another folder writes a log that
              reopens with the same first page and counts, and File > Exit leaves the tmpfs clean.
  killed      an instance killed (SIGKILL) during a capture leaves its temp files; the next start
              removes them within seconds, while a second instance (another session, same temp
              folder) keeps all of its files.
  signal      SIGTERM to an instance with an unsaved capture asks the save question (screenshot);
              No ends it with its temp files gone. SIGTERM twice ends it at once.
  unwritable  a temp folder that takes no files at capture start: one message, no data taken.

Mounting a tmpfs needs the right to mount; without it the run is skipped.

usage: storage_run.py PROGRAM_FOLDER OUTPUT_FOLDER MODE CAPTURE
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capture_run import (UnitModel, differ, grab, others, page_and_counts, row_shift, screen_too_small,  # noqa: E402,I001
                         vbus_bar_shown, wait_still, watch_rows, window_name)
from program_run import STEP_SECONDS, Failure, Program, fresh_home, screenshot, wait_for, windows  # noqa: E402


class Skipped(Exception):
    pass


class SmallDisk:
    """A tmpfs of the given size on a folder of the run."""

    def __init__(self, path, size):
        self.path = path
        os.makedirs(path, exist_ok=True)
        r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%s,mode=0700' % size, 'tmpfs', path],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Skipped('cannot mount a tmpfs: %s' % r.stderr.strip())

    def take_no_files(self, yes):
        """The folder refuses new files, even to root (immutable), or takes them again. Files
        already open stay writable, as on a medium that was made read-only while in use."""
        r = subprocess.run(['chattr', '+i' if yes else '-i', self.path], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure('chattr: %s' % r.stderr.strip())

    def fill(self):
        """Another program writes until the file system is full."""
        subprocess.run(['dd', 'if=/dev/zero', 'of=' + os.path.join(self.path, 'filler'), 'bs=1M'],
                       capture_output=True, timeout=STEP_SECONDS)

    def close(self):
        subprocess.run(['chattr', '-i', self.path], capture_output=True)
        subprocess.run(['umount', '-l', self.path], capture_output=True)


def settings_home(folder, output, name, temp_folder):
    """A fresh home whose capture settings put the temp files into temp_folder; the free-space
    stop is off, so that a full medium is met by the writes themselves."""
    home = fresh_home(output, name)
    with open(os.path.join(folder, 'data', 'LogSettings.qrx')) as f:
        text = f.read()
    text = text.replace('<StopOnLowSpace>1</StopOnLowSpace>', '<StopOnLowSpace>0</StopOnLowSpace>')
    text = text.replace('<TempPathName/>', '<TempPathName>%s</TempPathName>' % temp_folder)
    text = text.replace('<UseDefaultTempPath>1</UseDefaultTempPath>', '<UseDefaultTempPath>0</UseDefaultTempPath>')
    data = os.path.join(home, 'data', 'Tarvo', 'Pelmor')
    os.makedirs(data)
    with open(os.path.join(data, 'LogSettings.qrx'), 'w') as f:
        f.write(text)
    return home


def instance_files(home, temp_folder):
    """The temp files of the instances whose lock files lie in home's runtime folder, by mark."""
    found = {}
    for lock in glob.glob(os.path.join(home, 'run', 'pelmor', 'files-*.lock')):
        mark = re.match(r'files-([0-9a-f]{8})\.lock$', os.path.basename(lock)).group(1)
        found[mark] = sorted(n for n in os.listdir(temp_folder) if n[3:11] == mark)
    return found


def marked_files(folder):
    """Every file of the folder that carries an instance's mark."""
    return sorted(n for n in os.listdir(folder) if re.match(r'^[A-Za-z0-9]{3}[0-9a-f]{8}', n))


def start_with_unit(folder, home, unit, work):
    p = Program(folder, home, ['-NO-DESC-PARSER'], {'PELMOR_EMULATED_BUS': unit.bus})
    wait_for('the VBUS bar of the selected unit', lambda: vbus_bar_shown(p.main, work))
    return p


def capture(p, work):
    """F5, and rows come in."""
    empty = grab(p.main, os.path.join(work, 'empty.ppm'), 140)
    p.focus(p.main)
    p.keys('F5')
    watch_rows(p, work, empty)


def one_message(p, work, shot, what):
    """Exactly one message comes up; it is kept as a picture and closed with Return."""
    message = wait_for(what, lambda: others(p))[0]
    screenshot('root', shot)
    name = window_name(message)
    p.focus(message)
    p.keys('Return')
    wait_for('the message to close', lambda: message not in windows(p.proc.pid))
    time.sleep(2.0)
    if others(p):
        raise Failure('a second message came up after %s: %s' % (what, window_name(others(p)[0])))
    return name


class DiskSession:
    """A program with the software unit whose temp folder is a small tmpfs of its own."""

    def __init__(self, folder, output, capture_file, work, name, size):
        self.disk = SmallDisk(os.path.join(work, 'tmpfs'), size)
        self.unit = None
        self.p = None
        try:
            self.home = settings_home(folder, output, name, self.disk.path)
            self.unit = UnitModel(folder, capture_file, 300000)
            self.p = start_with_unit(folder, self.home, self.unit, work)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.p:
            self.p.kill()
        if self.unit:
            self.unit.close()
        self.disk.close()


def run_full_disk(folder, output, capture_file, work, shots):
    s = DiskSession(folder, output, capture_file, work, 'program-storage-full', '160m')
    disk, home, p = s.disk, s.home, s.p
    try:
        capture(p, work)
        time.sleep(1.0)
        disk.fill()
        one_message(p, work, os.path.join(shots, 'storage-full-message.png'), 'the message about the full medium')
        wait_still(p, work, 'the capture to stop')
        p.focus(p.main)
        p.keys('ctrl+Home')
        wait_still(p, work, 'the first page')
        first_page = page_and_counts(p.main, os.path.join(shots, 'storage-full-first-page.png'))

        # Save As to a folder with room.
        log = os.path.join(home, 'kept.plg')
        p.menu('f', 'a')
        p.focus(p.dialog('Save As'))
        p.keys('ctrl+a')
        p.type(log)
        p.keys('Return')
        wait_for('the saved log', lambda: os.path.exists(log) and not windows(p.proc.pid, '^Saving$'))
        time.sleep(1.0)
        if others(p):
            raise Failure('a message came up at the save: %s (screen: %s)' % (
                window_name(others(p)[0]), screenshot('root', os.path.join(shots, 'storage-full-save.png'))))
        # The rows on screen did not change through the save.
        page = page_and_counts(p.main, os.path.join(work, 'after-save.ppm'))
        if page[1] != first_page[1] or row_shift(first_page[0], page[0]) is None:
            raise Failure('the rows or counts changed through the save')
        code = p.quit()
        if code != 0:
            raise Failure('exit code %d after File > Exit' % code)
        left = marked_files(disk.path)
        if left:
            raise Failure('temp files left on the tmpfs after File > Exit: %s' % left)
        os.unlink(os.path.join(disk.path, 'filler'))

        # The saved log opened again shows the same first page and counts.
        p = s.p = Program(folder, home, ['-NO-DESC-PARSER', log])
        p.focus(p.main)
        # A key that comes while the log is still loading is lost: Home goes with every look.
        def same_page():
            p.keys('ctrl+Home')
            page, counts = page_and_counts(p.main, os.path.join(work, 'reopened.ppm'))
            shift = row_shift(first_page[0], page)
            return (shift,) if counts == first_page[1] and shift is not None else None
        wait_for('the same first page and counts in the saved log', same_page)
        grab(p.main, os.path.join(shots, 'storage-full-reopened.png'))
        p.quit()
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-full-failed.png'))))
    finally:
        s.close()


def run_killed(folder, output, capture_file, work, shots):
    temp = os.path.join(work, 'temp')
    os.makedirs(temp, exist_ok=True)
    unit = UnitModel(folder, capture_file, 300000)
    programs = []
    try:
        # A second session's instance works on a log in the same temp folder.
        other_home = settings_home(folder, output, 'program-storage-other', temp)
        other = Program(folder, other_home, ['-NO-DESC-PARSER', capture_file])
        programs.append(other)
        others_files = wait_for('the other instance\'s temp files',
                                lambda: [f for f in instance_files(other_home, temp).values() if f] or None)[0]

        home = settings_home(folder, output, 'program-storage-killed', temp)
        killed = start_with_unit(folder, home, unit, work)
        programs.append(killed)
        capture(killed, work)
        files = wait_for('the capturing instance\'s temp files',
                         lambda: [f for f in instance_files(home, temp).values() if f] or None)[0]
        killed.kill()
        if not all(os.path.exists(os.path.join(temp, f)) for f in files):
            raise Failure('a kill removed files by itself')

        # The next start (same session) removes them within its first seconds.
        started = time.monotonic()
        again = Program(folder, home, ['-NO-DESC-PARSER'])
        programs.append(again)
        wait_for('the killed instance\'s files to go',
                 lambda: not any(os.path.exists(os.path.join(temp, f)) for f in files), 10)
        took = time.monotonic() - started
        kept = [f for f in others_files if os.path.exists(os.path.join(temp, f))]
        if kept != others_files:
            raise Failure('files of the running instance went: %s' % sorted(set(others_files) - set(kept)))
        screenshot('root', os.path.join(shots, 'storage-killed-next-start.png'))
        print('the killed instance\'s %d files went %.1f s after the next start; the other instance kept its %d'
              % (len(files), took, len(others_files)))
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-killed-failed.png'))))
    finally:
        for p in programs:
            p.kill()
        unit.close()


def run_signal(folder, output, capture_file, work, shots):
    temp = os.path.join(work, 'temp-signal')
    shutil.rmtree(temp, ignore_errors=True)
    os.makedirs(temp)
    unit = UnitModel(folder, capture_file, 300000)
    p = None
    try:
        home = settings_home(folder, output, 'program-storage-signal', temp)
        for attempt in ('answer-no', 'twice'):
            p = start_with_unit(folder, home, unit, work)
            capture(p, work)
            p.focus(p.main)
            p.keys('shift+F5')
            wait_still(p, work, 'the capture to stop')
            if not marked_files(temp):
                raise Failure('no temp files while a capture is open')
            p.proc.send_signal(signal.SIGTERM)
            question = wait_for('the save question after SIGTERM', lambda: others(p))[0]
            if attempt == 'answer-no':
                screenshot('root', os.path.join(shots, 'storage-sigterm-question.png'))
                p.focus(question)
                p.keys('alt+n')
                try:
                    code = p.proc.wait(STEP_SECONDS)
                except subprocess.TimeoutExpired:
                    raise Failure('the program did not end after No to the save question')
                if code != 0:
                    raise Failure('exit code %d after SIGTERM and No' % code)
                left = marked_files(temp)
                if left:
                    raise Failure('temp files left after SIGTERM and No: %s' % left)
            else:
                p.proc.send_signal(signal.SIGTERM)
                try:
                    code = p.proc.wait(5)
                except subprocess.TimeoutExpired:
                    raise Failure('a second SIGTERM did not end the program at once')
                if code != -signal.SIGTERM:
                    raise Failure('a second SIGTERM ended the program with %d' % code)
            p = None
        print('SIGTERM asked the save question; No ended the program with its temp folder clean')
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-signal-failed.png'))))
    finally:
        if p:
            p.kill()
        unit.close()


def run_unwritable(folder, output, capture_file, work, shots):
    s = DiskSession(folder, output, capture_file, work, 'program-storage-unwritable', '64m')
    disk, p = s.disk, s.p
    try:
        empty = grab(p.main, os.path.join(work, 'ro-empty.ppm'), 140)
        disk.take_no_files(True)
        p.focus(p.main)
        p.keys('F5')
        one_message(p, work, os.path.join(shots, 'storage-unwritable-message.png'),
                    'the message about the temp folder')
        if differ(grab(p.main, os.path.join(work, 'ro-after.ppm'), 140), empty):
            raise Failure('the view changed: data was taken')
        # Writable again, the capture starts.
        disk.take_no_files(False)
        capture(p, work)
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-unwritable-failed.png'))))
    finally:
        s.close()


MODES = {'full-disk': run_full_disk, 'killed': run_killed, 'signal': run_signal, 'unwritable': run_unwritable}


def main(argv):
    if (not os.environ.get('DISPLAY') or screen_too_small()) and shutil.which('xvfb-run') and \
            not os.environ.get('PELMOR_CAPTURE_RUN_XVFB'):
        os.environ['PELMOR_CAPTURE_RUN_XVFB'] = '1'
        os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24 -noreset', sys.executable, *argv])
    if len(argv) < 5 or argv[3] not in MODES or not os.environ.get('DISPLAY'):
        print(__doc__)
        return 2
    folder, output, mode, capture_file = os.path.abspath(argv[1]), os.path.abspath(argv[2]), argv[3], argv[4]
    if not os.path.exists(capture_file):
        print('skipped: the shared capture is not present')
        return 0
    for part in ('unitsim', 'libqvcapture.so'):
        if not os.path.exists(os.path.join(folder, part)):
            print('skipped: %s is not built' % part)
            return 0
    work = os.path.join(output, 'storage-run-' + mode)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        MODES[mode](folder, output, capture_file, work, os.path.join(output, 'screenshots'))
    except Skipped as e:
        print('skipped:', e)
        return 0
    except Failure as e:
        print('FAILED:', e)
        return 1
    print('passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
