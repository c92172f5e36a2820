#!/usr/bin/env python3
"""Runs the built program on the display (DISPLAY must be set, e.g. under xvfb-run) over a copy of
the trigger-pages settings fixture and drives the capture settings dialog with xdotool, the way a
user would: every page is photographed, Cancel must leave the settings file byte for byte, OK
without changes writes the complete document, OK after changing the log operation and checking a
new real-time filter changes exactly those parts, and a data folder that cannot take files gives
the save error and leaves the file alone. With the unit every condition of a trigger set, the
trigger-output and initial-level dialogs are photographed too, a packet trigger and a VBUS
window made in two new sets are saved exactly as made, and a capture started with F5 gives the
unit exactly those conditions (unitsim's "writes"). In Japanese, over a tree longer than the
dialog is high, the tree scrolls at three openings. With a VBUS log in front (no unit), the
toolbar's settings button opens the dialog, twice. Every opening is centred on the main window
at the size and place of the first, and stderr stays empty. Every wait is bounded.

usage: program_settings.py PROGRAM_FOLDER OUTPUT_FOLDER FIXTURE no-unit|unit|japanese|vbus-log
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'shell'))
import capture_run as cr  # noqa: E402
import program_run as pr  # noqa: E402

TITLE = 'Capture Settings'
TITLE_JAPANESE = 'キャプチャの設定'
# The toolbar's capture settings button, from the main window's top-left corner.
SETTINGS_BUTTON = (595, 45)
# The VBUS log that the vbus-log run opens at its start.
VBUS_LOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'vbus', 'data', 'sample.vbl')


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
        if mode == 'japanese':
            env = dict(env, LANG='ja_JP.UTF-8', LC_ALL='ja_JP.UTF-8')
            add_trigger_sets(settings_file(self.home), 24)
        self.title = TITLE_JAPANESE if mode == 'japanese' else TITLE
        args = ['-NO-DESC-PARSER']
        if mode == 'vbus-log':
            args.append(os.path.join(self.home, 'sample.vbl'))
            shutil.copy(VBUS_LOG, args[-1])
        self.p = pr.Program(folder, self.home, args, env)
        cr.wait_start_over(self.p)
        self.opened = False
        self.places = []  # the dialog's size and place at each opening

    def shot(self, window, name):
        return pr.screenshot(window, os.path.join(self.output, 'screenshots', 'settings-%s-%s.png' % (self.mode, name)))

    def others(self, dialog=None):
        """Named windows of the program besides the main window and the dialog: messages."""
        return [w for w in self.p.named_windows() if w not in (self.p.main, dialog)]

    def close_messages(self, dialog, count):
        """The messages the dialog opens by itself, one after another: each is waited for, must
        take the Return key and close."""
        for _ in range(count):
            message = pr.wait_for('a message of the dialog', lambda: self.others(dialog))[0]
            self.p.focus(message)
            self.p.keys('Return')
            pr.wait_for('the message to close', lambda: message not in self.others(dialog))

    def open(self, toolbar=False):
        """Capture > Settings, or the toolbar's settings button. Without a unit the dialog says
        the first time that none is attached, and nothing more (no notice to choose a device that
        is not there); with the unit chosen on the port page it says nothing (the notice would
        come half a second after the dialog opened)."""
        if toolbar:
            self.p.click(self.p.main, *SETTINGS_BUTTON)
        else:
            self.p.menu('c', 'Up')  # the last entry of the Capture menu, once the menu is up
            self.p.keys('Return')
        dialog = self.p.dialog(self.title)
        self.check_place(dialog)
        if self.mode != 'unit' and not self.opened:
            self.close_messages(dialog, 1)
        time.sleep(2)
        if self.others(dialog):
            raise pr.Failure('a message came that the dialog should not give (screen: %s)' %
                             self.shot('root', 'unexpected-notice'))
        self.opened = True
        self.p.focus(dialog)
        return dialog

    def check_place(self, dialog):
        """The dialog opens centred on the main window, at the size and place of its first
        opening."""
        place = pr.window_area(dialog)
        width, height, x, y = place
        main_width, main_height, main_x, main_y = pr.window_area(self.p.main)
        off = (x + width // 2 - (main_x + main_width // 2), y + height // 2 - (main_y + main_height // 2))
        # The frames' title bars (a few dozen pixels) are left out of the windows' areas.
        if abs(off[0]) > 4 or abs(off[1]) > 40:
            raise pr.Failure('the dialog %dx%d+%d+%d is not centred on the main window %dx%d+%d+%d' %
                             (place + (main_width, main_height, main_x, main_y)))
        if self.places and place != self.places[0]:
            raise pr.Failure('the dialog opened at %dx%d+%d+%d, the first time at %dx%d+%d+%d' %
                             (place + self.places[0]))
        self.places.append(place)

    def look_at_dialog(self, dialog, button, name):
        """A click on the button opens a dialog over the settings; it is photographed and closed
        with Escape."""
        self.p.click(dialog, *button)
        window = pr.wait_for('the %s dialog' % name, lambda: self.others(dialog))[0]
        time.sleep(0.5)  # drawn once it is mapped
        self.shot(window, name)
        self.p.focus(window)
        self.p.keys('Escape')
        pr.wait_for('the %s dialog to close' % name, lambda: window not in self.others(dialog))

    def button(self, dialog, right):
        g = dict(line.split('=') for line in pr.xdotool('getwindowgeometry', '--shell', dialog))
        self.p.click(dialog, int(g['WIDTH']) - right, int(g['HEIGHT']) - 26)

    def ok(self, dialog):
        self.button(dialog, 145)

    def closed(self, dialog):
        pr.wait_for('the dialog to close', lambda: dialog not in pr.windows(self.p.proc.pid))


def check_vbus_log(run):
    """A VBUS log in front: its Capture menu has no settings entry, the toolbar's button opens
    the dialog over the main window; Escape closes it."""
    pr.wait_for('the VBUS log in the main window',
                lambda: 'sample.vbl' in ' '.join(pr.xdotool('getwindowname', run.p.main)))
    for _ in range(2):
        dialog = run.open(toolbar=True)
        run.shot(dialog, 'from-toolbar')
        run.p.keys('Escape')
        run.closed(dialog)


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
    if run.mode == 'unit':
        check_trigger_pages(run, dialog)
    before = read(settings_file(run.home))
    run.p.focus(dialog)
    run.p.keys('Escape')
    run.closed(dialog)
    if read(settings_file(run.home)) != before:
        raise pr.Failure('Cancel changed the settings file')


# Where the trigger pages put things, in the dialog's own coordinates (it has no frame here).
TREE_SET_A = (95, 274)
TREE_PRETRIGGER = (110, 320)
CONDITION_TABS = (('packet', 258), ('error', 330), ('bus-state', 418), ('external-input', 531), ('vbus', 626))
TAB_ROW = 29
OUTPUTS_BUTTON = (476, 447)
INITIAL_LEVELS_BUTTON = (285, 237)


def check_trigger_pages(run, dialog):
    """With a unit every condition of a trigger set can be looked at: each one of set A, its
    output pulses and the pre-trigger page's initial output levels are photographed."""
    run.p.click(dialog, *TREE_SET_A)
    time.sleep(0.4)
    for name, x in CONDITION_TABS:
        run.p.click(dialog, x, TAB_ROW)
        time.sleep(0.4)
        run.shot(dialog, 'trigger-' + name)
    run.look_at_dialog(dialog, OUTPUTS_BUTTON, 'trigger-outputs')
    run.p.click(dialog, *TREE_PRETRIGGER)
    time.sleep(0.4)
    run.look_at_dialog(dialog, INITIAL_LEVELS_BUTTON, 'initial-levels')


