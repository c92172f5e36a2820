#!/usr/bin/env python3
"""The CPU time the program takes while it sits idle, as a share of one core. The program starts
on the display (DISPLAY must be set, e.g. under xvfb-run) in a home of its own, with a log open or
an empty window, with or without the software unit on a private bus; once it has settled (its
CPU use over 2 s below 5 %, at most 60 s after the start) its CPU time (all threads, user and
system) is read from /proc over the measured span. The program is killed afterwards.

usage: idle_cpu.py PROGRAM_FOLDER [--log FILE] [--unit] [--seconds N]
Prints one line: idle <what> <percent of a core> % over <N> s (load <1-minute load>).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime (all threads)


def load():
    with open('/proc/loadavg') as f:
        return f.read().split()[0]


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('folder')
    parser.add_argument('--log')
    parser.add_argument('--unit', action='store_true')
    parser.add_argument('--seconds', type=float, default=60)
    args = parser.parse_args(argv)
    args.folder = os.path.abspath(args.folder)  # the program runs in its own home
    home = tempfile.mkdtemp(prefix='pelmor-idle-')
    env = {k: v for k, v in os.environ.items() if k != 'PELMOR_EMULATED_BUS'}
    env.update({'XDG_DATA_HOME': os.path.join(home, 'data'), 'XDG_CONFIG_HOME': os.path.join(home, 'config'),
                'XDG_RUNTIME_DIR': os.path.join(home, 'run'), 'NO_AT_BRIDGE': '1'})
    os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
    unit = program = None
    try:
        if args.unit:
            bus = os.path.join(home, 'bus')
            unit = subprocess.Popen([os.path.join(args.folder, 'unitsim'), bus, '--generate', '2000'],
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            end = time.monotonic() + 20
            while not os.path.exists(os.path.join(bus, 'dev-1')):
                if time.monotonic() > end:
                    raise SystemExit('idle_cpu: the unit never came up on its bus')
                time.sleep(0.05)
            env['PELMOR_EMULATED_BUS'] = bus
        command = [os.path.join(args.folder, 'pelmor')] + ([os.path.abspath(args.log)] if args.log else [])
        with open(os.path.join(home, 'program-output.txt'), 'wb') as out:
            program = subprocess.Popen(command, cwd=home, env=env, stdout=out, stderr=out)
        # Settled: two seconds with less than 5 % of a core, or a minute after the start.
        start = time.monotonic()
        before = cpu_seconds(program.pid)
        while time.monotonic() - start < 60:
            time.sleep(2)
            now = cpu_seconds(program.pid)
            if now - before < 0.1:
                break
            before = now
        if program.poll() is not None:
            raise SystemExit('idle_cpu: the program ended before it was measured')
        t0, c0 = time.monotonic(), cpu_seconds(program.pid)
        time.sleep(args.seconds)
        t1, c1 = time.monotonic(), cpu_seconds(program.pid)
        what = ('log' if args.log else 'empty') + ('+unit' if args.unit else '')
        print('idle %s %.2f %% over %.0f s (load %s)' % (what, 100 * (c1 - c0) / (t1 - t0), t1 - t0, load()))
    finally:
        if program and program.poll() is None:
            program.send_signal(signal.SIGKILL)
            program.wait()
        if unit:
            unit.stdin.close()
            try:
                unit.wait(20)
            except subprocess.TimeoutExpired:
                unit.kill()
                unit.wait()
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
