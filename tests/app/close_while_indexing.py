#!/usr/bin/python3
"""Closing the real window ends the real program cleanly.

Drives the built executable on an X server (run it under `xvfb-run -a`):
the window is found by its title, "全盘索引" is pressed from the keyboard so
that a whole-disk worker is busy walking "/", and the window is then closed
the way a window manager closes it. The process must be gone within a few
seconds, with status 0 and no sign of a torn-down thread or a crash. A second
run closes the window before anything was started.

Usage: close_while_indexing.py PATH-TO-tarnel-text-search
Exits 0 when both runs pass; otherwise prints why and exits 1.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

try:
    from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
    from Xlib.ext import xtest
    from Xlib.protocol import event as xevent
except ImportError:
    print("FAIL: python3-xlib is missing (Debian package python3-xlib, for /usr/bin/python3)")
    sys.exit(1)

TITLE = "Tarnel文本搜索"
WINDOW_WAIT_S = 30.0
WORKER_WAIT_S = 10.0
EXIT_WAIT_S = 5.0
POLL_S = 0.05
# From the keyword field, the first in focus order: "搜索", "选择目录",
# then "全盘索引".
TABS_TO_INDEX_BUTTON = 3

# What the C++ runtime, the toolkit and the C library write when a thread or
# the heap is torn down badly at exit. A death by signal shows in the status.
BAD_STDERR = (
    "terminate called",
    "pure virtual method called",
    "QThread: Destroyed while thread",
    "double free or corruption",
    "malloc(): ",
    "free(): ",
)


class Failure(Exception):
    pass


def wait_until(predicate, timeout_s):
    """Polls `predicate` until it gives something truthy or time runs out."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(POLL_S)


class Program:
    """The executable as a child process, its output kept in files so that a
    flood of diagnostic lines can never block it."""

    def __init__(self, executable):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        env = dict(os.environ)
        # The test suite runs with the offscreen platform; this child must be
        # a real client of the X server.
        env["QT_QPA_PLATFORM"] = "xcb"
        self.process = subprocess.Popen(
            [executable], stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err, env=env)
        self.pid = self.process.pid

    def stderr_text(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(timeout=10)

    def threads(self):
        """{tid: name} of the live threads; empty once the process is gone."""
        result = {}
        task_dir = f"/proc/{self.pid}/task"
        try:
            tids = os.listdir(task_dir)
        except OSError:
            return result
        for tid in tids:
            try:
                with open(f"{task_dir}/{tid}/comm", encoding="utf-8", errors="replace") as comm:
                    result[int(tid)] = comm.read().strip()
            except OSError:
                pass
        return result

    def cpu_ticks(self, tid):
        """User plus system time a thread has used, or None once it is gone."""
        try:
            with open(f"/proc/{self.pid}/task/{tid}/stat", encoding="utf-8") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            return None
        # After the name: state is field 3 of stat(5), utime 14, stime 15.
        return int(fields[11]) + int(fields[12])


def text_property(window, name, conn):
    prop = window.get_full_property(conn.intern_atom(name), X.AnyPropertyType)
    if prop is None:
        return None
    value = prop.value
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)


def top_level_windows(conn):
    """Every window below the root, with its title when it has one."""
    found = []
    pending = [conn.screen().root]
    while pending:
        parent = pending.pop()
        try:
            children = parent.query_tree().children
        except xerror.XError:
            continue
        for child in children:
            try:
                title = text_property(child, "_NET_WM_NAME", conn)
                viewable = child.get_attributes().map_state == X.IsViewable
            except xerror.XError:
                continue
            found.append((child, title, viewable))
            pending.append(child)
    return found


def find_window(conn, program):
    def viewable_window():
        if program.process.poll() is not None:
            raise Failure(f"the program ended before showing its window "
                          f"(status {program.process.returncode})")
        for window, title, viewable in top_level_windows(conn):
            if title != TITLE or not viewable:
                continue
            pid = window.get_full_property(conn.intern_atom("_NET_WM_PID"), Xatom.CARDINAL)
            if pid is not None and pid.value[0] != program.pid:
                continue
            return window
        return None

    window = wait_until(viewable_window, WINDOW_WAIT_S)
    if window is None:
        raise Failure(f"no viewable window titled {TITLE!r} within {WINDOW_WAIT_S:.0f} s")
    return window


def focus(conn, window):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    conn.sync()
    if conn.get_input_focus().focus != window:
        raise Failure("the window did not take the input focus")


def press(conn, key_name):
    keycode = conn.keysym_to_keycode(XK.string_to_keysym(key_name))
    if keycode == 0:
        raise Failure(f"the X server has no key for {key_name}")
    xtest.fake_input(conn, X.KeyPress, keycode)
    xtest.fake_input(conn, X.KeyRelease, keycode)
    conn.sync()


