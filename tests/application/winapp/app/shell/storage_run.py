#!/usr/bin/env python3
"""What the built program does with its temporary data when things go wrong, driven on the display
like capture_run.py, with the software unit:

  full-disk   the temp folder lies on a small tmpfs that another program fills during a capture:
              one message, the rows stay as they were, Save As to another folder writes a log that
              reopens with the same first page and counts, and File > Exit leaves the tmpfs clean.
  low-space   the same tmpfs, not filled by another program: the free-space stop ends the capture
              at its threshold, with the same checks.
  killed      an instance killed (SIGKILL) during a capture leaves its temp files; the next start
              removes them within seconds, while a second instance (another session, same temp
              folder) keeps all of its files.
  killed-logout
              the same, with the killed instance's runtime folder removed before the next start (a
              logout or a reboot empties it): its temp files still go, the other instance's stay.
  signal      SIGTERM to an instance with an unsaved capture asks the save question (screenshot);
              No ends it with its temp files gone. SIGTERM twice ends it at once.
  unwritable  a temp folder that takes no files at capture start: one message, no data taken.
  killed-save a save killed (SIGKILL) while it asks about the full medium of a small tmpfs:
              nothing is in the target folder under any name, before the kill and after it, and
              its room is free; after the next start and a save there, no partial file is left
              and the saved log reopens.
  save-full   two captures stopped, then another program fills the temp tmpfs: Save As of one
              to a folder with room writes the log through the space reserve; the other program
              takes the room that log's working data left, and Save As of the other capture
              shows one message naming the full temp folder, its rows kept; with the fillers
              removed, Save As writes it. A log opened from a capture file is saved onto the full
              temp folder too. Each saved log reopens with the same first page, counts and CSV
              export, and File > Exit leaves the tmpfs clean.
  cache-elsewhere
              the temp folder on a tmpfs, the logs on another file system: a capture saved and
              the program ended leave the ".uvd" cache beside the log; the log opened, the program
              killed (SIGKILL) with it open, the next open uses that cache (it is not rebuilt).
  discarded   a capture saved as kept.plg, then undone (Ctrl+Z, Yes: the log empties) and closed
              without saving (Ctrl+W, No): kept.plg opened again shows the saved counts. Save As
              of it to another name shows that name on its tab. The same capture, save and undo
              ended by SIGKILL: the next start on the saved log shows its saved counts.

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
from capture_run import (DRAIN_SECONDS, Skipped, UnitModel, differ, grab, others,  # noqa: E402,I001
                         page_and_counts, pixel_rows, row_shift, unit_run_main, wait_same_first_page,
                         wait_unit_selected, wait_still, watch_rows, window_name)
from program_run import (STEP_SECONDS, Failure, Program, fresh_home, message_text, save_as,  # noqa: E402,I001
                         screenshot, start_window_manager, stop_window_manager, wait_for, windows, xdotool)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'logview'))
from program_reader import Reader, same_lines  # noqa: E402

# The pixel rows of the main window that hold the document tabs.
TABS_ROWS = (95, 120)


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

    def fill(self, name='filler'):
        """Another program writes until the file system is full."""
        subprocess.run(['dd', 'if=/dev/zero', 'of=' + os.path.join(self.path, name), 'bs=1M'],
                       capture_output=True, timeout=STEP_SECONDS)

    def close(self):
        subprocess.run(['chattr', '-i', self.path], capture_output=True)
        subprocess.run(['umount', '-l', self.path], capture_output=True)


def settings_home(folder, output, name, temp_folder, low_space_mb=None):
    """A fresh home whose capture settings put the temp files into temp_folder. The free-space
    stop is off unless a threshold is given, so that a full medium is met by the writes themselves."""
    home = fresh_home(output, name)
    with open(os.path.join(folder, 'data', 'LogSettings.qrx')) as f:
        text = f.read()
    if low_space_mb is None:
        text = text.replace('<StopOnLowSpace>1</StopOnLowSpace>', '<StopOnLowSpace>0</StopOnLowSpace>')
    else:
        text, n = re.subn(r'<LowSpaceSize>\d+</LowSpaceSize>', '<LowSpaceSize>%d</LowSpaceSize>' % low_space_mb, text)
        if n != 1 or '<StopOnLowSpace>1</StopOnLowSpace>' not in text:
            raise Failure('the default capture settings have no free-space stop to set')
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


def files_size(folder, names):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in names if os.path.exists(os.path.join(folder, n)))


def start_with_unit(folder, home, unit, work):
    p = Program(folder, home, ['-NO-DESC-PARSER'], {'PELMOR_EMULATED_BUS': unit.bus})
    wait_unit_selected(p, work)
    return p


def capture(p, work):
    """F5, and rows come in."""
    empty = grab(p.main, os.path.join(work, 'empty.ppm'), 140)
    p.focus(p.main)
    p.keys('F5')
    watch_rows(p, work, empty)


def one_message(p, work, shot, what, seconds=STEP_SECONDS, alone=False):
    """Exactly one message comes up; it is kept as a picture and closed with Return. With `alone`
    no other window of the program besides the main window is up with it (no "starting" popup
    over or under it)."""
    message = wait_for(what, lambda: others(p), seconds)[0]
    screenshot('root', shot)
    if alone:
        time.sleep(0.5)
        besides = [w for w in windows(p.proc.pid) if w not in (p.main, message)]
        if besides:
            raise Failure('%s came up with %d more windows of the program' % (what, len(besides)))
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

    def __init__(self, folder, output, capture_file, work, name, size, low_space_mb=None):
        self.disk = SmallDisk(os.path.join(work, 'tmpfs'), size)
        self.unit = None
        self.p = None
        try:
            self.home = settings_home(folder, output, name, self.disk.path, low_space_mb)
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
    stop_and_keep(folder, output, capture_file, work, shots, 'full', '160m', None)


def run_low_space(folder, output, capture_file, work, shots):
    stop_and_keep(folder, output, capture_file, work, shots, 'low-space', '112m', 64)


def stop_and_keep(folder, output, capture_file, work, shots, name, size, low_space_mb):
    """A capture on a small tmpfs stops: filled by another program (no threshold given) or by the
    free-space stop at the threshold. One message; the rows, Save As elsewhere and the reopened
    log keep what was captured; File > Exit leaves the tmpfs clean."""
    s = DiskSession(folder, output, capture_file, work, 'program-storage-' + name, size, low_space_mb)
    disk, home, p = s.disk, s.home, s.p
    try:
        capture(p, work)
        if low_space_mb is None:
            time.sleep(1.0)
            disk.fill()
        one_message(p, work, os.path.join(shots, 'storage-%s-message.png' % name),
                    'the message about the full medium' if low_space_mb is None else 'the free-space stop message',
                    DRAIN_SECONDS)
        wait_still(p, work, 'the capture to stop')
        p.focus(p.main)
        p.keys('ctrl+Home')
        wait_still(p, work, 'the first page')
        first_page = page_and_counts(p.main, os.path.join(shots, 'storage-%s-first-page.png' % name))

        # Save As to a folder with room.
        log = os.path.join(home, 'kept.plg')
        save_as(p, log)
        wait_for('the saved log', lambda: os.path.exists(log) and not windows(p.proc.pid, '^Saving$'))
        time.sleep(1.0)
        if others(p):
            raise Failure('a message came up at the save: %s (screen: %s)' % (
                window_name(others(p)[0]), screenshot('root', os.path.join(shots, 'storage-%s-save.png' % name))))
        # The rows on screen did not change through the save.
        page = page_and_counts(p.main, os.path.join(work, 'after-save.ppm'))
        if page[1] != first_page[1] or row_shift(first_page[0], page[0]) is None:
            raise Failure('the rows or counts changed through the save')
        quit_leaving_nothing(p, disk)
        if low_space_mb is None:
            os.unlink(os.path.join(disk.path, 'filler'))

        # The saved log opened again shows the same first page and counts.
        p = s.p = Program(folder, home, ['-NO-DESC-PARSER', log])
        p.focus(p.main)
        wait_same_first_page(p, work, first_page)
        grab(p.main, os.path.join(shots, 'storage-%s-reopened.png' % name))
        p.quit()
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-%s-failed.png' % name))))
    finally:
        s.close()


def run_killed_logout(folder, output, capture_file, work, shots):
    run_killed(folder, output, capture_file, work, shots, logout=True)


def run_killed(folder, output, capture_file, work, shots, logout=False):
    name = 'killed-logout' if logout else 'killed'
    temp = os.path.join(work, 'temp')
    os.makedirs(temp, exist_ok=True)
    unit = UnitModel(folder, capture_file, 300000)
    programs = []
    try:
        # A second session's instance works on a log in the same temp folder. Its home is this
        # mode's own: the modes run side by side, and a fresh home wipes the one of that name.
        other_home = settings_home(folder, output, 'program-storage-other-' + name, temp)
        other = Program(folder, other_home, ['-NO-DESC-PARSER', capture_file])
        programs.append(other)
        # It has read its log when its files stay as they are. Only then the capturing instance
        # starts: while the other one loads, its progress window can take the keyboard focus, and
        # the key that starts the capture would go there.
        def settled():
            a = {n: files_size(temp, [n]) for f in instance_files(other_home, temp).values() for n in f}
            time.sleep(1.0)
            b = {n: files_size(temp, [n]) for f in instance_files(other_home, temp).values() for n in f}
            return sorted(a) if a == b and a else None
        others_files = wait_for('the other instance\'s temp files to settle', settled, DRAIN_SECONDS)

        home = settings_home(folder, output, 'program-storage-' + name, temp)
        killed = start_with_unit(folder, home, unit, work)
        programs.append(killed)
        # The capture is seen in its temp files, which grow: the other instance's window may lie
        # over this one's (no window manager stacks them), so the screen cannot tell.
        killed.focus(killed.main)
        killed.keys('F5')
        def data_written():
            return sum(files_size(temp, f) for f in instance_files(home, temp).values())
        written = wait_for('the capturing instance\'s temp files', data_written, DRAIN_SECONDS)
        wait_for('the capturing instance\'s temp files to grow', lambda: data_written() > written, DRAIN_SECONDS)
        killed.kill()
        files = [n for f in instance_files(home, temp).values() for n in f]
        if not files:
            raise Failure('the killed instance left no temp files to clean up')
        if logout:
            shutil.rmtree(os.path.join(home, 'run'))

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
        screenshot('root', os.path.join(shots, 'storage-%s-next-start.png' % name))
        print('the killed instance\'s %d files went %.1f s after the next start; the other instance kept its %d'
              % (len(files), took, len(others_files)))
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-%s-failed.png' % name))))
    finally:
        for p in programs:
            p.kill()
        unit.close()


def run_save_full(folder, output, capture_file, work, shots):
    s = DiskSession(folder, output, capture_file, work, 'program-storage-save-full', '160m')
    disk, p = s.disk, s.p
    try:
        # Two short captures, each stopped: the second goes into a log of its own. Their last
        # records are still to be written into the temp folder, which each save does first.
        r = Reader(p, work, work)
        first = LogAtHand(p, r, work, shots, 'first', capture_and_stop)
        kept = set(marked_files(disk.path))  # the first log's files and the space reserve
        second = LogAtHand(p, r, work, shots, 'second', capture_and_stop)
        reserve = reserve_bytes(disk)
        if not reserve:
            raise Failure('no space reserve in the temp folder while capture logs are open')
        disk.fill()
        # The second log is saved through the space reserve, which is then spent.
        saved = os.path.join(p.home, 'second-full.plg')
        second.save_onto_full(saved, disk, 'saved')
        if reserve_bytes(disk):
            raise Failure('the save onto the full temp folder left the space reserve whole (%d bytes)'
                          % reserve_bytes(disk))
        # The saved log's own working files (its database, its view's and its VBUS list's); the
        # temp segments of its records ("kvt") go back to a pool that deletes them only when it
        # makes its next segment.
        held = {n for n in set(marked_files(disk.path)) - kept if not n.startswith('kvt')}
        if not held:
            raise Failure('the saved capture log has no working files in the temp folder')
        r.close_log()
        # The other program takes the room the saved log's working data left, and the first log,
        # active again, is saved with the reserve spent: one message, nothing lost. The room is
        # taken once the close has removed that data: the menu is gone before the close has run,
        # and room freed after the fill would let the save through.
        wait_for('the closed log\'s working files to leave the temp folder',
                 lambda: not held & set(marked_files(disk.path)))
        disk.fill('filler-2')
        first.save_onto_full(os.path.join(p.home, 'first-full.plg'), disk, 'message')
        for filler in ('filler', 'filler-2'):
            os.unlink(os.path.join(disk.path, filler))
        time.sleep(2.0)
        first.saved_with_room(os.path.join(p.home, 'first-kept.plg'))
        # The log saved through the reserve holds the same rows too.
        second.reopened(saved)
        # A log opened from a capture file, its working data in the same temp folder (written
        # whole as it was read), is saved onto the full temp folder without that folder.
        r.open_log(os.path.abspath(capture_file))
        third = LogAtHand(p, r, work, shots, 'opened')
        disk.fill()
        third.save_onto_full(os.path.join(p.home, 'opened-full.plg'), disk, 'saved')
        os.unlink(os.path.join(disk.path, 'filler'))
        r.close_log()
        third.reopened(os.path.join(p.home, 'opened-full.plg'))
        quit_leaving_nothing(p, disk)
        print('save onto a full temp folder: a capture log saved through the space reserve (%d bytes), then, '
              'the reserve spent, another one refused with one message naming %s and saved once there was room; '
              'a log opened from a capture file saved without the temp folder; each saved log reopened with the '
              'same first page, counts and CSV' % (reserve, disk.path))
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-save-full-failed.png'))))
    finally:
        s.close()


def capture_and_stop(p, work):
    capture(p, work)
    time.sleep(1.0)
    p.focus(p.main)
    p.keys('shift+F5')
    wait_still(p, work, 'the capture to stop')


def reserve_bytes(disk):
    """The room the program's space reserve in the temp folder holds."""
    return sum(os.stat(os.path.join(disk.path, n)).st_blocks * 512 for n in marked_files(disk.path)
               if n.startswith('rsv'))