# The active folder's new-trigger item once the filter "Renamed" is there; the next new one
# comes below it.
NEW_TRIGGER = (133, 251)
ADDRESS_EDIT = (380, 65)
TOKEN_IN = (377, 144)
HANDSHAKE_ACK = (300, 189)
PATTERN_CHECK = (240, 216)
PATTERN_CELLS = ((248, 267), (288, 267))
START_CHECK = (234, 385)
VBUS_TAB = (626, TAB_ROW)
VOLTAGE_UPPER = (418, 168)
VOLTAGE_LOWER = (418, 204)
# What the two new sets save besides zeros: a packet trigger and a VBUS window (the voltages
# land on the slider's steps). The settings tests build the unit's trigger record from these
# sets and compare it with trigger-pages-record.bin.
PACKET_SET = {'UsePacketTrigger': '1', 'SpecifyAddr': '1', 'SpecificAddr': '5', 'TokenType': '2', 'HsType': '1',
              'UseDataTrigger': '1', 'DataTriggerLength': '2', 'DataPattern': '0100' + '0' * 124,
              'MaskPattern': 'FFF0' + '0' * 124, 'StartOnTrigger': '1'}
# The lower bound is left with Tab, which puts it on the slider's step (4.5 V shows as 4.497); the
# upper one is still in its edit when Return gives OK, so it is saved as typed.
VBUS_SET = {'UseVBusTrigger': '1', 'UseVoltageRangeMin': '1', 'VoltageRangeMin': '4.497000',
            'UseVoltageRangeMax': '1', 'VoltageRangeMax': '5.500000'}


