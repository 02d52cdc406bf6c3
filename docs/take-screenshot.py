#!/usr/bin/python3
"""Takes docs/window.png: the real window after a real search; and with
--preview, docs/preview.png: the preview of the Word document's result.

Builds a small folder of demo files (UTF-8 and GBK text, Chinese and English
lines, one Word document), starts the built executable on an X server and
drives it from the keyboard the way a user would: the keyword goes into the
field, "选择目录" opens the folder dialog, the demo folder's path is typed
into it, and once the folder has been read "搜索" is pressed. The window is
then cut out of a picture of the whole screen. For the preview, the caret
goes to the last result (the Word document, which comes after the text
files), F4 opens its preview and F3 steps to its second hit.

Run it under an X server with no window manager, e.g.
    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 docs/take-screenshot.py
With --wine the executable is the Windows program, started through Wine
(whose environment the caller sets up, as windows/screenshot.sh does), and
Wine's own folder dialog, which opens in the working folder, is answered
with "." in its file name field.
Usage: take-screenshot.py [--wine] [--preview PREVIEW.png] [PATH-TO-tarnel-text-search [OUTPUT.png]]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tests", "app"))
try:
    import x11_session as x11
    from x11_session import POLL_S, TITLE, Failure, wait_until
    from Xlib import X
    from Xlib.ext import xtest
except ImportError as missing:
    print(missing, file=sys.stderr)
    sys.exit(1)

DEFAULT_EXECUTABLE = os.path.join(HERE, os.pardir, "build", "app", "tarnel-text-search")
DEFAULT_OUTPUT = os.path.join(HERE, "window.png")

KEYWORD = "moon"
WINDOW_WAIT_S = 30.0
DIALOG_WAIT_S = 10.0
PANE_WAIT_S = 10.0
# The pane counts as settled when its pixels have not changed for this long.
SETTLE_S = 0.7
# Between synthetic keys, so that the toolkit sees them as a person's typing
# and its completer keeps up with the folder dialog's field.
KEY_GAP_S = 0.03

# Each file: name, encoding, lines. Every "moon" is spelt differently, and one
# file has none, so the picture shows both the case-blind match and a miss.
DEMO_TEXTS = (
    ("静夜思.txt", "utf-8", (
        "静夜思　李白",
        "床前明月光，疑是地上霜。",
        "举头望明月，低头思故乡。",
        "Before my bed the Moonlight shines; I wonder if it is frost upon the ground.",
    )),
    ("月下独酌.txt", "gbk", (
        "月下独酌　李白",
        "花间一壶酒，独酌无相亲。",
        "举杯邀明月，对影成三人。",
        "举杯邀明月 — I raise my cup to invite the MOON; with my shadow we make three.",
    )),
    ("水调歌头.txt", "gbk", (
        "水调歌头　苏轼",
        "明月几时有？把酒问青天。",
        "When will the bright moon appear? Cup in hand, I ask the blue sky.",
    )),
    ("春晓.txt", "utf-8", (
        "春晓　孟浩然",
        "春眠不觉晓，处处闻啼鸟。",
        "Sleeping in spring, I miss the dawn; everywhere I hear the birds.",
    )),
    ("notes.txt", "utf-8", (
        "Reading notes, autumn.",
        "明月 (míngyuè) is the bright moon of almost every Tang poem.",
        "Tomorrow: copy out the poems by hand.",
    )),
)

DEMO_FOLDER = os.path.join(tempfile.gettempdir(), "tarnel-demo")
DEMO_MARK = ".made-by-take-screenshot"

DOCX_NAME = "关山月.docx"
DOCX_PARAGRAPHS = (
    "关山月　李白",
    "明月出天山，苍茫云海间。",
    "The bright Moon rises over Tian Shan, amid a vast sea of clouds.",
    "长风几万里，吹度玉门关。",
    "The long wind blows ten thousand li, past the Jade Gate Pass.",
    "汉下白登道，胡窥青海湾。",
    "由来征战地，不见有人还。",
    "Of all who went to war beneath this moon, I see none coming home.",
    "戍客望边色，思归多苦颜。",
    "高楼当此夜，叹息未应闲。",
    "In the high towers at home, under the same MOON, they sigh tonight.",
)
PREVIEW_TITLE = "预览 - " + DOCX_NAME


def write_docx(path, paragraphs):
    """The smallest Word package that Word itself opens: content types, the
    package relationships and the main document part."""
    def escape(text):
        return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")

    body = "".join(f"<w:p><w:r><w:t xml:space=\"preserve\">{escape(p)}</w:t></w:r></w:p>"
                   for p in paragraphs)
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" '
            'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/word/document.xml" ContentType="application/'
            'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
            '</Types>',
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
            '2006/relationships/officeDocument" Target="word/document.xml"/>'
            '</Relationships>',
        "word/document.xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
            f'<w:body>{body}</w:body></w:document>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts.items():
            archive.writestr(name, text.encode("utf-8"))


def build_demo_folder(folder):
    """Fills `folder`, first removing what an earlier run left there. Its
    path is typed into the dialog, so it has only characters found on the
    keyboard, and it is the same on every run, as it shows in the picture."""
    if os.path.lexists(folder):
        if not os.path.isfile(os.path.join(folder, DEMO_MARK)):
            raise Failure(f"{folder} exists and was not made by this script; move it away")
        shutil.rmtree(folder)
    os.mkdir(folder)
    # Neither ".txt" nor ".docx": the program passes it by.
    open(os.path.join(folder, DEMO_MARK), "w").close()
    for name, encoding, lines in DEMO_TEXTS:
        with open(os.path.join(folder, name), "w", encoding=encoding, newline="\n") as out:
            out.write("\n".join(lines) + "\n")
    write_docx(os.path.join(folder, DOCX_NAME), DOCX_PARAGRAPHS)


class Program(x11.Program):
    """Both output streams go to one log, whose tail is shown on a failure."""

    def __init__(self, executable, log, wine, folder):
        if wine:
            # Wine's windows may carry the pid of another of its processes.
            # Its folder dialog opens in the working folder, and takes no
            # typed path: "打开" then chooses the folder it shows.
            self.process = subprocess.Popen(["wine", executable], stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT, cwd=folder)
            self.pid = None
        else:
            super().__init__(executable, log, subprocess.STDOUT)

    def check_running(self):
        if self.process.poll() is not None:
            raise Failure(f"the program ended early (status {self.process.returncode})")

    def stop(self, conn, window):
        """Closes the window the way a window manager would, and makes sure."""
        if self.process.poll() is None and window is not None:
            try:
                x11.close_like_window_manager(conn, window)
                self.process.wait(timeout=5)
            except (subprocess.TimeoutExpired, x11.XError):
                pass
        self.kill()


def windows_of(conn, program):
    if program.pid is None:
        # Wine keeps an untitled 1x1 window of its own on the screen.
        return [(w, t) for w, t, _, viewable in x11.windows_below_root(conn) if viewable and t is not None]
    return x11.program_windows(conn, program.pid)


def find_main_window(conn, program):
    def viewable():
        program.check_running()
        return next((w for w, t in windows_of(conn, program) if t == TITLE), None)

    window = wait_until(viewable, WINDOW_WAIT_S)
    if window is None:
        raise Failure(f"no window titled {TITLE!r} within {WINDOW_WAIT_S:.0f} s")
    return window


def other_windows(conn, program, main_window):
    """With no window manager, every top-level window and popup sits right
    below the root: anything there but the main window is a dialog or a popup."""
    return [(w, t) for w, t in windows_of(conn, program) if w.id != main_window.id]


def pixels(conn, window):
    """The window's pixels as the screen shows them, read from the root
    window: Wine's windows may reach past the screen's edge, which a read
    from the window itself refuses."""
    geometry = window.get_geometry()
    root = conn.screen().root
    origin = window.translate_coords(root, 0, 0)
    screen = root.get_geometry()
    x, y = max(0, -origin.x), max(0, -origin.y)
    width = min(geometry.width, screen.width - x)
    height = min(geometry.height, screen.height - y)
    return root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data


def wait_for_change(conn, window, before, what):
    """Waits until the window looks different from `before` and has then
    stayed the same for a moment: the pane has been written and drawn."""
    deadline = time.monotonic() + PANE_WAIT_S
    last = pixels(conn, window)
    while last == before:
        if time.monotonic() >= deadline:
            raise Failure(f"the window did not change within {PANE_WAIT_S:.0f} s after {what}")
        time.sleep(POLL_S)
        last = pixels(conn, window)
    stable_since = time.monotonic()
    while time.monotonic() - stable_since < SETTLE_S:
        if time.monotonic() >= deadline:
            break
        time.sleep(POLL_S)
        now = pixels(conn, window)
        if now != last:
            last, stable_since = now, time.monotonic()
    return last


def click(conn, window, x, y):
    """A click at (x, y) inside `window`; negative values count from its
    right or bottom edge."""
    geometry = window.get_geometry()
    at = window.translate_coords(conn.screen().root, 0, 0)
    x = -at.x + (x if x >= 0 else geometry.width + x)
    y = -at.y + (y if y >= 0 else geometry.height + y)
    xtest.fake_input(conn, X.MotionNotify, x=x, y=y)
    xtest.fake_input(conn, X.ButtonPress, 1)
    xtest.fake_input(conn, X.ButtonRelease, 1)
    conn.sync()
    time.sleep(KEY_GAP_S)


def choose_folder(conn, program, window, folder):
    """Presses "选择目录" (focus order: keyword field, "搜索", "选择目录")
    and answers the toolkit's folder dialog by typing the path."""
    x11.press(conn, "Tab", gap_s=KEY_GAP_S)
    x11.press(conn, "Tab", gap_s=KEY_GAP_S)
    x11.press(conn, "space", gap_s=KEY_GAP_S)
    dialogs = wait_until(lambda: other_windows(conn, program, window), DIALOG_WAIT_S)
    if not dialogs:
        raise Failure(f"no folder dialog appeared within {DIALOG_WAIT_S:.0f} s")
    dialog = dialogs[0][0]
    if folder is None:
        # Wine's dialog, in the folder it opened in: "." in its file name
        # field, 45 pixels above its bottom edge, names that folder.
        click(conn, dialog, 400, -45)
        x11.type_text(conn, ".", KEY_GAP_S)
    else:
        x11.focus(conn, dialog, "the folder dialog")
        # The toolkit's dialog starts with its file name field focused.
        x11.type_text(conn, folder, KEY_GAP_S)
    if x11.confirm_dialog(conn, lambda: not other_windows(conn, program, window), KEY_GAP_S):
        return
    titles = [t for _, t in other_windows(conn, program, window)]
    raise Failure(f"the folder dialog did not close after the path was typed: {titles}")