def pointer_away():
    """The pointer to the screen's bottom right corner, off the program's windows."""
    xdotool('mousemove', '--sync', '4000', '4000')


class LogAtHand:
    """The active log (made by `make`, when given): its first page, as a reopened log shows it,
    and its CSV export, taken before the temp folder fills."""

    def __init__(self, p, r, work, shots, name, make=None):
        self.p, self.r, self.work, self.shots, self.name = p, r, work, shots, name
        if make:
            make(p, work)
        # The pointer off the window: over the rows it brings up the paging buttons.
        pointer_away()
        p.focus(p.main)
        p.keys('ctrl+Home')
        wait_still(p, work, 'the first page')
        self.first_page = page_and_counts(p.main, os.path.join(shots, 'storage-save-full-%s-first-page.png' % name))
        self.csv = r.export_csv(os.path.join(work, name + '.csv'))

    def shown(self, what):
        """The page shown once the export's selection is gone: a click selects one row."""
        self.r.rows_focused()
        pointer_away()
        self.p.keys('ctrl+Home')
        wait_still(self.p, self.work, 'the first page ' + what)
        return page_and_counts(self.p.main, os.path.join(self.work, 'shown.ppm'))

    def save_onto_full(self, path, disk, expected):
        """Save As to a folder with room while the temp folder is full: the log is written
        ('saved') or one message names the full temp folder and nothing is left at the target
        ('message'); the rows and counts stay as they were."""
        p = self.p
        shown = self.shown('before the save')
        save_as(p, path)
        # The save's own windows (the dialog, the progress) are gone, and a message or the log is there.
        wait_for('the saved log or a message',
                 lambda: not windows(p.proc.pid, '^(Saving|Save As)$') and (others(p) or os.path.exists(path)),
                 DRAIN_SECONDS)
        outcome = 'message' if others(p) else 'saved'
        if outcome != expected:
            raise Failure('the save of the %s log onto the full temp folder: %s, not %s%s' % (
                self.name, outcome, expected, ': ' + window_name(others(p)[0]) if others(p) else ''))
        if outcome == 'message':
            text = message_text(others(p)[0], 'could not be saved')
            if disk.path not in text:
                raise Failure('the message at the save onto the full temp folder does not name %s: %r'
                              % (disk.path, text))
            one_message(p, self.work, os.path.join(self.shots, 'storage-save-full-%s-message.png' % self.name),
                        'the message about the full temp folder')
            if os.path.exists(path):
                raise Failure('a log was left after the failed save: %s' % path)
        else:
            time.sleep(1.0)
            if others(p):
                raise Failure('a message came up at the save: %s' % window_name(others(p)[0]))
        page = page_and_counts(p.main, os.path.join(self.work, 'after-full-save.ppm'))
        if page[1] != shown[1] or row_shift(shown[0], page[0]) is None:
            raise Failure('the rows or counts of the %s log changed through the save onto the full temp folder'
                          % self.name)

    def saved_with_room(self, path):
        """Save As once there is room again, and the log so written reopened."""
        self.r.save_as(path)
        time.sleep(1.0)
        if others(self.p):
            raise Failure('a message came up at the save with room: %s' % window_name(others(self.p)[0]))
        self.r.close_log()
        self.reopened(path)

    def reopened(self, path):
        """The saved log opened again shows the same first page and counts and exports the same
        CSV; it stays open."""
        self.r.open_log(path)
        wait_same_first_page(self.p, self.work, self.first_page)
        grab(self.p.main, os.path.join(self.shots, 'storage-save-full-%s-reopened.png' % self.name))
        differs = same_lines(self.name, self.csv, self.r.export_csv(os.path.join(self.work, self.name + '-reopened.csv')))
        pointer_away()
        if differs:
            raise Failure('the CSV of the reopened log is not the one from before the fill: ' + differs)


