#!/usr/bin/python3
"""Closing the real window ends the real program cleanly.

Drives the built executable on an X server (run it under `xvfb-run -a`):
the window is found by its title, "全盘索引" is pressed from the keyboard so
that a whole-disk worker is busy walking "/", and the window is then closed
the way a window manager closes it. The process must be gone within a few
seconds, with status 0 and no sign of a torn-down thread or a crash. A second
run closes the window before anything was started, and a third while a
preview window is open: a folder is chosen through the folder dialog, a
keyword searched for, and F4 pressed on the result.

Usage: close_while_indexing.py PATH-TO-tarnel-text-search
Exits 0 when both runs pass; otherwise prints why and exits 1.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import x11_session as x11
    from x11_session import TITLE, Failure, wait_until
except ImportError as missing:
    print(f"FAIL: {missing}")
    sys.exit(1)

WINDOW_WAIT_S = 30.0
WORKER_WAIT_S = 10.0
EXIT_WAIT_S = 5.0
# From the keyword field, the first in focus order: "搜索", "选择目录",
# then "全盘索引".
TABS_TO_INDEX_BUTTON = 3

# A text file the whole-disk pass must decode as GBK, which takes the reader
# seconds: the pass then runs long enough to be closed during it even where
# "/" holds few other files, as on a freshly installed machine.
BALLAST_MIB = 384
BALLAST_BLOCK = (b"\xb5\xda" * 511 + b"\n") * 1024  # "第" over and over, about 1 MiB

# The third run's folder and keyword; the path is typed into the dialog.
PREVIEW_FILE = "to preview.txt"
PREVIEW_WORD = "preview"
PREVIEW_TITLE = "预览 - " + PREVIEW_FILE
PREVIEW_WAIT_S = 5.0
KEY_GAP_S = 0.03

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


class Program(x11.Program):
    """Standard error is kept apart, to be searched for signs of a bad exit."""

    def __init__(self, executable):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        super().__init__(executable, self.out, self.err)

    def stderr_text(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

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


def find_window(conn, program):
    def viewable_window():
        if program.process.poll() is not None:
            raise Failure(f"the program ended before showing its window "
                          f"(status {program.process.returncode})")
        return x11.main_window(conn, program.pid, recursive=True)

    window = wait_until(viewable_window, WINDOW_WAIT_S)
    if window is None:
        raise Failure(f"no viewable window titled {TITLE!r} within {WINDOW_WAIT_S:.0f} s")
    return window


def close_like_window_manager(conn, window):
    protocols = window.get_wm_protocols() or []
    if conn.intern_atom("WM_DELETE_WINDOW") not in protocols:
        raise Failure("the window does not take part in WM_DELETE_WINDOW, "
                      "so a window manager could not close it politely")
    x11.close_like_window_manager(conn, window)


def start_index_pass(conn, window, program):
    """Presses "全盘索引" from the keyboard and returns the worker thread it
    started, once that thread is seen using the processor."""
    before = set(program.threads())
    x11.focus(conn, window)
    for _ in range(TABS_TO_INDEX_BUTTON):
        x11.press(conn, "Tab")
    x11.press(conn, "space")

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
    others = [title for _, title, _, viewable in x11.windows_below_root(conn, recursive=True)
              if viewable and title not in (None, TITLE)]
    hint = f"; other windows open: {others}" if others else ""
    raise Failure(f"pressing space after {TABS_TO_INDEX_BUTTON} Tabs started no worker "
                  f"thread within {WORKER_WAIT_S:.0f} s{hint}")


def open_preview(conn, window, program, folder):
    """From the keyword field: types the keyword, chooses `folder` through
    "选择目录" and its dialog, presses "搜索", then F4 with the caret on the
    result's line. Returns once the preview window shows."""
    def others():
        return [(w, t) for w, t in x11.program_windows(conn, program.pid) if w.id != window.id]

    x11.focus(conn, window)
    x11.type_text(conn, PREVIEW_WORD, KEY_GAP_S)
    for key in ("Tab", "Tab", "space"):
        x11.press(conn, key, gap_s=KEY_GAP_S)
    dialogs = wait_until(others, WORKER_WAIT_S)
    if not dialogs:
        raise Failure("no folder dialog appeared after pressing 选择目录")
    x11.focus(conn, dialogs[0][0], "the folder dialog")
    x11.type_text(conn, folder, KEY_GAP_S)
    if not x11.confirm_dialog(conn, lambda: not others(), KEY_GAP_S):
        raise Failure("the folder dialog did not close after the path was typed")
    x11.focus(conn, window)
    # The focus is on the keyword field once a folder is chosen: "搜索"
    # follows it. The one file is read at once; a search made before would
    # find nothing, so it is pressed again, back from the pane, until the
    # preview comes.
    for attempt in range(3):
        time.sleep(0.5)
        x11.focus(conn, window)
        if attempt == 0:
            x11.press(conn, "Tab", gap_s=KEY_GAP_S)
        else:
            for _ in range(3):
                x11.press(conn, "Tab", shift=True, gap_s=KEY_GAP_S)
        x11.press(conn, "space", gap_s=KEY_GAP_S)
        # "搜索", "选择目录", "全盘索引", then the pane.
        for _ in range(3):
            x11.press(conn, "Tab", gap_s=KEY_GAP_S)
        x11.press(conn, "Home", control=True, gap_s=KEY_GAP_S)
        x11.press(conn, "F4", gap_s=KEY_GAP_S)
        if wait_until(lambda: any(t == PREVIEW_TITLE for _, t in others()), PREVIEW_WAIT_S):
            return
    raise Failure(f"no window titled {PREVIEW_TITLE!r} after F4 on the result; "
                  f"windows open: {[t for _, t in others()]}")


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


def write_ballast(directory):
    with open(os.path.join(directory, "ballast.txt"), "wb") as ballast:
        for _ in range(BALLAST_MIB * (1 << 20) // len(BALLAST_BLOCK)):
            ballast.write(BALLAST_BLOCK)


def run_scenario(conn, executable, name, with_worker=False, preview_folder=None):
    print(f"{name}:")
    started = time.monotonic()
    program = Program(executable)
    try:
        window = find_window(conn, program)
        if preview_folder is not None:
            open_preview(conn, window, program, preview_folder)
            print("  preview window open")
        if with_worker:
            worker = start_index_pass(conn, window, program)
            if program.cpu_ticks(worker) is None:
                raise Failure("the indexing worker ended before the window was closed")
            print(f"  indexing worker {worker} running")
        check_clean_exit(conn, window, program, started)
        return True
    except x11.RUN_ERRORS as failure:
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
    conn = x11.connect()
    ballast_dir = tempfile.mkdtemp(prefix="tarnel-close-")
    preview_dir = tempfile.mkdtemp(prefix="tarnel-preview-")
    try:
        write_ballast(ballast_dir)
        with open(os.path.join(preview_dir, PREVIEW_FILE), "w", encoding="utf-8") as text:
            text.write("a line to preview\nand another to preview\n")
        results = [
            run_scenario(conn, executable, "close while a whole-disk pass runs", with_worker=True),
            run_scenario(conn, executable, "close with nothing started"),
            run_scenario(conn, executable, "close with a preview open", preview_folder=preview_dir),
        ]
    finally:
        conn.close()
        shutil.rmtree(ballast_dir, ignore_errors=True)
        shutil.rmtree(preview_dir, ignore_errors=True)
    if all(results):
        print("PASS")
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