def take_screenshot(conn, window, output):
    geometry = window.get_geometry()
    origin = window.translate_coords(conn.screen().root, 0, 0)
    x, y = -origin.x, -origin.y
    with tempfile.TemporaryDirectory() as scratch:
        whole = os.path.join(scratch, "screen.png")
        subprocess.run(["import", "-window", "root", whole], check=True)
        # No time stamps in the file: the same picture gives the same bytes.
        subprocess.run(["convert", whole, "-crop", f"{geometry.width}x{geometry.height}+{x}+{y}",
                        "+repage", "-strip", "-define", "png:exclude-chunks=date,time", output],
                       check=True)
    return geometry.width, geometry.height


def take_preview(conn, program, window, output):
    """From the pane (three Tabs after "搜索"), the caret on the last
    result's matching line, F4, then F3 once in the preview."""
    for _ in range(3):
        x11.press(conn, "Tab", gap_s=KEY_GAP_S)
    x11.press(conn, "End", gap_s=KEY_GAP_S, control=True)
    for _ in range(2):
        x11.press(conn, "Up", gap_s=KEY_GAP_S)
    x11.press(conn, "F4", gap_s=KEY_GAP_S)

    def preview():
        program.check_running()
        return next((w for w, t in other_windows(conn, program, window) if t == PREVIEW_TITLE), None)

    shown = wait_until(preview, DIALOG_WAIT_S)
    if shown is None:
        titles = [t for _, t in other_windows(conn, program, window)]
        raise Failure(f"no window titled {PREVIEW_TITLE!r} after F4; windows open: {titles}")
    x11.focus(conn, shown, "the preview")
    first = wait_for_change(conn, shown, b"", "opening the preview")
    x11.press(conn, "F3", gap_s=KEY_GAP_S)
    wait_for_change(conn, shown, first, "pressing F3")
    width, height = take_screenshot(conn, shown, output)
    print(f"wrote {output} ({width}x{height})")