def run_cache_elsewhere(folder, output, capture_file, work, shots):
    s = DiskSession(folder, output, capture_file, work, 'program-storage-cache-elsewhere', '64m')
    home, p = s.home, s.p
    try:
        if os.stat(home).st_dev == os.stat(s.disk.path).st_dev:
            raise Failure('the log folder %s lies on the temp tmpfs' % home)
        capture(p, work)
        time.sleep(2.0)
        p.focus(p.main)
        p.keys('shift+F5')
        wait_still(p, work, 'the capture to stop')
        p.keys('ctrl+Home')
        wait_still(p, work, 'the first page')
        first_page = page_and_counts(p.main, os.path.join(work, 'first-page.ppm'))
        log = os.path.join(home, 'kept.plg')
        cache = os.path.join(home, 'kept.uvd')
        save_as(p, log)
        wait_for('the saved log', lambda: os.path.exists(log) and not windows(p.proc.pid, '^Saving$'), DRAIN_SECONDS)
        time.sleep(1.0)
        if others(p):
            raise Failure('a message came up at the save: %s' % window_name(others(p)[0]))
        quit_leaving_nothing(p, s.disk)
        if not os.path.exists(cache):
            raise Failure('no cache beside the log after File > Exit (its working data lay on another file system)')
        kept = os.stat(cache).st_ino

        # Opened from the cache, killed once its checks after an open (a few seconds in) have run.
        p = s.p = Program(folder, home, ['-NO-DESC-PARSER', log])
        p.focus(p.main)
        wait_same_first_page(p, work, first_page)
        time.sleep(8)
        p.kill()
        started = time.monotonic()
        p = s.p = Program(folder, home, ['-NO-DESC-PARSER', log])
        p.focus(p.main)
        wait_same_first_page(p, work, first_page)
        took = time.monotonic() - started
        grab(p.main, os.path.join(shots, 'storage-cache-elsewhere-reopened.png'))
        quit_leaving_nothing(p, s.disk)
        if os.stat(cache).st_ino != kept:
            raise Failure('the cache was rebuilt after the program had been killed with the log open')
        print('the cache written across file systems; after SIGKILL the log opened from it (not rebuilt), '
              'its first page %.1f s after the start' % took)
    except Failure as e:
        raise Failure('%s (screen: %s)' % (
            e, screenshot('root', os.path.join(shots, 'storage-cache-elsewhere-failed.png'))))
    finally:
        s.close()


