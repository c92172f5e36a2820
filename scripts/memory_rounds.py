#!/usr/bin/env python3
"""The program's memory over rounds of opening and closing many logs, driven as a user does. On
the display (DISPLAY must be set; a window manager is started when none runs) the program starts
in a home of its own with an empty window (the new log a start without a file opens is closed);
the captures are copied to as many distinct logs as a round opens, and each round hands them one
by one to the running program (a further start of the program with the log's path, each log in a
tab of its own: its name in the window title and "Ready" on the status bar), then closes them all
with File > Close (No to each question whether to save the converted capture). The memory is read once the program has settled (its CPU
use over a second below 3 % of a core) at the start, with all logs open and with all closed, each
round: the resident size (VmRSS), the proportional share (Pss) and its anonymous part (Pss_Anon,
the heap) from /proc. The program is ended with File > Exit.

usage: memory_rounds.py PROGRAM_FOLDER CAPTURE_FOLDER OUT_JSON [--rounds N] [--logs N]
                        [--shots FOLDER] [--env NAME=VALUE]...
OUT_JSON gets {"rows": [[benchmark, figure, value, unit], ...]}; the rows are also printed.
"""
import argparse
import glob
import json
import os
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing is written beside the sources
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'application', 'winapp', 'app', 'shell'))
sys.path.insert(0, here)
from capture_run import STATUS_HEIGHT, grab, pixel_rows  # noqa: E402,I001
from idle_cpu import cpu_seconds, load  # noqa: E402
from program_run import (STEP_SECONDS, Failure, Program, hand_over, screenshot, start_window_manager,  # noqa: E402
                         stop_window_manager, wait_for, xdotool)

# The left part of the status bar, where its first pane shows "Ready" once a log is indexed.
READY_WIDTH = 200


def settle(pid, limit=120):
    """Waits until the process used less than 3 % of a core over a second (at most `limit` s)."""
    end = time.monotonic() + limit
    before = cpu_seconds(pid)
    while time.monotonic() < end:
        time.sleep(1.0)
        now = cpu_seconds(pid)
        if now - before < 0.03:
            return
        before = now
    raise Failure('the program did not settle within %d s' % limit)


def memory(pid):
    """VmRSS, Pss and Pss_Anon of the process in MB."""
    found = {}
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                found['rss'] = int(line.split()[1]) / 1024
    with open('/proc/%d/smaps_rollup' % pid) as f:
        for line in f:
            name, _, rest = line.partition(':')
            if name in ('Pss', 'Pss_Anon'):
                found[name.lower()] = int(rest.split()[0]) / 1024
    return found


class Window:
    def __init__(self, p, work):
        self.p = p
        self.work = work
        self.ready = None

    def title(self):
        return ' '.join(xdotool('getwindowname', self.p.main, check=False))

    def status(self):
        """The pixels of the status bar's first pane (its left part)."""
        rows = pixel_rows(grab(self.p.main, os.path.join(self.work, 'status.ppm')))
        return [r[:3 * READY_WIDTH] for r in rows[len(rows) - STATUS_HEIGHT + 2:len(rows) - 2]]

    def learn_ready(self):
        """The status bar of the empty window, which shows "Ready", once it holds still."""
        def still():
            a = self.status()
            time.sleep(0.3)
            return a if a == self.status() else None
        self.ready = wait_for('the status bar of the empty window to hold still', still)

    def others(self):
        return [w for w in self.p.named_windows() if w != self.p.main]

    def answer_no(self):
        """No to a question that is up (whether to save a log)."""
        for w in self.others():
            self.p.focus(w)
            self.p.keys('alt+n')
            wait_for('the question to close', lambda: w not in self.others())

    def open(self, log):
        name = os.path.basename(log)
        hand_over(self.p, log)
        stem = os.path.splitext(name)[0]
        wait_for('%s in the window title' % name, lambda: stem in self.title(), STEP_SECONDS * 2)
        wait_for('"Ready" on the status bar with %s open' % name, lambda: self.status() == self.ready,
                 STEP_SECONDS * 2)

    def close_all(self, most):
        """File > Close until no log is open (the title names none)."""
        for _ in range(most):
            title = self.title()
            if ' - ' not in title:
                return
            self.p.menu('f', 'c')

            def closed():
                self.answer_no()
                return self.title() != title
            wait_for('the log of "%s" to close' % title, closed, STEP_SECONDS * 2)
        if ' - ' in self.title():
            raise Failure('still a log open after %d closes: %s' % (most, self.title()))


