#!/usr/bin/python3
"""The packaged program starts under Wine, shows its window and exits 0 when
the window is closed the way a window manager closes it.

Run on an X server (test.sh gives it a private one) with the environment the
program is to see; the folder must hold everything it loads.

Usage: start-and-close.py PATH-TO-tarnel-text-search.exe
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import x11_session as x11  # noqa: E402

WINDOW_WAIT_S = 90.0
EXIT_WAIT_S = 20.0


def titled_window(conn):
    # The program is the only client of this server; Wine's own windows
    # carry other titles.
    return next((window for window, title, _, viewable in x11.windows_below_root(conn, recursive=True)
                 if viewable and title == x11.TITLE), None)


def main(executable):
    conn = x11.connect()
    with tempfile.TemporaryFile() as log:
        program = subprocess.Popen(["wine", executable], stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        try:
            window = x11.wait_until(lambda: titled_window(conn), WINDOW_WAIT_S)
            if window is None:
                raise x11.Failure(f"no window titled {x11.TITLE} within {WINDOW_WAIT_S:.0f} s")
            x11.close_like_window_manager(conn, window)
            try:
                status = program.wait(timeout=EXIT_WAIT_S)
            except subprocess.TimeoutExpired:
                raise x11.Failure(f"still running {EXIT_WAIT_S:.0f} s after its window was closed")
            log.seek(0)
            output = log.read().decode("utf-8", "replace")
            if status != 0:
                raise x11.Failure(f"exit status {status}\n{output}")
            if "Unhandled" in output:
                raise x11.Failure(f"exit status 0, but a crash was reported:\n{output}")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(timeout=10)
    print("PASS: the packaged program showed its window and exited 0 when it was closed")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        main(sys.argv[1])
    except x11.RUN_ERRORS as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