def quit_leaving_nothing(p, disk):
    """File > Exit: status 0, and no temp file of the program left on the tmpfs."""
    code = p.quit()
    if code != 0:
        raise Failure('exit code %d after File > Exit' % code)
    left = marked_files(disk.path)
    if left:
        raise Failure('temp files left on the tmpfs after File > Exit: %s' % left)


def partial_saves(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith('kvv'))


def run_killed_save(folder, output, capture_file, work, shots):
    # The target lies on a medium too small for the capture: the save asks about the full medium
    # and is killed while it asks.
    target = SmallDisk(os.path.join(work, 'saved'), '320k')
    unit = None
    p = None
    try:
        unit = UnitModel(folder, capture_file, 300000)
        home = settings_home(folder, output, 'program-storage-killed-save', os.path.join(work, 'temp'))
        os.makedirs(os.path.join(work, 'temp'))
        p = start_with_unit(folder, home, unit, work)
        capture(p, work)
        time.sleep(5.0)
        p.focus(p.main)
        p.keys('shift+F5')
        wait_still(p, work, 'the capture to stop')
        log = os.path.join(target.path, 'big.plg')
        save_as(p, log)
        wait_for('the question about the full medium',
                 lambda: not windows(p.proc.pid, '^Save As$') and others(p), DRAIN_SECONDS)
        screenshot('root', os.path.join(shots, 'storage-killed-save-question.png'))
        # The partial log has no name beside the target.
        if os.listdir(target.path):
            raise Failure('files beside the target while the save asks: %s' % sorted(os.listdir(target.path)))
        p.kill()
        if os.listdir(target.path):
            raise Failure('the killed save left files in the target folder: %s' % sorted(os.listdir(target.path)))
        freed = os.statvfs(target.path)
        if freed.f_bfree * 4 < freed.f_blocks * 3:
            raise Failure('the killed save left its room taken (%d of %d blocks free)' % (freed.f_bfree, freed.f_blocks))

        # The next start, and a save that fits into the same folder.
        p = Program(folder, home, ['-NO-DESC-PARSER', capture_file])
        p.focus(p.main)
        wait_still(p, work, 'the log to load')
        kept = os.path.join(target.path, 'kept.plg')
        save_as(p, kept)
        wait_for('the saved log', lambda: os.path.exists(kept) and not windows(p.proc.pid, '^Saving$'), DRAIN_SECONDS)
        if others(p):
            raise Failure('a message came up at the save: %s' % window_name(others(p)[0]))
        if partial_saves(target.path):
            raise Failure('partial files left beside the target after the next save: %s' % partial_saves(target.path))
        code = p.quit()
        if code != 0:
            raise Failure('exit code %d after File > Exit' % code)
        p = Program(folder, home, ['-NO-DESC-PARSER', kept])
        time.sleep(1.0)
        if others(p):
            raise Failure('the saved log did not open: %s' % window_name(others(p)[0]))
        grab(p.main, os.path.join(shots, 'storage-killed-save-reopened.png'))
        print('a save killed while it asked about the full medium left nothing in the target folder; '
              'the next save there left no partial file')
    except Failure as e:
        shot = screenshot('root', os.path.join(shots, 'storage-killed-save-failed.png'))
        raise Failure('%s (screen: %s)' % (e, shot))
    finally:
        if p:
            p.kill()
        if unit:
            unit.close()
        target.close()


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
                    'the message about the temp folder', alone=True)
        if differ(grab(p.main, os.path.join(work, 'ro-after.ppm'), 140), empty):
            raise Failure('the view changed: data was taken')
        # Writable again, the capture starts.
        disk.take_no_files(False)
        capture(p, work)
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-unwritable-failed.png'))))
    finally:
        s.close()