def make_logs(base, captures, count):
    """`count` distinct logs: copies of the captures under names of their own (a log already open is
    not opened again)."""
    logs = []
    for i in range(count):
        source = captures[i % len(captures)]
        log = os.path.join(base, 'logs', 'log-%02d%s' % (i + 1, os.path.splitext(source)[1]))
        os.makedirs(os.path.dirname(log), exist_ok=True)
        shutil.copy2(source, log)
        logs.append(log)
    return logs


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('folder')
    parser.add_argument('captures')
    parser.add_argument('out')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--logs', type=int, default=30)
    parser.add_argument('--shots')
    parser.add_argument('--env', action='append', default=[])
    args = parser.parse_args(argv)
    folder = os.path.abspath(args.folder)
    captures = sorted(glob.glob(os.path.join(args.captures, '*.dt')))
    if not captures:
        raise SystemExit('memory_rounds: no captures (*.dt) in %s' % args.captures)
    base = tempfile.mkdtemp(prefix='pelmor-memory-')
    home, work = os.path.join(base, 'home'), os.path.join(base, 'work')
    os.makedirs(home)
    os.makedirs(work)
    extra = dict(e.split('=', 1) for e in args.env)
    rows = []
    wm = start_window_manager(work)
    p = None
    try:
        logs = make_logs(base, captures, args.logs)
        p = Program(folder, home, [], extra)
        window = Window(p, work)
        # A start without a file opens a new empty log: the rounds start from a window without one.
        window.close_all(1)
        window.learn_ready()

        def measure(what):
            settle(p.proc.pid)
            m = memory(p.proc.pid)
            for figure, unit in (('rss', 'MB'), ('pss', 'MB'), ('pss_anon', 'MB')):
                rows.append(('memory/' + what, figure, '%.1f' % m[figure], unit))
            rows.append(('memory/' + what, 'load', load(), '1 min'))
            print('  %-22s rss %7.1f MB  pss %7.1f MB  pss_anon %7.1f MB  (load %s)' % (
                what, m['rss'], m['pss'], m['pss_anon'], load()), file=sys.stderr, flush=True)
            return m

        first = measure('start')
        for r in range(1, args.rounds + 1):
            for log in logs:
                window.open(log)
            measure('round%d/%d-open' % (r, len(logs)))
            if args.shots and r == 1:
                screenshot('root', os.path.join(args.shots, 'memory-%d-logs-open.png' % len(logs)))
            window.close_all(len(logs))
            last = measure('round%d/closed' % r)
        if args.shots:
            screenshot('root', os.path.join(args.shots, 'memory-all-closed.png'))
        for figure in ('rss', 'pss', 'pss_anon'):
            rows.append(('memory/rounds', figure + ' growth', '%.1f' % (last[figure] - first[figure]), 'MB'))
        if p.quit() != 0:
            raise Failure('File > Exit after the rounds did not end the program with status 0')
    except Failure as e:
        shot = os.path.join(args.shots or tempfile.gettempdir(), 'memory-failed.png')
        try:
            screenshot('root', shot)
        except Exception:
            shot = 'none'
        print('memory_rounds failed: %s (screen: %s)' % (e, shot), file=sys.stderr)
        return 1
    finally:
        if p:
            p.kill()
        stop_window_manager(wm)
        shutil.rmtree(base, ignore_errors=True)
    with open(args.out, 'w') as f:
        json.dump({'rows': rows}, f)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