def add_trigger_sets(path, count):
    """Inactive trigger sets copied from the first one, named "More 1" and up: a tree longer
    than the fixture's."""
    tree = ET.parse(path)
    trigger = tree.getroot().find('Trigger')
    first = trigger.find('Setting')
    for n in range(count):
        copy = ET.fromstring(ET.tostring(first))
        copy.set('name', 'More %d' % (n + 1))
        trigger.append(copy)
    tree.write(path, encoding='utf-8', xml_declaration=True)


def check_long_tree(run):
    """In Japanese, with a tree longer than the dialog is high, the dialog keeps its size (every
    opening has the size of the first) and the tree scrolls: End selects the pre-trigger page at
    the bottom and the tree's top row changes."""
    for n in range(3):
        dialog = run.open()
        run.p.keys('Home')
        time.sleep(0.3)
        width, height, x, y = pr.window_area(dialog)
        os.makedirs(os.path.join(run.output, 'screenshots'), exist_ok=True)
        top = os.path.join(run.output, 'screenshots', 'settings-japanese-tree-top-%d.png' % n)
        region = ['-crop', '160x24+%d+%d' % (x + 8, y + 8)]

        def grab(path):
            subprocess.run(['import', '-window', 'root', *region, path], check=True, timeout=pr.STEP_SECONDS,
                           capture_output=True)
            return read(path)

        before = grab(top)
        run.p.keys('End')
        time.sleep(0.5)
        run.shot(dialog, 'opening-%d' % n)
        if grab(top + '.after.png') == before:
            raise pr.Failure('the tree did not scroll to show the pre-trigger item (screen: %s)' %
                             run.shot(dialog, 'tree-not-scrolled'))
        run.p.keys('Escape')
        run.closed(dialog)