def tab_strip(p, work):
    """The document tabs' row, between the VBUS bar and the log's column header."""
    rows = pixel_rows(grab(p.main, os.path.join(work, 'tabs.ppm')))
    return rows[TABS_ROWS[0]:TABS_ROWS[1]]


def captured_saved_undone(p, r, work, shots, log):
    """A capture from the unit, stopped and saved as `log`, then Ctrl+Z and Yes to the question
    whether the undo removes the appended capture: the log empties. The first page and counts as
    saved."""
    name = os.path.splitext(os.path.basename(log))[0]
    capture_and_stop(p, work)
    pointer_away()
    p.focus(p.main)
    p.keys('ctrl+Home')
    wait_still(p, work, 'the first page')
    saved = page_and_counts(p.main, os.path.join(shots, 'storage-discarded-%s-saved.png' % name))
    r.save_as(log)
    r.rows_focused()
    p.keys('ctrl+z')
    question = wait_for('the question whether the undo removes the capture', lambda: others(p))[0]
    screenshot('root', os.path.join(shots, 'storage-discarded-%s-undo-question.png' % name))
    p.focus(question)
    p.keys('alt+y')
    r.no_others('the undo to end')
    wait_for('the log to empty', lambda: page_and_counts(p.main, os.path.join(work, 'undone.ppm'))[1] != saved[1])
    grab(p.main, os.path.join(shots, 'storage-discarded-%s-undone.png' % name))
    return saved


