#!/usr/bin/env python3
"""A live capture in the real program, measured. The software unit serves high-speed IN/NAK
polling (the shortest packets a bus carries, with SOFs) at RATE bytes per second, 68 MB/s by
default (a saturated bus, about 4 M packets/s), while BUSY busy loops (one per processor by
default) keep every core busy. The program captures for SECONDS (60) from its toolbar's start
button and stops by Shift+F5; then it is measured:
- the index lag after Stop: from Shift+F5 until the status bar's counts (packets, transactions)
  stop changing; and until its rows stop changing too (a last transaction the stop cut before
  its handshake is held back 1 s before its row is drawn, as while capturing);
- the log is saved, and its packet count (bench/log_packets) must equal the packets the unit
  took in that capture (the unit's "status");
- the saved log, opened from its cache after a clean exit, is killed (SIGKILL) with the log
  open, and the log opened again must come from its cache (the cache file is kept, not rebuilt).
It runs on a virtual display of its own (xvfb-run) under a window manager, in a home and a temp
folder of its own under OUTPUT (removed at the end, the capture is gigabytes).

usage: live_capture.py BUILD_FOLDER [--rate N] [--seconds N] [--busy N] [--output FOLDER] [--changes FOLDER]
BUILD_FOLDER is a release build folder (bin/ with pelmor and unitsim, bench/log_packets).
Prints one line per figure; exit status 1 when the counts differ, the lag is over 2 s or the cache
was rebuilt.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'application', 'winapp', 'app', 'shell'))
import capture_run as cr  # noqa: E402
from program_run import Failure, Program, screenshot, start_window_manager, stop_window_manager, wait_for, windows  # noqa: E402

BUS_BYTES_PER_SECOND = 60e6
MOST_LAG_SECONDS = 2.0
# The view counts as settled after this long without a change.
SETTLED_SECONDS = 5.0


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def counts_strip(path):
    """The status bar's right part, with the counts pane."""
    rows = cr.pixel_rows(path)
    width = len(rows[0]) // 3
    return [r[3 * (width - 500):] for r in rows[len(rows) - cr.STATUS_HEIGHT + 4:]]


def settled_after(p, work, since, changes=None):
    """Watches the window (rows and status bar) from `since` until it has not changed for
    SETTLED_SECONDS; the times of its last change and of the counts' last change after `since`
    (each taken when the picture that showed it was complete, an upper bound). With `changes` (a
    folder) each change is printed (when, how long its picture took, which pixel rows changed)
    and its picture kept there."""
    last_change = last_count_change = since
    before = cr.grab(p.main, os.path.join(work, 'watch-a.ppm'), cr.VIEW_TOP)
    deadline = time.monotonic() + 600
    while time.monotonic() - last_change < SETTLED_SECONDS:
        if time.monotonic() > deadline:
            raise Failure('the view still changed 10 minutes after Stop')
        time.sleep(0.1)
        grabbed = time.monotonic()
        now = cr.grab(p.main, os.path.join(work, 'watch-b.ppm'), cr.VIEW_TOP)
        taken = time.monotonic()
        if cr.differ(before, now):
            if changes:
                a, b = cr.pixel_rows(before), cr.pixel_rows(now)
                ys = [y for y in range(min(len(a), len(b))) if a[y] != b[y]]
                print('  change at +%.2f s (grab %.2f s), pixel rows %s..%s' % (
                    taken - since, taken - grabbed, ys[0] if ys else '-', ys[-1] if ys else '-'), flush=True)
                shutil.copy(now, os.path.join(changes, 'change-%.2f.ppm' % (taken - since)))
            last_change = taken
            if counts_strip(before) != counts_strip(now):
                last_count_change = taken
            os.replace(now, before)
    return last_change, last_count_change


