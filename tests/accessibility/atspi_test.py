#!/usr/bin/python3
"""The console as a screen reader reads it: the program runs under Xvfb with
an AT-SPI bus, and this test walks its accessible tree over AT-SPI the way
Orca does. Every knob, button, picker and meter carries its German name and
value text, knob values change through AT-SPI's value interface and their
increase and decrease actions, pressing "Eingang hinzufügen" adds a strip,
and the decorations (panels, logo) are absent. On X11 the window's class is
the one the desktop entry names, so docks match it to its entry.

Run inside a D-Bus session: dbus-run-session -- atspi_test.py <ovelith>
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

PROGRAM = None
DESKTOP_ENTRY = pathlib.Path(__file__).resolve().parents[2] / "packaging" / "desktop" / "ovelith.desktop.in"


def eventually(read, expected, seconds=10.0):
    """Polls read() until it returns expected; returns the last value."""
    deadline = time.monotonic() + seconds
    value = read()
    while value != expected and time.monotonic() < deadline:
        time.sleep(0.05)
        value = read()
    return value


def walk(node):
    yield node
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            yield from walk(child)


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return None


class Console:
    """The program on its own X display, found on the AT-SPI bus by its pid."""

    def __init__(self, program):
        self.scratch = tempfile.TemporaryDirectory()
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        runtime = os.path.join(self.scratch.name, "runtime")
        os.mkdir(runtime, 0o700)
        self.display = ":" + number
        environment = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", OVELITH_AUDIO="virtual",
                           XDG_RUNTIME_DIR=runtime, LC_ALL="C.UTF-8", LANGUAGE="")
        self.process = subprocess.Popen([program], env=environment)
        self.application = self._find(self.process.pid)

    def _find(self, pid, seconds=30.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"the program ended with {self.process.returncode}")
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                application = desktop.getChildAtIndex(index)
                try:
                    if application is not None and application.get_process_id() == pid and application.childCount:
                        return application
                except Exception:
                    pass
            time.sleep(0.1)
        raise RuntimeError("the program never appeared on the AT-SPI bus")

    def nodes(self):
        return list(walk(self.application))

    def find(self, name, roles=None, seconds=10.0):
        deadline = time.monotonic() + seconds
        while True:
            for node in self.nodes():
                if node.name == name and (roles is None or node.getRoleName() in roles):
                    return node
            if time.monotonic() > deadline:
                names = sorted({f"{n.getRoleName()}: {n.name}" for n in self.nodes() if n.name})
                raise AssertionError(f"no {roles or 'element'} named {name!r}; the tree has {names}")
            time.sleep(0.1)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.scratch.cleanup()


def action_names(node):
    action = node.queryAction()
    return [action.getName(index) for index in range(action.nActions)]


def do_action(node, name):
    action = node.queryAction()
    for index in range(action.nActions):
        if action.getName(index).lower() == name.lower():
            return action.doAction(index)
    raise AssertionError(f"{node.name!r} has no action {name!r}: {action_names(node)}")


class ScreenReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console(PROGRAM)

    @classmethod
    def tearDownClass(cls):
        cls.console.close()

    def test_header_controls_have_their_names_and_values(self):
        power = self.console.find("Mixer", {"push button", "toggle button"})
        self.assertEqual(eventually(lambda: power.description, "Ein"), "Ein", "the mixer switches on")
        self.console.find("Monitoring-Lautstärke", {"slider"})
        picker = [n for n in self.console.nodes() if n.getRoleName() == "combo box" and labelled_by(n) == "Monitoring-Ausgang"]
        self.assertEqual(len(picker), 1, "one picker labelled Monitoring-Ausgang")
        self.assertEqual(picker[0].name, "Monitoring aus", "a picker reads its current entry")
        meter = self.console.find("Ausgangspegel RMS")
        self.assertTrue(meter.description == "Stille" or meter.description.endswith(" dBFS"), meter.description)
        self.assertIn(self.console.find("Ausgang übersteuert").description, {"Ja", "Nein"})

    def test_knobs_change_through_their_value_and_actions(self):
        cases = [
            # name, value text at start, after increase, set to, its text
            ("System Audio Gain", "0 Dezibel", "1 Dezibel", -12, "-12 Dezibel"),
            ("Transpose", "0 Halbtöne", "1 Halbtöne", -3, "-3 Halbtöne"),
        ]
        for name, start, increased, target, shown in cases:
            with self.subTest(knob=name):
                knob = self.console.find(name)
                self.assertEqual(knob.description, start)
                value = knob.queryValue()
                self.assertEqual(value.currentValue, 0)
                do_action(knob, "Increase")
                self.assertEqual(eventually(lambda: knob.description, increased), increased)
                do_action(knob, "Decrease")
                self.assertEqual(eventually(lambda: knob.description, start), start)
                value.currentValue = target
                self.assertEqual(eventually(lambda: knob.description, shown), shown)
                self.assertEqual(value.currentValue, target)
                value.currentValue = 0
                eventually(lambda: knob.description, start)

    def test_system_audio_strip_reads_in_order(self):
        mute = self.console.find("System Audio stummschalten", {"push button", "toggle button"})
        self.assertEqual(mute.description, "Aus")
        do_action(mute, "Press")
        self.assertEqual(eventually(lambda: mute.description, "Ein"), "Ein", "pressed through AT-SPI, it mutes")
        do_action(mute, "Press")
        self.assertEqual(eventually(lambda: mute.description, "Aus"), "Aus")
        self.assertEqual(self.console.find("Übersteuerung").description, "Nein")
        self.console.find("Einen Halbton tiefer", {"push button"})
        self.console.find("Einen Halbton höher", {"push button"})

    def test_adding_an_input_brings_its_strip(self):
        do_action(self.console.find("Eingang hinzufügen", {"push button"}), "Press")
        knob = self.console.find("Input 1 Gain")
        self.assertEqual(knob.description, "0 Dezibel")
        self.console.find("Input 1 stummschalten")
        self.console.find("Input 1 entfernen", {"push button"})
        pickers = [n for n in self.console.nodes() if n.getRoleName() == "combo box" and labelled_by(n) == "Gerät für Input 1"]
        self.assertEqual(len(pickers), 1, "the strip's device picker is labelled")

    def test_the_window_names_its_desktop_entry(self):
        wanted = re.search(r"^StartupWMClass=(.+)$", DESKTOP_ENTRY.read_text(), re.M).group(1)
        environment = dict(os.environ, DISPLAY=self.console.display)
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=environment, capture_output=True, text=True,
                              check=True).stdout
        windows = re.findall(r"^\s*(0x[0-9a-f]+) \"Ovelith\"", tree, re.M)
        self.assertTrue(windows, "no window titled Ovelith")
        classes = [subprocess.run(["xprop", "-id", window, "WM_CLASS"], env=environment, capture_output=True,
                                  text=True, check=True).stdout for window in windows]
        self.assertTrue(any(f'"{wanted}"' in line for line in classes), classes)

    def test_decorations_are_absent(self):
        # Panels, logo, lamps and symbols: nothing a screen reader would stop
        # at. Hidden elements carry no showing state, which Orca skips.
        for node in self.console.nodes():
            role = node.getRoleName()
            showing = node.getState().contains(pyatspi.STATE_SHOWING)
            with self.subTest(role=role, name=node.name):
                self.assertNotEqual(role, "image", "a picture reached the tree")
                if showing and not node.name:
                    self.assertIn(role, {"filler", "panel", "frame", "menu bar", "popup menu", "list", "scroll bar"},
                                  "a nameless element a screen reader would stop at")
                if role in {"push button", "toggle button", "slider", "combo box", "text", "label"} and showing:
                    self.assertTrue(node.name, f"an unnamed {role}")

if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