def wait_saved_counts(p, work, saved, name):
    """The reopened log shows the counts it was saved with. (The rows are not compared: how a
    rebuilt log numbers the microframes of its first SOF rows may differ from the live capture.)"""
    wait_for('the saved counts in the reopened ' + name,
             lambda: page_and_counts(p.main, os.path.join(work, 'reopened.ppm'))[1] == saved[1], DRAIN_SECONDS)


def run_discarded(folder, output, capture_file, work, shots):
    temp = os.path.join(work, 'temp')
    os.makedirs(temp)
    unit = UnitModel(folder, capture_file, 300000)
    p = None
    try:
        home = settings_home(folder, output, 'program-storage-discarded', temp)
        p = start_with_unit(folder, home, unit, work)
        r = Reader(p, work, work)
        log = os.path.join(home, 'kept.plg')
        saved = captured_saved_undone(p, r, work, shots, log)
        p.focus(p.main)
        p.keys('ctrl+w')
        question = wait_for('the question whether to save kept.plg', lambda: others(p))[0]
        screenshot('root', os.path.join(shots, 'storage-discarded-close-question.png'))
        p.focus(question)
        p.keys('alt+n')
        r.no_others('kept.plg to close')
        r.open_log(log)
        wait_saved_counts(p, work, saved, 'kept.plg')
        grab(p.main, os.path.join(shots, 'storage-discarded-kept-reopened.png'))

        # Save As of the saved log to another name: its tab shows the new name.
        tabs = tab_strip(p, work)
        r.save_as(os.path.join(home, 'renamed-log.plg'))
        wait_for('the tab to show the new name', lambda: tab_strip(p, work) != tabs)
        grab(p.main, os.path.join(shots, 'storage-discarded-renamed.png'))
        r.close_log()
        r.no_others('the renamed log to close')

        # The capture saved and undone again, and the program killed: the next start on the log.
        log = os.path.join(home, 'killed.plg')
        saved = captured_saved_undone(p, r, work, shots, log)
        p.kill()
        p = Program(folder, home, ['-NO-DESC-PARSER', log])
        p.focus(p.main)
        wait_saved_counts(p, work, saved, 'killed.plg')
        grab(p.main, os.path.join(shots, 'storage-discarded-killed-reopened.png'))
        code = p.quit()
        if code != 0:
            raise Failure('exit code %d after File > Exit' % code)
        print('a saved capture undone and closed without saving, or killed, reopened with its saved counts; '
              'Save As to another name renamed its tab')
    except Failure as e:
        raise Failure('%s (screen: %s)' % (e, screenshot('root', os.path.join(shots, 'storage-discarded-failed.png'))))
    finally:
        if p:
            p.kill()
        unit.close()


