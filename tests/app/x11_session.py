"""Driving the real executable on an X server, as the window test and the
screenshot script both do: starting it as a real X client, finding its
windows, focusing them, pressing keys and closing them the way a window
manager would.

Needs Debian's python3-xlib; without it, importing this module raises an
ImportError whose message says which package to install.
"""

import os
import signal
import subprocess
import time

try:
    from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
    from Xlib.ext import xtest
    from Xlib.protocol import event as xevent
except ImportError as missing:
    raise ImportError(
        "python3-xlib is missing (Debian package python3-xlib, for /usr/bin/python3)") from missing

TITLE = "Tarnel文本搜索"
POLL_S = 0.05

XError = xerror.XError


class Failure(Exception):
    pass


# What a script reports in its own words rather than as a traceback: what it
# found wrong, and the X server going away under it.
RUN_ERRORS = (Failure, xerror.DisplayError, xerror.ConnectionClosedError)


def connect():
    """A connection to the server named by $DISPLAY."""
    return xdisplay.Display()


def wait_until(predicate, timeout_s):
    """Polls `predicate` until it gives something truthy or time runs out."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(POLL_S)


class Program:
    """The executable as a child process, with its output where the caller
    wants it: a file, so that a flood of lines can never block it."""

    def __init__(self, executable, stdout, stderr):
        env = dict(os.environ)
        # Test suites run with the offscreen platform; this child must be a
        # real client of the X server.
        env["QT_QPA_PLATFORM"] = "xcb"
        self.process = subprocess.Popen(
            [executable], stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, env=env)
        self.pid = self.process.pid

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(timeout=10)


def text_property(conn, window, name):
    prop = window.get_full_property(conn.intern_atom(name), X.AnyPropertyType)
    if prop is None:
        return None
    value = prop.value
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def windows_below_root(conn, recursive=False):
    """(window, title, pid, viewable) for the root's children, and with
    `recursive` for their children too, as a window manager would have
    reparented them. A window that goes away while it is asked about is
    left out."""
    found = []
    pending = [conn.screen().root]
    pid_atom = conn.intern_atom("_NET_WM_PID")
    while pending:
        parent = pending.pop()
        try:
            children = parent.query_tree().children
        except xerror.XError:
            continue
        for child in children:
            try:
                viewable = child.get_attributes().map_state == X.IsViewable
                title = text_property(conn, child, "_NET_WM_NAME")
                pid = child.get_full_property(pid_atom, Xatom.CARDINAL)
            except xerror.XError:
                continue
            found.append((child, title, None if pid is None else pid.value[0], viewable))
            if recursive:
                pending.append(child)
    return found


def program_windows(conn, pid, recursive=False):
    """(window, title) for the viewable windows of process `pid`."""
    # Popups (such as the completer's list) carry no pid; the program is the
    # only client on the server these scripts run under, so they are its own.
    return [(window, title) for window, title, owner, viewable in windows_below_root(conn, recursive)
            if viewable and owner in (None, pid)]


def main_window(conn, pid, recursive=False):
    """The program's viewable window titled TITLE, or None while there is none."""
    return next((window for window, title in program_windows(conn, pid, recursive)
                 if title == TITLE), None)


def focus(conn, window, what="the window"):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    conn.sync()
    if conn.get_input_focus().focus != window:
        raise Failure(f"{what} did not take the input focus")


def press_keysym(conn, keysym, shift=False, gap_s=0.0, key_name=None, control=False):
    """Presses and releases the key that gives `keysym`, holding Shift when
    asked to or when the keysym is on the key's shifted level, and Control
    when asked to. `gap_s` is the pause afterwards, for callers that want to
    type at a person's pace."""
    keycode = conn.keysym_to_keycode(keysym)
    if keycode == 0:
        raise Failure(f"the X server has no key for {key_name or f'keysym {keysym:#x}'}")
    held = [conn.keysym_to_keycode(XK.XK_Control_L)] if control else []
    if shift or conn.keycode_to_keysym(keycode, 0) != keysym:
        held.append(conn.keysym_to_keycode(XK.XK_Shift_L))
    for modifier in held:
        xtest.fake_input(conn, X.KeyPress, modifier)
    xtest.fake_input(conn, X.KeyPress, keycode)
    xtest.fake_input(conn, X.KeyRelease, keycode)
    for modifier in reversed(held):
        xtest.fake_input(conn, X.KeyRelease, modifier)
    conn.sync()
    time.sleep(gap_s)


def press(conn, key_name, shift=False, gap_s=0.0, control=False):
    press_keysym(conn, XK.string_to_keysym(key_name), shift, gap_s, key_name, control)


def type_text(conn, text, gap_s=0.0):
    """Types printable ASCII, a key per character."""
    for char in text:
        if not (" " <= char <= "~"):
            raise Failure(f"cannot type {char!r} from the keyboard")
        # For printable ASCII the keysym is the character's code.
        press_keysym(conn, ord(char), gap_s=gap_s)


def confirm_dialog(conn, closed, gap_s=0.0):
    """Presses Return in a dialog until `closed()` says it has gone: in a
    file dialog the first Return may only close the completer's list of
    names. False if it never went."""
    for _ in range(3):
        press(conn, "Return", gap_s=gap_s)
        if wait_until(closed, 1.0):
            return True
    return False


def close_like_window_manager(conn, window):
    wm_protocols = conn.intern_atom("WM_PROTOCOLS")
    wm_delete = conn.intern_atom("WM_DELETE_WINDOW")
    message = xevent.ClientMessage(
        window=window, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    conn.sync()