def check_trigger_edits(run):
    """A packet trigger (address 5, IN, ACK, pattern 01 0X, Start) in one new active set and a
    VBUS window of 4.5 to 5.5 V typed into another, which makes that set use the VBUS condition in
    place of the packet kind it showed as a new set. The question about recording VBUS with the
    traffic comes at the first key of the lower bound and is answered Yes; the bound is then typed
    again whole, the upper one asks nothing, and Return in the upper bound's edit gives OK. The saved document differs from the one before
    exactly there."""
    path = settings_file(run.home)
    dialog = run.open()
    p = run.p

    def click(at, settle=0.3):
        p.click(dialog, *at)
        time.sleep(settle)

    click(NEW_TRIGGER, 0.5)
    click(ADDRESS_EDIT)
    p.type('5')
    for at in (TOKEN_IN, HANDSHAKE_ACK, PATTERN_CHECK, PATTERN_CELLS[0]):
        click(at)
    p.type('01')
    click(PATTERN_CELLS[1])
    p.type('0X')
    click(START_CHECK)
    run.shot(dialog, 'packet-trigger-set')
    click((NEW_TRIGGER[0], NEW_TRIGGER[1] + 23), 0.5)
    click(VBUS_TAB, 0.5)
    run.shot(dialog, 'vbus-condition-not-used')
    click(VOLTAGE_LOWER)
    p.type('4')
    question = pr.wait_for('the question about recording VBUS', lambda: run.others(dialog))[0]
    run.shot(question, 'mixed-question')
    p.focus(question)
    p.keys('Return')  # Yes
    pr.wait_for('the question to close', lambda: question not in run.others(dialog))
    p.focus(dialog)
    click(VOLTAGE_LOWER)
    p.keys('ctrl+a')
    p.type('4.5')
    click(VOLTAGE_UPPER)
    p.type('5.5')
    time.sleep(0.3)
    run.shot(dialog, 'vbus-trigger-set')
    if run.others(dialog):
        raise pr.Failure('a message came after the question was answered (screen: %s)' %
                         run.shot('root', 'vbus-typing-message'))
    before = read(path)
    p.keys('Return')  # OK, the bound still in its edit
    run.closed(dialog)
    baseline = ET.fromstring(before)
    changed = saved_after(path, before)

    sets = {s.get('name'): s for s in changed.findall('Trigger/Setting') if s.get('name', '').startswith('Trigger ')}
    if sorted(sets) != ['Trigger 1', 'Trigger 2']:
        raise pr.Failure('the new trigger sets saved are %s' % sorted(sets))
    for name, expected in (('Trigger 1', PACKET_SET), ('Trigger 2', VBUS_SET)):
        got = {e.tag: e.text for e in sets[name] if e.text not in ('0', '0.000000', '0' * 128)}
        if got != expected:
            raise pr.Failure('%s saved %s' % (name, got))
        changed.find('Trigger').remove(sets[name])
    if changed.findtext('LogOpSetting/MixedUsbAndVbus') != '1':
        raise pr.Failure('the Yes to the question did not turn on recording VBUS with the traffic')
    changed.find('LogOpSetting/MixedUsbAndVbus').text = baseline.findtext('LogOpSetting/MixedUsbAndVbus')
    if canonical(changed) != canonical(baseline):
        raise pr.Failure('the saved settings differ elsewhere too')


def voltage_level(volts):
    """The unit's 10-bit level of a voltage (0 to 8 V): whole millivolts times 1023 / 8000."""
    return int(float(volts) * 1000) * 1023 // 8000


def word(b0, b1=0, b2=0, b3=0):
    return b0 | b1 << 8 | b2 << 16 | b3 << 24


def expected_trigger_words():
    """The eight words of each trigger slot that the two new sets must give the unit: "Trigger 1"
    in slot 0, "Trigger 2" in slot 1 (the active sets in their order)."""
    # Trigger 1: a token and a handshake asked for (0x40, 0x80); IN (0x09) with ACK (0x2);
    # address 5 given (0x80); the pattern 01 0X as data and mask pairs 01 FF, 00 F0; two pattern
    # bytes (bit 1), starts the capture (0x40), not the last slot of the run.
    packet = [word(0x40 | 0x80, 0x09 | 0x2 << 4, int(PACKET_SET['SpecificAddr']) | 0x80, 0),
              word(0x01, 0xFF, 0x00, 0xF0), 0, 0, 0, word(1 << (int(PACKET_SET['DataTriggerLength']) - 1), 0x40), 0, 0]
    # Trigger 2: the VBUS condition (0x02), the last slot of the run (0x20); both voltage bounds
    # and their window (0x10, 0x20, 0x40); their levels at bits 16 and 26 of words 6 and 7.
    levels = (voltage_level(VBUS_SET['VoltageRangeMin']) << 16 |
              voltage_level(VBUS_SET['VoltageRangeMax']) << 26)
    vbus = [0, 0, 0, 0, 0, word(0, 0x02 | 0x20, 0x10 | 0x20 | 0x40, 0), levels & 0xFFFFFFFF, levels >> 32]
    return [packet, vbus]