MODES = {'full-disk': run_full_disk, 'low-space': run_low_space, 'killed': run_killed,
         'killed-logout': run_killed_logout, 'killed-save': run_killed_save,
         'signal': run_signal, 'unwritable': run_unwritable, 'save-full': run_save_full,
         'cache-elsewhere': run_cache_elsewhere, 'discarded': run_discarded}


def run_mode(folder, output, mode, capture_file):
    if mode not in MODES:
        raise Failure('no mode %r: %s' % (mode, ', '.join(MODES)))
    work = os.path.join(output, 'storage-run-' + mode)
    # A run ended by its time limit leaves its tmpfs mounted: it goes first.
    with open('/proc/mounts') as f:
        for point in [line.split()[1] for line in f]:
            if point.startswith(work + '/'):
                subprocess.run(['umount', '-l', point], capture_output=True)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The modes that go through the file dialogs run under a window manager, as a user's session.
    wm = start_window_manager(work) if mode in ('save-full', 'cache-elsewhere', 'discarded') else None
    try:
        MODES[mode](folder, output, capture_file, work, os.path.join(output, 'screenshots'))
    finally:
        stop_window_manager(wm)


if __name__ == '__main__':
    sys.exit(unit_run_main(sys.argv, __doc__, 5, run_mode))