def run(conn, executable, output, folder, wine, preview_output):
    build_demo_folder(folder)
    with tempfile.TemporaryFile() as log:
        program = Program(executable, log, wine, folder)
        window = None
        try:
            window = find_main_window(conn, program)
            x11.focus(conn, window)
            empty = pixels(conn, window)
            x11.type_text(conn, KEYWORD, KEY_GAP_S)
            typed = wait_for_change(conn, window, empty, "typing the keyword")

            choose_folder(conn, program, window, None if wine else folder)
            # With no window manager the focus went back to the root window
            # when the dialog closed; the window itself has given it to the
            # keyword field, which "搜索" follows.
            x11.focus(conn, window)
            indexed = wait_for_change(conn, window, typed, "choosing the folder")

            x11.press(conn, "Tab", gap_s=KEY_GAP_S)
            x11.press(conn, "space", gap_s=KEY_GAP_S)
            wait_for_change(conn, window, indexed, "pressing 搜索")
            program.check_running()
            width, height = take_screenshot(conn, window, output)
            print(f"wrote {output} ({width}x{height})")
            if preview_output is not None:
                take_preview(conn, program, window, preview_output)
        except Failure:
            log.seek(0)
            tail = log.read().decode("utf-8", "replace").splitlines()[-20:]
            if tail:
                print("last output of the program:\n" + "\n".join("  " + l for l in tail),
                      file=sys.stderr)
            raise
        finally:
            program.stop(conn, window)