def press_until(p, key, what, test):
    """The key to the main window until test() holds, three times at most: a key pressed while
    the program is busy may be lost (F5 during a capture and Shift+F5 without one do nothing)."""
    for attempt in range(3):
        p.focus(p.main)
        p.keys(key)
        try:
            return pr.wait_for(what, test)
        except pr.Failure:
            if attempt == 2:
                raise


def trigger_program(writes):
    """The trigger program among the unit's writes: from the last write of the trigger lines
    (register 13) on."""
    starts = [i for i, (kind, number, _) in enumerate(writes) if (kind, number) == ('register', 13)]
    return writes[starts[-1]:] if starts else []


def check_trigger_capture(run, unit):
    """F5 starts a capture with the sets saved by check_trigger_edits: the unit is given the
    trigger lines, the two slots as the pages showed them, the pre-trigger command and the
    post-trigger size, in that order. Shift+F5 stops it."""
    p = run.p
    slots = expected_trigger_words()
    # The program's order: lines, each slot's eight words, command 4, register 762.
    order = [('register', 13)] + [('register', 768 + 32 * i + 4 * j) for i in range(len(slots)) for j in range(8)] + \
        [('command', 4), ('register', 762)]
    common = ET.parse(settings_file(run.home)).getroot().find('Trigger/CommonSetting')
    pretrigger = int(common.findtext('PretriggerSize')) | 0x80  # Trigger 1 starts the capture
    posttrigger = int(common.findtext('PosttriggerSize'))

    def programmed():
        program = trigger_program(unit.writes()[before:])
        if any(w[:2] == ('register', 762) for w in program):
            return program
        time.sleep(0.2)  # each look has the unit print every write so far
        return None

    before = len(unit.writes())
    program = press_until(p, 'F5', 'the trigger program at the unit', programmed)
    got = [(kind, number) for kind, number, _ in program[:len(order)]]
    if got != order:
        raise pr.Failure('the unit got the trigger writes %s' % got)
    for i, expected in enumerate(slots):
        words = [int.from_bytes(data, 'little') for _, _, data in program[1 + 8 * i:9 + 8 * i]]
        if words != expected:
            raise pr.Failure('trigger slot %d got %s, not %s' % (i, ' '.join('%08X' % w for w in words),
                                                                 ' '.join('%08X' % w for w in expected)))
    tail = [data for _, _, data in program[len(order) - 2:len(order)]]
    if tail != [bytes([pretrigger]), bytes([posttrigger])]:
        raise pr.Failure('the pre- and post-trigger bytes are %s' % [t.hex() for t in tail])
    print('the unit got the trigger lines %s, slots %s, command 4: %s, register 762: %s' % (
        program[0][2].hex(' '), ' / '.join(' '.join('%08X' % w for w in words) for words in slots), tail[0].hex(),
        tail[1].hex()))
    pr.wait_for('the unit to capture', unit.capturing)
    time.sleep(1.0)  # the capture's windows drawn
    run.shot('root', 'capturing-with-trigger')
    press_until(p, 'shift+F5', 'the capture to stop', lambda: not unit.capturing())
    # The stop is over once its notice has gone: a key that comes while it is up is lost.
    pr.wait_for('the stop to end', lambda: pr.windows(p.proc.pid) == [p.main])


def saved_after(path, before):
    """The file, once the save that follows the dialog's closing has replaced it."""
    pr.wait_for('the saved settings', lambda: read(path) != before)
    return ET.parse(path).getroot()