def close_like_window_manager(conn, window):
    wm_protocols = conn.intern_atom("WM_PROTOCOLS")
    wm_delete = conn.intern_atom("WM_DELETE_WINDOW")
    protocols = window.get_wm_protocols() or []
    if wm_delete not in protocols:
        raise Failure("the window does not take part in WM_DELETE_WINDOW, "
                      "so a window manager could not close it politely")
    message = xevent.ClientMessage(
        window=window, client_type=wm_protocols, data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    conn.sync()


def start_index_pass(conn, window, program):
    """Presses "全盘索引" from the keyboard and returns the worker thread it
    started, once that thread is seen using the processor."""
    before = set(program.threads())
    focus(conn, window)
    for _ in range(TABS_TO_INDEX_BUTTON):
        press(conn, "Tab")
    press(conn, "space")

    # A bare std::thread keeps the name it inherits from the main thread,
    # while a toolkit thread names itself as it starts: a new thread that
    # still has the main thread's name after it has used the processor is
    # the worker.
    main_name = program.threads().get(program.pid)
    first_ticks = {}

    def busy_worker():
        for tid, name in program.threads().items():
            if tid in before or name != main_name:
                continue
            ticks = program.cpu_ticks(tid)
            if ticks is None:
                continue
            if tid not in first_ticks:
                first_ticks[tid] = ticks
            elif ticks > first_ticks[tid]:
                return tid
        return None

    worker = wait_until(busy_worker, WORKER_WAIT_S)
    if worker is not None:
        return worker
    if first_ticks:
        if all(program.cpu_ticks(tid) is None for tid in first_ticks):
            raise Failure("the indexing worker ended before the window could be closed; "
                          "the pass over / was too short to test closing during it")
        raise Failure(f"the indexing worker used no processor time in {WORKER_WAIT_S:.0f} s")
    others = [title for _, title, viewable in top_level_windows(conn)
              if viewable and title not in (None, TITLE)]
    hint = f"; other windows open: {others}" if others else ""
    raise Failure(f"pressing space after {TABS_TO_INDEX_BUTTON} Tabs started no worker "
                  f"thread within {WORKER_WAIT_S:.0f} s{hint}")


def check_clean_exit(conn, window, program, started):
    close_like_window_manager(conn, window)
    closed_at = time.monotonic()
    try:
        status = program.process.wait(timeout=EXIT_WAIT_S)
    except subprocess.TimeoutExpired:
        program.kill()
        raise Failure(f"the program was still running {EXIT_WAIT_S:.0f} s after the window "
                      "was closed; killed it")
    took = time.monotonic() - closed_at
    if status < 0:
        raise Failure(f"the program died of signal {signal.Signals(-status).name}")
    if status != 0:
        raise Failure(f"the program ended with status {status}")
    stderr = program.stderr_text()
    for bad in BAD_STDERR:
        if bad in stderr:
            raise Failure(f"standard error says {bad!r}")
    print(f"  exited with status 0 {took:.2f} s after the close request "
          f"({time.monotonic() - started:.2f} s in all)")


def run_scenario(conn, executable, name, with_worker):
    print(f"{name}:")
    started = time.monotonic()
    program = Program(executable)
    try:
        window = find_window(conn, program)
        if with_worker:
            worker = start_index_pass(conn, window, program)
            if program.cpu_ticks(worker) is None:
                raise Failure("the indexing worker ended before the window was closed")
            print(f"  indexing worker {worker} running")
        check_clean_exit(conn, window, program, started)
        return True
    except (Failure, xerror.DisplayError, xerror.ConnectionClosedError) as failure:
        print(f"FAIL ({name}): {failure}")
        stderr = program.stderr_text().strip()
        if stderr:
            print("  standard error of the program:")
            print("\n".join("    " + line for line in stderr.splitlines()[-40:]))
        return False
    finally:
        program.kill()


def main(argv):
    if len(argv) != 2:
        print("usage: close_while_indexing.py PATH-TO-tarnel-text-search", file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("FAIL: no X display; run this under xvfb-run -a")
        return 1
    executable = argv[1]
    # One connection for both runs: while it is open the server always has a
    # client, so it never resets itself between the runs under our feet.
    conn = xdisplay.Display()
    try:
        results = [
            run_scenario(conn, executable, "close while a whole-disk pass runs", with_worker=True),
            run_scenario(conn, executable, "close with nothing started", with_worker=False),
        ]
    finally:
        conn.close()
    if all(results):
        print("PASS")
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