def main(argv):
    wine = len(argv) > 1 and argv[1] == "--wine"
    if wine:
        argv = argv[:1] + argv[2:]
    preview_output = None
    if len(argv) > 2 and argv[1] == "--preview":
        preview_output = os.path.abspath(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) > 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    executable = os.path.abspath(argv[1] if len(argv) > 1 else DEFAULT_EXECUTABLE)
    output = os.path.abspath(argv[2] if len(argv) > 2 else DEFAULT_OUTPUT)
    if not os.access(executable, os.R_OK if wine else os.X_OK):
        print(f"no executable at {executable}; build it first (make build)", file=sys.stderr)
        return 1
    if not os.environ.get("DISPLAY"):
        print("no X display; run this under xvfb-run", file=sys.stderr)
        return 1
    if shutil.which("import") is None or shutil.which("convert") is None:
        print("ImageMagick's import and convert are missing (Debian package imagemagick)",
              file=sys.stderr)
        return 1
    conn = x11.connect()
    try:
        run(conn, executable, output, DEMO_FOLDER, wine, preview_output)
        return 0
    except x11.RUN_ERRORS as failure:
        print(f"screenshot failed: {failure}", file=sys.stderr)
        return 1
    finally:
        conn.close()
        if os.path.isfile(os.path.join(DEMO_FOLDER, DEMO_MARK)):
            shutil.rmtree(DEMO_FOLDER)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