def check_ok_and_changes(run):
    path = settings_file(run.home)
    dialog = run.open()
    before = read(path)
    run.ok(dialog)
    run.closed(dialog)
    baseline = saved_after(path, before)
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
    before = read(path)
    run.ok(dialog)
    run.closed(dialog)

    changed = saved_after(path, before)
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


class Unit:
    """The unit model on an emulated bus of its own, asked through unitsim's commands."""

    WRITE = re.compile(r'^(register|command) (\d+):((?: [0-9a-f]{2})*)$')

    def __init__(self, simulator):
        self.bus = tempfile.mkdtemp(prefix='pelmor-bus-', dir='/tmp')
        # 100 kB a second: the few seconds of the capture give the program a few thousand packets.
        self.proc = subprocess.Popen([simulator, self.bus, '--generate', '200000', '--loop', '--rate', '100000'],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pending = b''
        pr.wait_for('the unit on the bus', lambda: os.path.exists(os.path.join(self.bus, 'dev-1')))

    def ask(self, command, last):
        """The lines unitsim answers to the command, up to the one for which last(line) holds."""
        self.proc.stdin.write((command + '\n').encode())
        self.proc.stdin.flush()
        lines = []
        end = time.monotonic() + pr.STEP_SECONDS
        while True:
            while b'\n' in self.pending:
                line, self.pending = self.pending.split(b'\n', 1)
                lines.append(line.decode())
                if last(lines[-1]):
                    return lines
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise pr.Failure('unitsim gave no answer to "%s"' % command)
            piece = os.read(self.proc.stdout.fileno(), 65536)
            if not piece:
                raise pr.Failure('unitsim ended while answering "%s"' % command)
            self.pending += piece

    def writes(self):
        """The register writes and commands the unit received so far, in order: (kind, number,
        bytes) each, kind 'register' or 'command'."""
        found = [self.WRITE.match(line) for line in self.ask('writes', lambda line: line == 'end of writes')]
        return [(m.group(1), int(m.group(2)), bytes.fromhex(m.group(3))) for m in found if m]

    def capturing(self):
        return ', capturing, ' in self.ask('status', lambda line: line.startswith(('plugged', 'unplugged')))[-1]

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(10)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.bus, ignore_errors=True)


def start_unit(folder):
    """The unit on its bus; None when unitsim or the unit plug-in is not built."""
    simulator = os.path.join(folder, 'unitsim')
    if not (os.path.exists(simulator) and os.path.exists(os.path.join(folder, 'libqvcapture.so'))):
        return None
    return Unit(simulator)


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
            env['PELMOR_EMULATED_BUS'] = unit.bus
        run = Run(folder, output, fixture, mode, env)
        if mode == 'unit':
            # The program selects the unit once the plug-in reports it: the VBUS bar comes up.
            cr.wait_unit_selected(run.p, run.home)
        if mode == 'japanese':
            check_long_tree(run)
        elif mode == 'vbus-log':
            check_vbus_log(run)
        else:
            check_pages(run)
            check_ok_and_changes(run)
            if mode == 'unit':
                check_trigger_edits(run)
            check_read_only(run)
        if mode == 'unit':
            check_trigger_capture(run, unit)
            code = pr.exit_answering_no(run.p)  # the captured log is not kept
        else:
            code = run.p.quit()
        if code != 0:
            raise pr.Failure('exit code %d' % code)
        # Nothing on stderr through every page and dialog: no toolkit criticals or warnings.
        lines = [line for line in run.p.stderr_text().splitlines() if line.strip()]
        if lines:
            raise pr.Failure('%d lines on stderr, the first: %s' % (len(lines), lines[0]))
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
            unit.close()


def main(argv):
    if not pr.on_display(argv, 5, __doc__):
        return 2
    folder, output, fixture, mode = [os.path.abspath(a) for a in argv[1:4]] + [argv[4]]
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