def measure(args, work):
    bins = os.path.join(args.build, 'bin')
    home = os.path.join(work, 'home')
    os.makedirs(os.path.join(home, 'tmp'))
    # A minute at 68 MB/s is about 4 GB, over the default capture size limit (2048 MB): the
    # settings the program starts with have the highest limit it offers.
    settings = os.path.join(home, 'data', 'Tarvo', 'Pelmor')
    os.makedirs(settings)
    with open(os.path.join(bins, 'data', 'LogSettings.qrx')) as f:
        text = re.sub(r'<LimitLogSizeInMByte2>\d+<', '<LimitLogSizeInMByte2>4095<', f.read())
    with open(os.path.join(settings, 'LogSettings.qrx'), 'w') as f:
        f.write(text)
    bus = tempfile.mkdtemp(prefix='pelmor-bus-')  # mode 0700
    # 4 M transactions (about 140 MB) served over and over.
    unit = subprocess.Popen([os.path.join(bins, 'unitsim'), bus, '--generate', '4000000', '--polling', '--loop',
                             '--rate', str(args.rate)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    busy = []
    p = None
    try:
        unit.stdout.readline()  # the unit is on the bus
        busy = [subprocess.Popen(['sh', '-c', 'while :; do :; done']) for _ in range(args.busy)]
        print('load at the start: %s, %d busy loops' % (load(), args.busy), flush=True)
        env = {'PELMOR_EMULATED_BUS': bus, 'TMPDIR': os.path.join(home, 'tmp')}
        p = Program(bins, home, ['-NO-DESC-PARSER'], env)
        cr.wait_unit_selected(p, work)
        p.focus(p.main)
        empty = cr.grab(p.main, os.path.join(work, 'empty.ppm'), cr.VIEW_TOP)
        started = time.monotonic()
        p.click(p.main, *cr.START_BUTTON)
        wait_for('rows of the capture', lambda: cr.differ(cr.grab(p.main, os.path.join(work, 'rows.ppm'),
                                                                     cr.VIEW_TOP), empty), cr.DRAIN_SECONDS)
        time.sleep(max(0.0, args.seconds - (time.monotonic() - started)))
        p.focus(p.main)
        p.keys('shift+F5')
        stopped = time.monotonic()
        print('Stop pressed at %.1f (wall clock)' % time.time(), flush=True)
        def unit_idle():
            unit.stdin.write('status\n')
            unit.stdin.flush()
            line = unit.stdout.readline().strip()
            return line if ', idle,' in line else None
        # The view is watched from the Stop on: the unit's answer comes later on a busy machine,
        # and a view that settled meanwhile would count as settled at once.
        last_change, last_count_change = settled_after(p, work, stopped, args.changes)
        status = wait_for('the unit to stop capturing after Shift+F5', unit_idle)
        lag = last_count_change - stopped
        rows_lag = last_change - stopped
        # "plugged, idle, N bytes captured, M packets"
        captured, sent = [int(s.split()[0]) for s in status.split(', ')[2:4]]
        cr.grab(p.main, os.path.join(args.output, 'live-capture-stopped.png'))
        print('load after Stop: %s' % load(), flush=True)

        log = os.path.join(home, 'captured.plg')
        p.menu('f', 'a')
        p.focus(p.dialog('Save As'))
        p.keys('ctrl+a')
        p.type(log)
        p.keys('Return')
        wait_for('the saved log', lambda: os.path.exists(log) and not windows(p.proc.pid, '^Saving$'), 1200)
        counted = subprocess.run([os.path.join(args.build, 'bench', 'log_packets'), log], capture_output=True,
                                 text=True, check=True).stdout.split()
        in_log = int(counted[1])

        # The program ended cleanly leaves the cache beside the saved log. Opened from it and
        # killed (SIGKILL) once its checks after an open have run (a few seconds in), the log opens
        # from its cache again: a rebuilt cache would be a new file, put in place at the end.
        if p.quit() != 0:
            raise Failure('the program did not end cleanly after the save')
        cache = log[:-len('.plg')] + '.uvd'
        if not os.path.exists(cache):
            raise Failure('no cache beside the saved log after a clean exit')
        kept = os.stat(cache).st_ino
        p = Program(bins, home, ['-NO-DESC-PARSER', log], env)
        settled_after(p, work, time.monotonic())
        time.sleep(8)
        p.kill()
        opened = time.monotonic()
        p = Program(bins, home, ['-NO-DESC-PARSER', log], env)
        reopened = settled_after(p, work, opened)[0] - opened
        code = p.quit()
        reused = code == 0 and os.stat(cache).st_ino == kept
        seconds = stopped - started
        print('captured %d bytes in about %.1f s: %.1f MB/s, %.2f x the bus (60 MB/s)' % (
            captured, seconds, captured / seconds / 1e6, captured / seconds / BUS_BYTES_PER_SECOND))
        print('index lag after Stop: %.2f s (at most %.1f s)' % (lag, MOST_LAG_SECONDS))
        print('rows settled after Stop: %.2f s' % rows_lag)
        print('packets: unit %d, saved log %d' % (sent, in_log))
        print('reopened after SIGKILL: %s, its view settled %.1f s after the start (exit status %d)' % (
            'from its cache' if reused else 'the cache was rebuilt', reopened, code))
        ok = in_log == sent and lag <= MOST_LAG_SECONDS and reused
        return ok
    except Failure:
        if p:
            screenshot('root', os.path.join(args.output, 'live-capture-failed.png'))
        raise
    finally:
        for b in busy:
            b.kill()
            b.wait()
        if p:
            p.kill()
        unit.stdin.close()
        unit.wait()
        shutil.rmtree(bus, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build')
    parser.add_argument('--rate', type=int, default=68000000)
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--busy', type=int, default=os.cpu_count())
    parser.add_argument('--output', default=None)
    parser.add_argument('--changes', default=None, help='a folder for the pictures of each change after Stop')
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.output = os.path.abspath(args.output or os.path.join(args.build, 'live-capture'))
    if args.changes:
        args.changes = os.path.abspath(args.changes)
        os.makedirs(args.changes, exist_ok=True)
    if not os.environ.get('PELMOR_LIVE_CAPTURE_XVFB'):
        os.environ['PELMOR_LIVE_CAPTURE_XVFB'] = '1'
        os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24 -noreset', sys.executable,
                               *sys.argv])
    os.makedirs(args.output, exist_ok=True)
    work = tempfile.mkdtemp(prefix='live-capture-', dir=args.output)
    wm = start_window_manager(args.output)
    try:
        ok = measure(args, work)
    except Failure as e:
        print('FAILED:', e)
        ok = False
    finally:
        stop_window_manager(wm)
        shutil.rmtree(work, ignore_errors=True)
    print('passed' if ok else 'FAILED')
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
