#!/usr/bin/env python3
"""The whole program as an artist meets it: starts the real binary under a
private Xvfb and drives it only with X input events (xdotool), as a new user
would, checking what the screen shows and what the program writes.

Screenshots of every step are kept in OUT/shots, the files the run writes in
OUT/files, the program's output in OUT/program.log.

Steps marked pending wait for parts of the program that are still being
built; they are listed but not run unless named in FK_E2E_ENABLE (a comma
separated list of step names, or "all"). Exit status: 0 passed, 1 failed,
77 skipped (no X server could be started).

Usage: e2e_run.py --program PATH --out DIR [--tests-dir DIR]
"""
import argparse
import glob
import importlib.util
import json
import os
import pickle
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdrive as xd  # noqa: E402
from xdrive import DriveError, hexcol  # noqa: E402

SKIP = 77
MAIN_TITLE = "ぬるこま - FrameKiln"
STARTUP_TITLE = "ぬるこま - FrameKiln — 新規プロジェクト"
SCREEN_W, SCREEN_H = 1920, 1080
# Generous: the sanitized debug build starts and paints several times slower.
WAIT = float(os.environ.get("FK_E2E_WAIT", "60"))

CANVAS_W, CANVAS_H = 160, 120
PAPER = hexcol("#ffe4e8")      # "薄桃", chosen in the start-up dialog
DEFAULT_PAPER = hexcol("#fffde7")  # "薄黄", the start-up dialog's own choice
FPS = 4                        # 250 ms a tick: GIF delays and Aseprite durations are exact
HOLD_ON = hexcol("#0078d7")    # selected look of the dialog's and the timeline's hold buttons
CELL_BANDS = ["#4488cc", "#cc6644"]  # colour bands of the cell rows A and B
# Colours of the cells' bars in the strip's label column, by position (they
# repeat after six), and of the rough row's.
STRIP_BARS = ["#4488cc", "#cc6644", "#44aa66", "#aa44aa", "#cc9933", "#44aacc"]
STRIP_ROUGH_BAR = "#884444"

# Where the start-up dialog's buttons sit, relative to its top-left corner
# (its layout is fixed: minimum width 820, rows of fixed-height buttons).
STARTUP = {
    "res_160x120": (55, 261),
    "fps_4": (36, 554),
    "hold_1": (36, 628),
    "hold_2": (92, 628),
    "bg_pink": (545, 700),
    "start": (409, 748),
}
# The tool options panel sits at the window's left edge, fixed 280 wide.
LEFT_PANEL = {
    "pen": (30, 98),        # "主線１"
    "fill": (33, 389),      # "塗り Z"
}

# Steps waiting for work in progress elsewhere; turn one on by removing it here
# (or for one run with FK_E2E_ENABLE=name,...).
PENDING = {
}


def log(*a):
    print(*a, flush=True)


class Failure(Exception):
    pass


def expect(cond, text):
    if not cond:
        raise Failure(text)


def near(a, b, tol=24):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Program:
    def __init__(self, path, env, log_path):
        self.path, self.env, self.log_path = path, env, log_path
        self.proc = None

    def start(self):
        self.logf = open(self.log_path, "ab")
        self.proc = subprocess.Popen([self.path], env=self.env, stdout=self.logf,
                                     stderr=subprocess.STDOUT, cwd=self.env["HOME"])

    def alive(self):
        return self.proc and self.proc.poll() is None

    def stop(self):
        xd.end_process(self.proc, grace=20)
        if self.proc:
            self.logf.close()

    def sanitizer_report(self):
        try:
            text = open(self.log_path, errors="replace").read()
        except OSError:
            return ""
        for marker in ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"):
            i = text.find(marker)
            if i >= 0:
                return text[max(0, i - 200):i + 3000]
        return ""


class Run:
    def __init__(self, args):
        self.args = args
        self.out = os.path.abspath(args.out)
        self.files = os.path.join(self.out, "files")
        self.home = os.path.join(self.out, "home")
        self.screen = xd.Screen(os.path.join(self.out, "shots"))
        self.results = []
        self.main = None          # main window id
        self.canvas = None        # (x, y, w, h) of the canvas on screen
        self.saved_canvas = None
        self.state = {}
        enable = os.environ.get("FK_E2E_ENABLE", "")
        self.enabled = set(PENDING) if enable.strip() == "all" else \
            {s.strip() for s in enable.split(",") if s.strip()}

    # ---- setup ----
    def prepare(self):
        if os.path.isdir(self.out):
            shutil.rmtree(self.out)
        for d in (self.out, self.files, self.home):
            os.makedirs(d)
        env = dict(os.environ)
        run_dir = os.path.join(self.out, "runtime")
        os.makedirs(run_dir, mode=0o700)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": run_dir,
            "QT_QPA_PLATFORM": "xcb",
            "QT_ACCESSIBILITY": "0",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        })
        env.pop("QT_QPA_PLATFORMTHEME", None)
        env.pop("SESSION_MANAGER", None)
        opts = env.get("ASAN_OPTIONS", "")
        # The run ends the program from outside; what it leaked at that
        # point says nothing. Memory errors still end it at once.
        env["ASAN_OPTIONS"] = (opts + ":" if opts else "") + "detect_leaks=0:abort_on_error=0"
        self.env = env

    def start_program(self):
        self.env["DISPLAY"] = os.environ["DISPLAY"]
        self.program = Program(self.args.program, self.env, os.path.join(self.out, "program.log"))
        self.program.start()

    # ---- helpers ----
    def shot(self, name):
        img = self.screen.grab(name)
        return img

    def wait_main(self):
        def find():
            for w in xd.windows(xd.exact(MAIN_TITLE) + "|" + "^" + MAIN_TITLE + " — .*"):
                if xd.window_name(w) != STARTUP_TITLE:
                    return w
            return None
        return xd.wait_for(find, WAIT, "the main window")

    def dialog(self, title, timeout=None):
        w = xd.wait_window(title, timeout or WAIT)
        xd.focus(w)
        return w

    def answer_message(self, title, timeout=None):
        """Waits for a message box and presses its default button with Return."""
        w = self.dialog(title, timeout)
        time.sleep(0.3)
        xd.key("Return")
        xd.wait_gone(w, WAIT)

    def type_path(self, title, path):
        """Types a full path into one of Qt's file dialogs and accepts it."""
        w = self.dialog(title)
        time.sleep(0.5)
        xd.key("ctrl+a")
        xd.type_text(path)
        time.sleep(0.3)
        xd.key("Return")
        xd.wait_gone(w, WAIT)

    def main_geom(self):
        return xd.geometry(self.main)

    def find_rects(self, img, color, region, min_w=6, min_h=6):
        return img.rects(hexcol(color) if isinstance(color, str) else color, region,
                         min_w=min_w, min_h=min_h)

    def toolbar(self, img):
        x, y, w, h = self.main_geom()
        return (x, y, x + w, y + 40)

    def timeline_row(self, img):
        """The timeline's control row: found by its frame-duplicate button."""
        x, y, w, h = self.main_geom()
        hits = self.find_rects(img, "#2a3a1a", (x, y + 40, x + 400, y + h), min_w=30, min_h=20)
        expect(hits, "the timeline's frame buttons are not on screen")
        bx, by, bw, bh = hits[0]
        return (x, by - 4, x + w, by + bh + 4)

    def center(self, r):
        return (r[0] + r[2] // 2, r[1] + r[3] // 2)

    def timeline_button(self, name, img=None):
        img = img or self.shot(None)
        row = self.timeline_row(img)
        default = self.find_rects(img, "#333344", row, min_w=20, min_h=20)
        default = sorted(default, key=lambda r: r[0])
        tables = {
            "dup": ("#2a3a1a", 0),
            "tag": ("#2a1a3a", 0),
            "split": ("#3a3000", 0),
            "untag": ("#2a1010", 0),
        }
        if name in tables:
            c, i = tables[name]
            hits = sorted(self.find_rects(img, c, row, min_w=20, min_h=20), key=lambda r: r[0])
            expect(len(hits) > i, "timeline button %s not found" % name)
            return self.center(hits[i])
        order = ["before", "after", "first", "prev", "play", "next", "last"]
        if name in order:
            full = [r for r in default if r[3] >= 28]
            expect(len(full) == 7, "the timeline's default buttons are not all found: %r" % full)
            return self.center(full[order.index(name)])
        if name.startswith("hold_"):
            n = int(name[5:])
            holds = sorted(self.find_rects(img, "#444444", row, min_w=18, min_h=20)
                           + self.find_rects(img, HOLD_ON, row, min_w=18, min_h=20),
                           key=lambda r: r[0])
            holds = [r for r in holds if r[2] <= 30]
            expect(len(holds) == 3, "the three hold buttons are not found: %r" % holds)
            return self.center(holds[n - 1])
        if name == "cell_below":
            hits = sorted(self.find_rects(img, "#1a3a4a", row, min_w=20, min_h=8),
                          key=lambda r: r[0])
            expect(len(hits) >= 2, "the cell buttons are not found")
            return self.center(hits[-1])
        raise DriveError("unknown timeline button " + name)

    def hold_selected(self, img, n):
        x, y = self.timeline_button("hold_%d" % n, img)
        return img.pixel(x - 8, y - 10) == HOLD_ON

    def toolbar_button(self, name, img=None):
        img = img or self.shot(None)
        bar = self.toolbar(img)
        table = {
            "new": ("#223344", 0), "input": ("#252535", 0), "save": ("#1e2e1e", 0),
            "output": ("#252535", 1), "lasso": ("#2a3a2a", 0), "rect": ("#2a3a2a", 1),
        }
        c, i = table[name]
        # A menu button can keep its hover or pressed look after its menu closed.
        looks = {"#252535": ["#252535", "#334466", "#1a2a3a"],
                 "#1e2e1e": ["#1e2e1e", "#2a3e2a", "#111e11"]}.get(c, [c])
        # "保存" shares its colours with the narrow "＋", "－" and "反".
        min_w = 30 if name == "save" else 20
        hits = sorted(sum((self.find_rects(img, k, bar, min_w=min_w, min_h=18) for k in looks), []),
                      key=lambda r: r[0])
        expect(len(hits) > i, "tool bar button %s not found" % name)
        return self.center(hits[i])

    def undo_redo(self, img=None):
        """'取消' and '戻す': the two #333 buttons right of the light-table controls."""
        img = img or self.shot(None)
        bar = self.toolbar(img)
        hits = [r for r in self.find_rects(img, "#333333", bar, min_w=30, min_h=20)
                if r[3] >= 22]
        hits = sorted(hits, key=lambda r: r[0])
        # Pixel zoom, pressure, light table, then undo and redo side by side.
        expect(len(hits) >= 5, "undo and redo not found: %r" % hits)
        pairs = [(a, b) for a, b in zip(hits, hits[1:])
                 if abs(a[2] - 42) <= 3 and abs(b[2] - 42) <= 3 and 0 < b[0] - (a[0] + a[2]) < 8]
        expect(pairs, "undo and redo not found: %r" % hits)
        a, b = pairs[0]
        return self.center(a), self.center(b)

    def menu_entry(self, button, downs):
        """Opens a tool-bar menu and chooses its entry with the arrow keys."""
        x, y = self.toolbar_button(button)

        def menu_open():
            img = self.shot(None)
            return img if self.find_rects(img, "#2b2b2b", (x - 30, y + 10, x + 260, y + 80),
                                          min_w=120, min_h=20) else None
        for attempt in range(3):
            self.press(x, y)
            try:
                xd.wait_for(menu_open, 8, "the %s menu" % button)
                break
            except DriveError:
                if attempt == 2:
                    raise
        for _ in range(downs):
            xd.key("Down")
            time.sleep(0.08)
        self.shot("menu_%s_%d" % (button, downs))
        xd.key("Return")

    def left(self, name):
        x, y, w, h = self.main_geom()
        dx, dy = LEFT_PANEL[name]
        self.press(x + dx, y + dy)
        time.sleep(0.3)

    def locate_canvas(self, img, paper=PAPER):
        """The canvas on screen: the box of the paper colour in the view (the
        drawings here keep off the canvas edges). The view recentres it when
        the window's layout changes, so every check locates it again."""
        x, y, w, h = self.main_geom()
        r = img.bbox(paper, (x + 284, y + 40, x + w - 330, y + h - 60))
        expect(r and r[2] >= CANVAS_W // 2, "the canvas (paper colour) is not on screen")
        self.canvas = r
        return r

    def cpt(self, cx, cy, img=None):
        """Screen point of canvas pixel (cx, cy)."""
        x, y, w, h = self.locate_canvas(img or self.shot(None))
        return (x + int((cx + 0.5) * w / CANVAS_W), y + int((cy + 0.5) * h / CANVAS_H))

    def cpix(self, img, cx, cy):
        return img.pixel(*self.cpt(cx, cy, img))

    def canvas_img(self, img, paper=PAPER):
        x, y, w, h = self.locate_canvas(img, paper)
        return img.crop(x, y, w, h)

    def wait_canvas_change(self, before, what, timeout=None, paper=PAPER):
        def changed():
            img = self.shot(None)
            try:
                return img if self.canvas_img(img, paper).data != before.data else None
            except Failure:
                # A loaded machine may show the view a moment before it is
                # painted again (a dialog just closed over it): look again.
                return None
        return xd.wait_for(changed, timeout or WAIT, what, interval=0.3)

    def wait_canvas_pixel(self, cx, cy, pred, what, timeout=None):
        def ok():
            img = self.shot(None)
            return img if pred(self.cpix(img, cx, cy)) else None
        return xd.wait_for(ok, timeout or WAIT, what, interval=0.3)

    def stroke(self, pts, hold=None):
        img = self.shot(None)
        xd.drag([self.cpt(px, py, img) for px, py in pts], hold=hold)
        time.sleep(0.3)
        self.park()

    def park(self):
        """Moves the pointer onto the view beside the canvas, so no button
        shows its hover look in the screenshots. The view keeps drawing its
        brush cursor where the mouse left it, so that spot must be off the
        canvas too."""
        if self.canvas:
            x, y, w, h = self.canvas
            xd.move(x + w + 40, y + h + 30)
        else:
            xd.move(SCREEN_W - 4, SCREEN_H - 4)

    def press(self, x, y):
        xd.click(x, y)
        time.sleep(0.1)
        self.park()

    def dark(self, px):
        return max(px) < 100

    def paper(self, px):
        return px == PAPER

    def save_as(self, path, name):
        self.menu_entry("save", 2)
        self.type_path("名前を付けて保存", path)
        self.answer_message("保存完了")
        expect(os.path.isfile(path), "save wrote no file at " + path)
        xd.wait_for(lambda: xd.window_name(self.main).endswith("— " + os.path.basename(path)),
                    WAIT, "the title to name the saved file")
        self.shot(name)

    # ---- steps ----
    def step_startup(self):
        d = self.dialog(STARTUP_TITLE)
        img = self.shot("startup_dialog")
        X, Y, W, H = xd.geometry(d)
        for k in ("res_160x120", "fps_4", "hold_2", "bg_pink"):
            dx, dy = STARTUP[k]
            self.press(X + dx, Y + dy)
            time.sleep(0.2)
        img = self.shot("startup_chosen")
        blue = self.find_rects(img, HOLD_ON, (X, Y, X + W, Y + H), min_w=10, min_h=20)
        for k in ("res_160x120", "fps_4", "hold_2"):
            dx, dy = STARTUP[k]
            expect(any(r[0] <= X + dx < r[0] + r[2] and r[1] <= Y + dy < r[1] + r[3]
                       for r in blue), "the start-up dialog does not show %s selected" % k)
        self.expect_on_screen(d, "the start-up dialog")
        self.press(*self.startup_start_button(d, img))
        self.main = self.wait_main()
        xd.focus(self.main)
        img = xd.wait_for(lambda: self._paper_shown(), WAIT, "the canvas to be painted")
        self.canvas = self.locate_canvas(img)
        self.shot("main_window")
        self.expect_on_screen(self.main, "the main window")
        expect(self.canvas[2] % CANVAS_W == 0 and self.canvas[2] * CANVAS_H == self.canvas[3] * CANVAS_W,
               "the canvas shows as %dx%d, not 160x120 at a whole zoom" % self.canvas[2:])
        expect(self.hold_selected(img, 2), "the timeline does not show the initial hold 2")

    def _paper_shown(self):
        img = self.shot(None)
        x, y, w, h = self.main_geom()
        hits = self.find_rects(img, PAPER, (x + 280, y + 40, x + w, y + h), min_w=20, min_h=20)
        return img if hits and max(r[2] for r in hits) >= CANVAS_W else None

    def step_draw(self):
        # Cell A: a closed square with the pen, then fill inside it.
        self.left("pen")
        sq = [(20, 20), (60, 20), (60, 60), (20, 60), (20, 20)]
        pts = []
        for (ax, ay), (bx, by) in zip(sq, sq[1:]):
            for t in range(0, 10):
                pts.append((ax + (bx - ax) * t // 10, ay + (by - ay) * t // 10))
        pts.append(sq[-1])
        self.stroke(pts)
        img = self.wait_canvas_pixel(40, 20, self.dark, "the pen line on cell A")
        self.shot("pen_cell_a")
        expect(self.paper(self.cpix(img, 40, 40)), "the square's inside is not empty paper")
        self.left("fill")
        self.press(*self.cpt(40, 40))
        img = self.wait_canvas_pixel(40, 40, lambda p: not self.paper(p) and not self.dark(p),
                                     "the fill inside the square")
        self.state["fill_color"] = self.cpix(img, 40, 40)
        expect(self.paper(self.cpix(img, 100, 40)), "the fill leaked out of the square")
        self.shot("fill_cell_a")
        # Cell B: added from the timeline, drawn with the pen.
        before = self.canvas_img(self.shot(None))
        self.add_cell_below()
        time.sleep(1.0)
        self.shot("cell_b_added")
        self.left("pen")
        self.stroke([(90 + t * 5, 30 + t * 5) for t in range(11)])
        img = self.wait_canvas_pixel(115, 55, self.dark, "the pen line on cell B")
        self.shot("pen_cell_b")
        self.state["frame0"] = self.canvas_img(img)

    def add_cell_below(self):
        self.press(*self.timeline_button("cell_below"))

    def step_frames(self):
        # New frames take the hold chosen with the timeline's hold buttons.
        self.press(*self.timeline_button("hold_1"))
        img = xd.wait_for(lambda: (lambda i: i if self.hold_selected(i, 1) else None)(self.shot(None)),
                          WAIT, "hold button 1 to look selected")
        before = self.canvas_img(img)
        self.press(*self.timeline_button("after"))
        img = self.wait_canvas_change(before, "a new frame after the first")
        # Frame 1 is blank: the square shows only as onion skin, never black.
        expect(not self.dark(self.cpix(img, 40, 20)), "the new frame is not blank")
        self.shot("frame2_added_onion")
        self.stroke([(20 + t * 10, 100) for t in range(13)])
        self.wait_canvas_pixel(80, 100, self.dark, "the pen line on frame 2")
        self.shot("frame2_drawn")
        # A frame of hold 3.
        self.press(*self.timeline_button("hold_3"))
        img = xd.wait_for(lambda: (lambda i: i if self.hold_selected(i, 3) else None)(self.shot(None)),
                          WAIT, "hold button 3 to look selected")
        before = self.canvas_img(img)
        self.press(*self.timeline_button("after"))
        img = self.wait_canvas_change(before, "a third frame")
        self.stroke([(130, 10 + t * 10) for t in range(11)])
        self.wait_canvas_pixel(130, 60, self.dark, "the pen line on frame 3")
        self.shot("frame3_hold3")
        # Duplicate it: frame 4, the same picture and hold.
        before = self.canvas_img(self.shot(None))
        self.press(*self.timeline_button("dup"))
        time.sleep(1.0)
        img = self.shot("frame4_duplicated")
        expect(self.dark(self.cpix(img, 130, 60)), "the duplicate does not show frame 3's line")
        # A tag on the current frame, from the timeline's button.
        self.press(*self.timeline_button("tag"))
        w = self.dialog("タグ追加")
        time.sleep(0.3)
        self.shot("tag_dialog")
        xd.key("ctrl+a")
        xd.type_text("walk")
        xd.key("Return")
        xd.wait_gone(w, WAIT)
        # Then its colour: the suggested one, accepted with OK.
        self.answer_message("タグの色")
        self.shot("tag_added")

    # The strip's geometry (its label column, the width of one unit of hold,
    # the tag band's height) and the holds the earlier steps made.
    STRIP_LABEL_W, STRIP_FRAME_W, STRIP_TAG_H = 60, 64, 14

    def strip_origin(self, img):
        """Top-left of the strip: the start of its dark tag band below the
        timeline's buttons."""
        x, y, w, h = self.main_geom()
        row = self.timeline_row(img)
        hits = self.find_rects(img, "#181818", (x, row[3], x + w, y + h), min_w=50, min_h=10)
        expect(hits, "the strip's tag band is not on screen")
        r = min(hits, key=lambda r: (r[1], r[0]))
        return r[0], r[1]

    def strip_frame_x(self, origin, holds, fi):
        before = sum(holds[:fi])
        return origin[0] + self.STRIP_LABEL_W + int((before + holds[fi] / 2) * self.STRIP_FRAME_W)

    def tag_band_drag(self, origin, x0, x1):
        yb = origin[1] + self.STRIP_TAG_H // 2
        xd.drag([(x0 + (x1 - x0) * t // 12, yb) for t in range(13)], step_delay=0.05)
        time.sleep(0.5)
        self.park()

    def step_tag_from_strip(self):
        """A tag added by a press on the strip's tag band, activated as the
        A/B loop, swapped with "walk" by dragging and back, then removed."""
        holds = [2, 1, 3, 3]
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        img = self.shot("strip_before_tag")
        start = self.canvas_img(img)
        origin = self.strip_origin(img)
        band_y = origin[1] + self.STRIP_TAG_H // 2
        f1 = self.strip_frame_x(origin, holds, 0)
        # An untagged frame in the band: the tag dialogs for the current frame.
        self.press(f1, band_y)
        w = self.dialog("タグ追加")
        time.sleep(0.3)
        xd.key("ctrl+a")
        xd.type_text("hop")
        xd.key("Return")
        xd.wait_gone(w, WAIT)
        self.answer_message("タグの色")
        img = xd.wait_for(lambda: (lambda i: i if i.pixel(f1, band_y) != hexcol("#181818") else None)(
            self.shot(None)), WAIT, "the new tag to show in the strip's tag band")
        self.shot("strip_tag_added")
        # A press on the tag makes it the A/B loop: both ends light up.
        self.press(f1, band_y)
        row = self.timeline_row(self.shot(None))
        lit = xd.wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
            self.find_rects(self.shot(None), "#443300", row, min_w=20, min_h=20)),
            WAIT, "the A/B buttons to light up for the tag")
        self.shot("strip_tag_loop")
        # Dragging "hop" (frame 1) onto "walk" (frame 4) swaps the two frames.
        self.tag_band_drag(origin, f1, self.strip_frame_x(origin, holds, 3))
        self.press(*self.timeline_button("first"))
        img = self.wait_canvas_pixel(130, 60, self.dark, "the tag swap to bring frame 4 first")
        expect(not self.dark(self.cpix(img, 40, 20)), "frame 1's square is still first after the swap")
        self.shot("strip_tags_swapped")
        # And back: "walk" is first now, "hop" last.
        swapped = [3, 1, 3, 2]
        self.tag_band_drag(origin, self.strip_frame_x(origin, swapped, 0),
                           self.strip_frame_x(origin, swapped, 3))
        self.press(*self.timeline_button("first"))
        img = self.wait_canvas_pixel(40, 20, self.dark, "the second swap to bring frame 1 back")
        expect(self.canvas_img(img).data == start.data, "two swaps did not restore the frames")
        self.shot("strip_tags_swapped_back")
        # The new tag goes again ("選択 タグ消去" on the current frame), and so does the A/B loop.
        self.press(*self.timeline_button("untag"))
        xd.wait_for(lambda: (lambda i: i if i.pixel(f1, band_y) == hexcol("#181818") else None)(
            self.shot(None)), WAIT, "the tag to leave the tag band")
        img = self.shot(None)
        clear = self.find_rects(img, "#2a1a1a", self.timeline_row(img), min_w=20, min_h=20)
        expect(clear, "the A/B clear button is not found")
        self.press(*self.center(clear[0]))
        xd.wait_for(lambda: not self.find_rects(self.shot(None), "#443300", row, min_w=20, min_h=20),
                    WAIT, "the A/B buttons to go off")
        self.shot("strip_tag_removed")

    def step_onion_play(self):
        row_img = self.shot(None)
        # Onion skin: on from the start; off, then on again with its switch.
        row = self.timeline_row(row_img)
        on = self.find_rects(row_img, "#1a5a7a", row, min_w=20, min_h=20)
        expect(on, "the onion switch does not show on at start")
        onion = self.center(on[0])
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        # Frame 1 shows frame 2's line as onion skin at (80, 100).
        img = self.shot("onion_on_frame1")
        with_onion = self.cpix(img, 80, 100)
        expect(not self.paper(with_onion), "no onion skin of the next frame on frame 1")
        self.press(*onion)
        img = self.wait_canvas_pixel(80, 100, self.paper, "the onion skin to go off")
        self.shot("onion_off")
        self.press(*onion)
        self.wait_canvas_pixel(80, 100, lambda p: not self.paper(p), "the onion skin to come back")
        self.shot("onion_on_again")
        # Play: the canvas steps through the frames; stop again.
        first = self.canvas_img(self.shot(None))
        # Playback restyles the play button as a stop button at the same place;
        # the run plays once (nine ticks, 2.25 s), so stop it at once.
        play = self.timeline_button("play")

        def play_look(img):
            return bool(self.find_rects(img, "#333344", (play[0] - 30, play[1] - 12, play[0] + 30,
                                                         play[1] + 12), min_w=4, min_h=4))
        self.press(*play)
        img = self.wait_canvas_change(first, "playback to show another frame")
        self.press(*play)
        expect(not play_look(img), "the play button does not change while playing")
        img = xd.wait_for(lambda: (lambda i: i if play_look(i) else None)(self.shot(None)), WAIT,
                          "the play button to come back")
        self.shot("stopped")
        a = self.canvas_img(img)
        time.sleep(1.0)  # four ticks a second: a running playback would move on
        img = self.shot(None)
        expect(a.data == self.canvas_img(img).data and play_look(img), "playback does not stop")

    def step_select_move(self):
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        img = self.shot(None)
        expect(self.dark(self.cpix(img, 115, 55)), "frame 1 does not show cell B's line")
        # Cell B's diagonal (90,30)-(140,80), cut with the rectangle and moved down 20.
        x, y = self.toolbar_button("rect")
        self.press(x, y)
        time.sleep(0.3)
        self.stroke([(84, 24), (100, 50), (146, 86)])
        self.shot("rect_selected")
        # Ctrl+drag on the selection moves it.
        self.stroke([(115, 55), (115, 60), (115, 65), (115, 70), (115, 75)], hold="ctrl")
        img = self.wait_canvas_pixel(115, 75, self.dark, "the piece to move")
        self.shot("piece_moved")
        # Confirm by switching back to the pen (the selection lands).
        self.left("pen")
        time.sleep(0.5)
        img = self.shot("piece_landed")
        expect(self.dark(self.cpix(img, 115, 75)) and not self.dark(self.cpix(img, 115, 55)),
               "the moved piece did not land 20 pixels lower")
        moved = self.canvas_img(img)
        undo, redo = self.undo_redo(img)
        self.press(*undo)
        img = self.wait_canvas_pixel(115, 55, self.dark, "undo to bring the piece back")
        self.shot("undone")
        expect(not self.dark(self.cpix(img, 115, 75)), "undo left the moved piece")
        self.press(*redo)
        img = self.wait_canvas_pixel(115, 75, self.dark, "redo to move the piece again")
        self.shot("redone")
        expect(not self.dark(self.cpix(img, 115, 55)), "redo left the piece in place")
        self.state["frame0_moved"] = self.canvas_img(img)

    def step_keys(self):
        """A/D through the frames, the E-held eraser, a Space chord and F to
        play, all from the keyboard; the document ends as it began."""
        xd.focus(self.main)
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        start = self.canvas_img(self.shot("keys_start"))
        # D: the next frame (frame 2's line at y 100); A: back to frame 1.
        xd.key("d")
        self.wait_canvas_pixel(80, 100, self.dark, "D to show frame 2")
        self.shot("keys_d")
        xd.key("a")
        img = self.wait_canvas_pixel(115, 75, self.dark, "A to show frame 1 again")
        expect(not self.dark(self.cpix(img, 80, 100)), "A did not leave frame 2")
        self.shot("keys_a")
        # E held: the eraser takes the moved piece on cell B away; on release
        # the pen is back and draws.
        self.stroke([(108, 75), (112, 75), (116, 75), (120, 75), (124, 75)], hold="e")
        img = self.wait_canvas_pixel(115, 75, lambda p: not self.dark(p), "the E-held eraser to erase")
        self.shot("keys_e_erased")
        self.stroke([(20 + t * 3, 110) for t in range(11)])
        self.wait_canvas_pixel(35, 110, self.dark, "the pen to draw again once E is up")
        self.shot("keys_e_released_pen")
        xd.key("ctrl+z")
        self.wait_canvas_pixel(35, 110, lambda p: not self.dark(p), "Ctrl+Z to take the pen line back")
        xd.key("ctrl+z")
        img = self.wait_canvas_pixel(115, 75, self.dark, "Ctrl+Z to bring the erased piece back")
        expect(self.canvas_img(img).data == start.data, "two undos did not restore frame 1")
        # Space+Z: onion skin off (frame 2's line no longer shows through), then on.
        for want_paper in (True, False):
            sh_space = ["xdotool", "keydown", "space"]
            xd.sh(*sh_space)
            time.sleep(0.15)
            xd.key("z")
            time.sleep(0.15)
            xd.sh("xdotool", "keyup", "space")
            self.wait_canvas_pixel(80, 100, (lambda p: self.paper(p)) if want_paper else
                                   (lambda p: not self.paper(p)),
                                   "Space+Z to turn the onion skin %s" % ("off" if want_paper else "on"))
            self.shot("keys_space_z_%s" % ("off" if want_paper else "on"))
        # F plays, F again stops; Shift+A goes back to the first frame.
        xd.key("f")
        self.wait_canvas_change(start, "F to start playback")
        xd.key("f")
        time.sleep(0.5)
        a = self.canvas_img(self.shot(None))
        time.sleep(1.0)
        expect(self.canvas_img(self.shot("keys_f_stopped")).data == a.data, "F does not stop playback")
        xd.key("shift+a")
        img = self.wait_canvas_pixel(115, 75, self.dark, "Shift+A to go to the first frame")
        expect(self.canvas_img(img).data == start.data, "the keys changed frame 1")

    # ---- typing into text fields and holding keys ----
    def cell_band(self, img, pos):
        """The colour band at the left of cell row `pos` in the cell panel."""
        x, y, w, h = self.main_geom()
        bands = self.find_rects(img, CELL_BANDS[pos], (x + w - 330, y + 40, x + w, y + h),
                                min_w=2, min_h=15)
        bands = [r for r in bands if r[2] <= 8]
        expect(bands, "the colour band of cell row %d is not found" % (pos + 1))
        return bands[0]

    def focus_view(self):
        """Gives the keyboard to the view as a user does: a click on the
        current cell's (B's) "黒線" button."""
        bx, by, bw, bh = self.cell_band(self.shot(None), 1)
        self.press(bx + 86, by + 18)
        time.sleep(0.3)

    def typed(self, text):
        xd.sh("xdotool", "type", "--delay", "12", text)

    def step_type_label(self):
        """Cell A's label typed at speed, letters of shortcuts and double
        spaces included, and Return: the saved project holds it as typed."""
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        img = self.shot(None)
        before = self.canvas_img(img)
        bx, by, bw, bh = self.cell_band(img, 0)
        label = img.bbox(hexcol(CELL_BANDS[0]), (bx + 40, by - 30, bx + 200, by))
        expect(label, "cell A's label is not found beside its band")
        lx, ly = label[0] + label[2] // 2, label[1] + label[3] // 2
        xd.move(lx, ly)
        time.sleep(0.1)
        xd.sh("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        time.sleep(0.8)
        self.shot("label_editing")
        text = "keep  free a s d"
        self.typed(text)
        time.sleep(0.3)
        self.shot("label_typed")
        xd.key("Return")
        time.sleep(0.8)
        self.park()
        img = self.shot("label_stored")
        expect(self.canvas_img(img).data == before.data,
               "typing the label changed the canvas (a letter ran a command)")
        path = os.path.join(self.files, "label.anime")
        self.save_as(path, "label_saved")
        cells = self.read_project(path)["cells"]
        got = [c.get("label") for c in cells]
        log("    labels saved: %r" % got)
        expect(got[0] == text, "cell A's label was saved as %r, not %r" % (got[0], text))

    def step_type_field(self):
        """A light-table entry with a double space typed at speed: the field
        holds it as typed (read back through the clipboard)."""
        img = self.shot(None)
        fields = [r for r in self.find_rects(img, "#333333", self.toolbar(img), min_w=50, min_h=18)
                  if 58 <= r[2] <= 64 and r[3] <= 24]
        expect(len(fields) == 1, "the light-table field is not found: %r" % fields)
        before = self.canvas_img(img)
        self.press(*self.center(fields[0]))
        xd.key("ctrl+a")
        text = "1,  2"
        self.typed(text)
        time.sleep(0.3)
        self.shot("lt_field_typed")
        xd.key("ctrl+a")
        xd.key("ctrl+c")
        time.sleep(0.3)
        # Nothing to read when the field lost the focus and copied nothing.
        got = xd.sh("xclip", "-o", "-selection", "clipboard", timeout=10, check=False)
        log("    light-table field: %r" % got)
        expect(got == text, "the light-table field holds %r, not %r" % (got, text))
        expect(self.canvas_img(self.shot(None)).data == before.data,
               "typing into the light-table field changed the canvas")
        # Back to the entry the later steps know.
        xd.key("ctrl+a")
        self.typed("1,2")
        time.sleep(0.3)

    def onion_shows(self, img):
        """Frame 1 shows frame 2's line at (80, 100) only as onion skin."""
        return not self.paper(self.cpix(img, 80, 100))

    def step_hold_space_z(self):
        """Space+Z held 3 s flips the onion skin once."""
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        self.focus_view()
        img = self.shot("hold_start")
        expect(self.onion_shows(img), "the onion skin is not on before Space+Z")
        xd.sh("xdotool", "keydown", "space")
        time.sleep(0.3)
        xd.sh("xdotool", "keydown", "z")
        t0 = time.monotonic()
        looks = []
        while time.monotonic() - t0 < 3.0:
            img = self.shot(None)
            looks.append((round(time.monotonic() - t0, 2), self.onion_shows(img)))
        xd.sh("xdotool", "keyup", "z")
        time.sleep(0.2)
        xd.sh("xdotool", "keyup", "space")
        time.sleep(0.5)
        img = self.shot("hold_space_z")
        log("    onion shown while Space+Z was held: %s" % " ".join(
            "%.2f:%s" % (t, "on" if on else "off") for t, on in looks))
        settled = [on for t, on in looks if t >= 0.5]
        expect(len(settled) >= 3, "too few looks at the screen during the hold: %r" % looks)
        expect(not any(settled), "the onion skin came back while Z was held: %r" % looks)
        expect(not self.onion_shows(img), "the onion skin is on after the hold")
        # A tap of Space+Z brings it back.
        xd.sh("xdotool", "keydown", "space")
        time.sleep(0.15)
        xd.key("z")
        time.sleep(0.15)
        xd.sh("xdotool", "keyup", "space")
        self.wait_canvas_pixel(80, 100, lambda p: not self.paper(p), "Space+Z to turn the onion skin on")

    def step_hold_f(self):
        """F held 3 s over the 2.25 s animation: playback runs without a
        break, the frames pass once in order (3 and 4 look alike), and it
        stops at the end, whatever the key repeats."""
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        self.focus_view()

        def frame_shown(img):
            if self.dark(self.cpix(img, 40, 20)):
                return 1
            if self.dark(self.cpix(img, 80, 100)):
                return 2
            if self.dark(self.cpix(img, 130, 60)):
                return 3
            return 0
        play = self.timeline_button("play")

        def stopped(img):
            return bool(self.find_rects(img, "#333344", (play[0] - 30, play[1] - 12, play[0] + 30,
                                                         play[1] + 12), min_w=4, min_h=4))
        xd.sh("xdotool", "keydown", "f")
        t0 = time.monotonic()
        seen = []
        while time.monotonic() - t0 < 3.0:
            img = self.shot(None)
            seen.append((round(time.monotonic() - t0, 2), frame_shown(img), stopped(img)))
        xd.sh("xdotool", "keyup", "f")
        img = xd.wait_for(lambda: (lambda i: i if stopped(i) else None)(self.shot(None)), WAIT,
                          "playback to stop")
        log("    frames while F was held: %s" % " ".join("%.2f:%d%s" % (t, f, "" if s else "p")
                                                       for t, f, s in seen))
        frames = [f for t, f, s in seen]
        expect(0 not in frames, "a look during playback showed no known frame: %r" % seen)
        expect(frames == sorted(frames), "playback went back to an earlier frame: %r" % seen)
        expect(frames[-1] == 3, "playback did not reach the last frame: %r" % seen)
        states = [s for t, f, s in seen]
        expect(False in states, "playback never ran: %r" % seen)
        ran = states[states.index(False):]
        expect(True not in ran or False not in ran[ran.index(True):],
               "playback stopped and started again while F was held: %r" % seen)
        a = self.canvas_img(img)
        time.sleep(1.0)
        img = self.shot("hold_f_stopped")
        expect(stopped(img) and self.canvas_img(img).data == a.data and frame_shown(img) == 3,
               "playback did not stay stopped at the last frame")

    def step_save_reopen(self):
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        before = self.shot("before_save")
        self.saved_canvas = self.canvas_img(before)
        path = os.path.join(self.files, "e2e.anime")
        self.save_as(path, "saved")
        data = self.read_project(path)
        self.state["project"] = data
        log("    saved: %d frames, holds %s, %d cells, tags %s" % (
            len(data["frames"]), data["frame_hold"], len(data["cells"]), data.get("frame_tag_defs")))
        expect(len(data["frames"]) == 4, "the project holds %d frames, not 4" % len(data["frames"]))
        expect(list(data["frame_hold"]) == [2, 1, 3, 3],
               "the holds are %s, not [2, 1, 3, 3]" % (data["frame_hold"],))
        expect(len(data["cells"]) == 2, "the project holds %d cells, not 2" % len(data["cells"]))
        tags = data.get("frame_tag_defs") or {}
        names = [t.get("name") for t in tags.values()]
        expect(names == ["walk"], "the tags are %r, not walk" % names)
        tag_map = list(data.get("frame_tag_map") or [])
        expect(tag_map[3:4] and tag_map[3] is not None and not any(tag_map[:3]),
               "the tag does not mark frame 4 alone: %r" % tag_map)
        # A new project from the tool bar replaces this window; open the file there.
        old = self.main
        self.press(*self.toolbar_button("new"))
        w = self.dialog("新規ファイル")
        time.sleep(0.3)
        self.shot("new_question")
        xd.key("Return")  # the default button: Yes
        xd.wait_gone(w, WAIT)
        d = xd.wait_for(lambda: (xd.windows(xd.exact(STARTUP_TITLE)) or [None])[-1], WAIT,
                        "the new-project dialog")
        xd.focus(d)
        X, Y, W, H = xd.geometry(d)
        for k in ("res_160x120", "fps_4", "hold_2", "bg_pink"):
            self.press(X + STARTUP[k][0], Y + STARTUP[k][1])
            time.sleep(0.2)
        self.press(X + STARTUP["start"][0], Y + STARTUP["start"][1])
        xd.wait_gone(old, WAIT)
        self.main = self.wait_main()
        xd.focus(self.main)
        img = xd.wait_for(lambda: self._paper_shown(), WAIT, "the new window's canvas")
        self.canvas = self.locate_canvas(img)
        self.shot("new_window")
        self.menu_entry("input", 1)
        self.type_path("プロジェクトを開く", path)
        xd.wait_for(lambda: xd.window_name(self.main).endswith("— e2e.anime"), WAIT,
                    "the title to name the opened file")
        img = self.wait_canvas_change(self.canvas_img(img), "the opened project to show")
        time.sleep(0.5)
        img = self.shot("reopened")
        after = self.canvas_img(img)
        n = after.diff(self.saved_canvas)
        if n:
            subprocess.run([xd.CONVERT, "-size", "%dx%d" % (after.w, after.h), "-depth", "8",
                            "rgb:-", os.path.join(self.out, "shots", "canvas_reopened.png")],
                           input=after.data)
            subprocess.run([xd.CONVERT, "-size", "%dx%d" % (after.w, after.h), "-depth", "8",
                            "rgb:-", os.path.join(self.out, "shots", "canvas_saved.png")],
                           input=self.saved_canvas.data)
        expect(n == 0, "the reopened canvas differs from the saved one in %d pixels" % n)

    def read_project(self, path):
        with open(path, "rb") as f:
            return pickle.load(f)

    def open_export_dialog(self, downs, title, shot):
        """The export menu's entry `downs`: its dialog, opened, and a screenshot."""
        self.menu_entry("output", downs)
        w = self.dialog(title)
        time.sleep(0.5)
        return w, self.shot(shot)

    def export_in_dialog(self, w, img, button, caption, path, ready, what, shot, min_w=40, lowest=False,
                         result_title=None):
        """Presses the open dialog's export button (the first box of colour
        `button`, or the lowest), types `path` into the file dialog `caption`,
        waits for `ready` (and answers the message box `result_title`) and
        closes the dialog with Escape."""
        X, Y, W, H = xd.geometry(w)
        hits = self.find_rects(img, button, (X, Y, X + W, Y + H), min_w=min_w, min_h=20)
        expect(hits, "the export button of %r is not found" % xd.window_name(w))
        self.press(*self.center(max(hits, key=lambda r: r[1]) if lowest else hits[0]))
        self.type_path(caption, path)
        xd.wait_for(ready, WAIT, what)
        if result_title:
            self.answer_message(result_title)
        time.sleep(0.5)
        self.shot(shot)
        try:
            xd.focus(w)
        except DriveError:
            return  # the dialog closed itself after its message
        xd.key("Escape")
        xd.wait_gone(w, WAIT)

    def png_sequence_export(self, folder, at_least, shot):
        """The PNG sequence dialog's export into the new folder `folder`."""
        w, img = self.open_export_dialog(1, "PNG連番出力", "png_dialog")
        os.makedirs(folder)

        def done():
            return len(glob.glob(os.path.join(folder, "*.png"))) >= at_least and \
                not xd.windows(xd.exact("PNG出力中..."))
        self.export_in_dialog(w, img, "#226644", "出力フォルダ", folder, done, "the PNG files", shot)

    def step_export_png(self):
        folder = os.path.join(self.files, "png")
        self.png_sequence_export(folder, 9, "png_exported")
        names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*.png")))
        expect(names == ["output_%04d.png" % i for i in range(9)],
               "the PNG sequence is %r, not output_0000..0008" % names)
        out = xd.sh("/usr/bin/identify", "-format", "%w %h %A\n",
                    *[os.path.join(folder, n) for n in names])
        for line in out.split("\n"):
            if line.strip():
                expect(line.split()[:2] == ["160", "120"], "a PNG is not 160x120: " + line)
        self.state["png_dir"] = folder
        # Ticks: frame 1 twice, frame 2 once, frames 3 and 4 three times each.
        def px(name, x, y):
            o = xd.sh(xd.CONVERT, os.path.join(folder, name), "-alpha", "on", "-crop",
                      "1x1+%d+%d" % (x, y), "-depth", "8", "rgba:-")
            return None
        def rgba(name, x, y):
            raw = subprocess.run([xd.CONVERT, os.path.join(folder, name), "-crop",
                                  "1x1+%d+%d" % (x, y), "+repage", "-alpha", "on", "-depth", "8",
                                  "rgba:-"], stdout=subprocess.PIPE, check=True).stdout
            return tuple(raw[:4])
        fill = tuple(self.state["fill_color"])
        p = rgba("output_0000.png", 40, 20)
        expect(p[3] == 255 and max(p[:3]) < 100, "frame 1's pen line is %r in the PNG" % (p,))
        p = rgba("output_0000.png", 40, 40)
        expect(p[3] == 255 and near(p[:3], fill), "frame 1's fill is %r, shown %r" % (p, fill))
        p = rgba("output_0000.png", 5, 5)
        expect(p[3] == 0, "the PNG background is not transparent: %r" % (p,))
        p = rgba("output_0000.png", 115, 75)
        expect(p[3] == 255, "cell B's moved line is missing from the PNG: %r" % (p,))
        for n in ("output_0000.png", "output_0001.png"):
            expect(rgba(n, 40, 20)[3] == 255, n + " does not show frame 1")
        expect(rgba("output_0002.png", 80, 100)[3] == 255 and rgba("output_0002.png", 40, 20)[3] == 0,
               "output_0002.png does not show frame 2")
        for n in range(3, 9):
            expect(rgba("output_%04d.png" % n, 130, 60)[3] == 255,
                   "output_%04d.png does not show frames 3 and 4" % n)

    # Pending exports, written from what each command is to do.
    def export_via_menu(self, downs, caption, path, result_title):
        self.menu_entry("output", downs)
        self.type_path(caption, path)
        if result_title:
            self.answer_message(result_title)
        expect(os.path.isfile(path), "no file at " + path)

    def step_export_gif(self):
        path = os.path.join(self.files, "e2e.gif")
        self.export_via_menu(2, "GIF保存", path, "完了")
        self.shot("gif_exported")
        out = xd.sh("/usr/bin/identify", "-format", "%T %w %h %W %H\n", path).split("\n")
        out = [l.split() for l in out if l.strip()]
        expect(len(out) == 4, "the GIF has %d frames, not 4" % len(out))
        delays = [int(l[0]) for l in out]
        expect(delays == [50, 25, 75, 75], "the GIF delays are %r, not 50 25 75 75" % delays)
        expect(out[0][3:5] == ["160", "120"], "the GIF is not 160x120")
        self.state["gif"] = path

    def step_export_mp4(self):
        w, img = self.open_export_dialog(7, "動画出力", "video_dialog")
        path = os.path.join(self.files, "e2e.mp4")
        self.video_dialog_export(w, img, "MP4(H264)保存", path, "mp4_exported", "h264")
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE,
                             check=True).stdout
        def at(x, y):
            o = (y * 160 + x) * 3
            return tuple(raw[o:o + 3])
        expect(near(at(5, 5), tuple(PAPER), 12), "the video background is %r, not the paper" % (at(5, 5),))
        expect(near(at(40, 40), tuple(self.state["fill_color"]), 30), "the video fill is %r" % (at(40, 40),))

    def video_dialog_export(self, w, img, caption, path, shot, codec):
        """Exports from the open video dialog to `path`, closes the dialog and
        checks the file with ffprobe: codec, size and 9 pictures."""
        self.export_in_dialog(w, img, "#223366", caption, path,
                              lambda: os.path.isfile(path) and not xd.windows(xd.exact("動画出力中...")),
                              "the video file", shot)
        out = xd.sh("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                    "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "json", path)
        s = json.loads(out)["streams"][0]
        expect(s["codec_name"] == codec, "the video is %s, not %s" % (s["codec_name"], codec))
        expect((s["width"], s["height"]) == (160, 120), "the video is %sx%s" % (s["width"], s["height"]))
        expect(int(s["nb_read_frames"]) == 9, "the video has %s frames, not 9" % s["nb_read_frames"])
        left = [n for n in os.listdir(self.files) if n.startswith(".fk-video-")]
        expect(not left, "spool files were left: %r" % left)

    def step_export_webm(self):
        self.menu_entry("output", 8)
        w = self.dialog("動画出力")
        time.sleep(0.5)
        img = self.shot("webm_dialog")
        X, Y, W, H = xd.geometry(w)
        # The WebM button sits right of the selected MP4 button.
        mp4 = self.find_rects(img, "#0060aa", (X, Y, X + W, Y + H), min_w=40, min_h=20)
        expect(mp4, "the video dialog's MP4 button is not shown selected")
        bx, by, bw, bh = mp4[0]
        self.press(bx + bw + 6 + bw // 2, by + bh // 2)
        time.sleep(0.3)
        img = self.shot("webm_chosen")
        sel = self.find_rects(img, "#0060aa", (X, Y, X + W, Y + H), min_w=40, min_h=20)
        expect(sel and sel[0][0] > bx + bw, "the WebM button did not become selected")
        self.video_dialog_export(w, img, "WebM(VP9)保存", os.path.join(self.files, "e2e.webm"),
                                 "webm_exported", "vp9")

    def step_export_psd(self):
        path = os.path.join(self.files, "e2e.psd")
        self.press(*self.timeline_button("first"))
        time.sleep(0.5)
        self.export_via_menu(5, "PSD書き出し", path, "完了")
        self.shot("psd_exported")
        script = (
            "import sys\n"
            "from psd_tools import PSDImage\n"
            "p = PSDImage.open(sys.argv[1])\n"
            "print(p.width, p.height, len(p))\n"
            "for l in p:\n"
            "    im = l.topil()\n"
            "    print(repr(l.name), l.visible, l.offset, im.size if im else None)\n"
            "top = p[-1].composite() if len(p) else None\n"
            "c = p.composite()\n"
            "print('px', c.getpixel((40, 40)), c.getpixel((40, 20)))\n")
        out = xd.sh("/usr/bin/python3", "-c", script, path)
        log("    psd-tools: " + out.replace("\n", " | "))
        first = out.split("\n")[0].split()
        expect(first == ["160", "120", "2"], "psd-tools reads %r, not 160 120 with 2 layers" % first)
        self.node_check("psd", path)

    def step_export_ase(self):
        path = os.path.join(self.files, "e2e.aseprite")
        self.export_via_menu(6, "Aseprite書き出し", path, "完了")
        self.shot("ase_exported")
        self.node_check("ase", path)
        self.state["ase"] = path

    def node_check(self, kind, path):
        tools = os.environ.get("FK_NODE_TOOLS", "/work/tools-formats")
        mod = os.path.join(tools, "node_modules")
        if not shutil.which("node") or not os.path.isdir(mod):
            log("    (node readers not installed in %s; their check is skipped)" % tools)
            return
        if kind == "psd":
            js = ("const {readPsd}=require('ag-psd');const fs=require('fs');"
                  "const p=readPsd(fs.readFileSync(process.argv[1]),{skipCompositeImageData:true,"
                  "skipThumbnail:true,useImageData:true});"
                  "console.log(JSON.stringify({w:p.width,h:p.height,n:(p.children||[]).length,"
                  "names:(p.children||[]).map(c=>c.name)}));")
            r = json.loads(subprocess.run(["node", "-e", js, path], cwd=tools, env=dict(
                os.environ, NODE_PATH=mod), stdout=subprocess.PIPE, check=True).stdout)
            expect((r["w"], r["h"], r["n"]) == (160, 120, 2), "ag-psd reads %r" % r)
        else:
            js = ("const A=require('ase-parser');const fs=require('fs');"
                  "const a=new A(fs.readFileSync(process.argv[1]),'x');a.parse();"
                  "const f=a.frames;console.log(JSON.stringify({w:a.width,h:a.height,"
                  "n:a.numFrames,d:f.map(x=>x.frameDuration),layers:a.layers.map(l=>l.name),"
                  "tags:a.tags.map(t=>[t.name,t.from,t.to])}));")
            r = json.loads(subprocess.run(["node", "-e", js, path], cwd=tools, env=dict(
                os.environ, NODE_PATH=mod), stdout=subprocess.PIPE, check=True).stdout)
            log("    ase-parser: %r" % r)
            expect((r["w"], r["h"], r["n"]) == (160, 120, 4), "ase-parser reads %r" % r)
            expect(r["d"] == [500, 250, 750, 750], "the durations are %r" % r["d"])
            expect(len(r["layers"]) == 6, "the layers are %r" % r["layers"])
            expect([t[1:] for t in r["tags"]] == [[3, 3]], "the tags are %r" % r["tags"])

    def step_import(self):
        # The GIF and Aseprite files come from the program's own exports when
        # those run; otherwise from outside writers with the same timing.
        gif = self.state.get("gif")
        if not gif:
            gif = os.path.join(self.files, "outside.gif")
            png = self.state["png_dir"]
            # One image per drawing with its hold as delay, as the GIF export writes.
            args = [xd.CONVERT, "-dispose", "background", "-loop", "0"]
            for name, delay in (("output_0000.png", 50), ("output_0002.png", 25),
                                ("output_0003.png", 75), ("output_0006.png", 75)):
                args += ["-delay", str(delay), os.path.join(png, name)]
            subprocess.run(args + [gif], check=True)
        self.menu_entry("input", 4)
        self.type_path("GIFファイルを開く", gif)
        self.answer_message("インポート完了")
        time.sleep(0.5)
        self.shot("gif_imported")
        expect(xd.window_name(self.main).endswith("[インポート]"),
               "the title does not mark the import: " + xd.window_name(self.main))
        path = os.path.join(self.files, "from_gif.anime")
        self.save_as(path, "gif_import_saved")
        d = self.read_project(path)
        log("    GIF import: %d frames, holds %s, fps %s" % (len(d["frames"]), d["frame_hold"], d.get("fps")))
        expect(len(d["frames"]) == 4, "the GIF import made %d frames, not 4" % len(d["frames"]))
        expect(list(d["frame_hold"]) == [1, 1, 1, 1], "the GIF import's holds are %s" % (d["frame_hold"],))
        # The GIF's frame rate comes from its mean delay, (500 + 250 + 750 + 750) / 4 ms.
        want = max(1, round(1000 / max(1, (500 + 250 + 750 + 750) / 4)))
        expect(d.get("fps") == want, "the GIF import's frame rate is %s, not %d" % (d.get("fps"), want))

        ase = self.state.get("ase")
        if not ase:
            ase = os.path.join(self.files, "outside.aseprite")
            self.write_outside_ase(ase)
        self.menu_entry("input", 2)
        self.type_path("Asepriteファイルを開く", ase)
        self.answer_message("ASEインポート完了")
        time.sleep(0.5)
        self.shot("ase_imported")
        path = os.path.join(self.files, "from_ase.anime")
        self.save_as(path, "ase_import_saved")
        d = self.read_project(path)
        log("    Aseprite import: %d frames, holds %s, %d cells, tags %s" % (
            len(d["frames"]), d["frame_hold"], len(d["cells"]), d.get("frame_tag_defs")))
        expect(len(d["frames"]) == 4, "the Aseprite import made %d frames" % len(d["frames"]))
        expect(list(d["frame_hold"]) == [2, 1, 3, 3], "the Aseprite holds are %s" % (d["frame_hold"],))
        names = [t.get("name") for t in (d.get("frame_tag_defs") or {}).values()]
        expect(names == ["walk"], "the Aseprite import's tags are %r" % names)

    def write_outside_ase(self, path):
        """An Aseprite file of the project's four drawings, written from the
        published format with the fixture writer of the format tests."""
        spec = importlib.util.spec_from_file_location(
            "make_ase_fixtures", os.path.join(self.args.tests_dir, "formats", "make_ase_fixtures.py"))
        m = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(m)
        png = self.state["png_dir"]
        frames = []
        for i, (name, dur) in enumerate((("output_0000.png", 500), ("output_0002.png", 250),
                                         ("output_0003.png", 750), ("output_0006.png", 750))):
            raw = subprocess.run([xd.CONVERT, os.path.join(png, name), "-alpha", "on", "-depth",
                                  "8", "rgba:-"], stdout=subprocess.PIPE, check=True).stdout
            chunks = []
            if i == 0:
                chunks.append(m.layer_chunk("line"))
                chunks.append(m.tags_chunk([(3, 3, (0x44, 0x77, 0xcc), "walk")]))
            chunks.append(m.compressed_cel(0, 0, 0, CANVAS_W, CANVAS_H, raw))
            frames.append(m.frame(dur, chunks))
        with open(path, "wb") as f:
            f.write(m.aseprite(CANVAS_W, CANVAS_H, 32, 100, frames))

    # ---- fitting the screen: the windows and dialogs at this screen's size ----
    def expect_on_screen(self, wid, what):
        """The window lies within the screen (no window manager here: the
        window's own geometry is its frame)."""
        x, y, w, h = xd.geometry(wid)
        log("    %s: %dx%d at %d,%d on %dx%d" % (what, w, h, x, y, SCREEN_W, SCREEN_H))
        expect(x >= 0 and y >= 0 and x + w <= SCREEN_W and y + h <= SCREEN_H,
               "%s (%dx%d at %d,%d) does not lie within the %dx%d screen"
               % (what, w, h, x, y, SCREEN_W, SCREEN_H))

    def startup_start_button(self, d, img=None):
        """Centre of "▶ 開始": the widest blue button, at the dialog's foot."""
        X, Y, W, H = xd.geometry(d)
        img = img or self.shot(None)
        hits = [r for r in self.find_rects(img, HOLD_ON, (X, Y, X + W, Y + H), min_w=300, min_h=30)]
        expect(hits, "the start button is not on screen")
        r = max(hits, key=lambda r: r[1])
        expect(r[1] + r[3] <= Y + H, "the start button is cut off")
        return self.center(r)

    def step_screen_startup(self):
        """Start with the mouse: the dialog and the window fit the screen."""
        d = self.dialog(STARTUP_TITLE)
        time.sleep(0.5)
        img = self.shot("startup_dialog")
        self.expect_on_screen(d, "the start-up dialog")
        self.press(*self.startup_start_button(d, img))
        self.main = self.wait_main()
        xd.focus(self.main)
        time.sleep(1.5)
        self.expect_on_screen(self.main, "the main window")

    def step_window_shots(self):
        """The main window as it opened and maximised (the whole screen; with
        no window manager the run sizes it so): the timeline's rows and the
        strip stay on screen."""
        geom = self.main_geom()
        img = self.shot("main_normal")
        self.expect_on_screen(self.main, "the main window")
        self.strip_origin(img)
        xd.sh("xdotool", "windowmove", "--sync", str(self.main), "0", "0")
        xd.sh("xdotool", "windowsize", "--sync", str(self.main), str(SCREEN_W), str(SCREEN_H))
        time.sleep(1.5)
        img = self.shot("main_maximised")
        self.expect_on_screen(self.main, "the maximised window")
        self.strip_origin(img)
        xd.sh("xdotool", "windowsize", "--sync", str(self.main), str(geom[2]), str(geom[3]))
        xd.sh("xdotool", "windowmove", "--sync", str(self.main), str(geom[0]), str(geom[1]))
        time.sleep(1.0)
        if self.canvas:
            self.locate_canvas(self.shot(None))

    # The dialogs a user meets, each from its menu entry: (menu, Down presses,
    # window title, screenshot name).
    SCREEN_DIALOGS = [
        ("output", 1, "PNG連番出力", "dialog_png_sequence"),
        ("output", 4, "静止画出力", "dialog_still"),
        ("output", 3, "スプライトシート出力", "dialog_sprite_sheet"),
        ("output", 7, "動画出力", "dialog_video"),
        ("save", 2, "名前を付けて保存", "dialog_save"),
    ]

    def step_dialog_shots(self):
        for menu, downs, title, name in self.SCREEN_DIALOGS:
            xd.focus(self.main)
            self.menu_entry(menu, downs)
            w = self.dialog(title)
            time.sleep(0.8)
            img = self.shot(name)
            self.expect_on_screen(w, "the dialog " + title)
            if name == "dialog_still":
                # JPEG shows its quality and background rows in room kept for them.
                X, Y, W, H = xd.geometry(w)
                before = self.find_rects(img, "#1a5276", (X, Y, X + W, Y + H), min_w=100, min_h=20)
                jpeg = self.find_rects(img, "#2a2a2a", (X, Y, X + W, Y + H), min_w=100, min_h=30)
                expect(jpeg and before, "the still dialog's JPEG or export button is not found")
                self.press(*self.center(jpeg[0]))
                time.sleep(0.5)
                img = self.shot(name + "_jpeg")
                expect(xd.geometry(w) == (X, Y, W, H), "choosing JPEG changed the still dialog's size")
                after = self.find_rects(img, "#1a5276", (X, Y, X + W, Y + H), min_w=100, min_h=20)
                expect(max(r[1] for r in after) == max(r[1] for r in before),
                       "choosing JPEG moved the export button")
            xd.key("Escape")
            xd.wait_gone(w, WAIT)
            time.sleep(0.3)

    # ---- a laptop screen with a grown document ----
    def view_height(self, img):
        """Height of the canvas view: the run of rows of its colours (the
        paper and the grey around the canvas) down a column just inside its
        left edge, through a point below the tool bar rows."""
        x, y, w, h = self.main_geom()
        ym = y + h * 3 // 10
        paper = img.pixel(x + (286 + w - 320) // 2, ym)
        colours = (paper, hexcol("#3a3a3a"))
        left = next((xx for xx in range(x + 270, x + 400) if img.pixel(xx, ym) in colours), None)
        expect(left is not None, "the canvas view is not found")
        col = left + 1
        top = bottom = ym
        while top > y and img.pixel(col, top - 1) in colours:
            top -= 1
        while bottom < y + h - 1 and img.pixel(col, bottom + 1) in colours:
            bottom += 1
        return bottom - top + 1

    def expect_view_half(self, img, what):
        x, y, w, h = self.main_geom()
        vh = self.view_height(img)
        log("    the canvas view %s: %d px of the window's %d" % (what, vh, h))
        expect(2 * vh >= h, "the canvas view %s is %d px, less than half of the window's %d"
               % (what, vh, h))

    def step_screen_cells(self):
        """Cells added with Alt+S up to 12: the canvas view keeps half of the
        window's height, and the PNG sequence dialog in "セル別合成" mode,
        listing all 12, lies within the screen with its button."""
        xd.focus(self.main)
        time.sleep(0.3)
        self.park()
        for _ in range(12 - self.state.get("cells", 1)):
            xd.key("alt+s")
            time.sleep(0.4)
        time.sleep(1.0)
        path = os.path.join(self.files, "cells12.anime")
        self.save_as(path, "cells_12")
        cells = len(self.read_project(path)["cells"])
        expect(cells == 12, "Alt+S made %d cells, not 12" % cells)
        self.expect_view_half(self.shot("cells_12_view"), "with 12 cells")
        xd.focus(self.main)
        self.menu_entry("output", 1)
        w = self.dialog("PNG連番出力")
        time.sleep(0.5)
        before = xd.geometry(w)
        # From the prefix field to the checked mode, then down to the layer
        # kinds (whose example wraps) and to "セル別合成".
        for k in ("Tab", "Tab", "Down"):
            xd.key(k)
            time.sleep(0.2)
        time.sleep(0.5)
        self.shot("dialog_png_layer_kinds")
        self.expect_on_screen(w, "the PNG dialog in the layer-kind mode")
        xd.key("Down")
        X, Y, W, H = xd.wait_for(lambda: (lambda g: g if g[3] > before[3] else None)(xd.geometry(w)),
                                 WAIT, "the dialog to grow by the cell list")
        time.sleep(0.5)
        img = self.shot("dialog_png_cells_12")
        self.expect_on_screen(w, "the PNG dialog with 12 cells")
        lists = self.find_rects(img, "#222222", (X, Y, X + W, Y + H), min_w=200, min_h=40)
        expect(lists, "the PNG dialog shows no cell list")
        go = self.find_rects(img, "#226644", (X, Y, X + W, Y + H), min_w=200, min_h=30)
        expect(go, "the PNG dialog's button is not on screen")
        gx, gy, gw, gh = go[-1]
        expect(gy + gh <= min(Y + H, SCREEN_H), "the PNG dialog's button is cut off")
        # Back up to "合成": the dialog gives the list's room back.
        for _ in range(2):
            xd.key("Up")
            time.sleep(0.2)
        X, Y, W, H = xd.wait_for(lambda: (lambda g: g if g[3] <= before[3] else None)(xd.geometry(w)),
                                 WAIT, "the dialog back in 合成 to be no taller than as it opened")
        time.sleep(0.5)
        img = self.shot("dialog_png_back_to_comp")
        log("    the PNG dialog: %d px tall as opened, %d px back in 合成" % (before[3], H))
        self.expect_on_screen(w, "the PNG dialog back in 合成")
        expect(not self.find_rects(img, "#222222", (X, Y, X + W, Y + H), min_w=200, min_h=40),
               "the PNG dialog still shows the cell list in 合成")
        xd.key("Escape")
        xd.wait_gone(w, WAIT)
        time.sleep(0.3)

    # The current cell's row in the strip: every cell's row has a bar of its
    # colour at the label column's left edge, the current cell's 4 px wide,
    # the others' 2 px; a line of #333 tops each row.
    def strip_bar_runs(self, img, x, colours):
        """Runs (top, length, colour) of the bar colours down column x of
        the timeline below its control row."""
        X, Y, W, H = self.main_geom()
        y0 = self.timeline_row(img)[3]
        cols = {hexcol(c): c for c in colours}
        runs, yy = [], y0
        while yy < Y + H:
            c = cols.get(img.pixel(x, yy))
            if c is None:
                yy += 1
                continue
            top = yy
            while yy < Y + H and img.pixel(x, yy) == hexcol(c):
                yy += 1
            runs.append((top, yy - top, c))
        return runs

    def current_row(self, img, left):
        """(top, colour) of the current cell's row, wholly in the strip's
        visible part; fails when it is cut or not in view."""
        runs = self.strip_bar_runs(img, left + 3, STRIP_BARS)
        expect(len(runs) == 1, "the current cell's row is not in the strip's view: bars %r" % runs)
        top, n, colour = runs[0]
        whole = n == self.STRIP_CELL_H - 1 and img.pixel(left + 3, top - 1) == hexcol("#333333")
        log("    the current cell's row: %d px of its bar from y %d" % (n, top))
        expect(whole, "the current cell's row shows %d px of %d" % (n + 1, self.STRIP_CELL_H))
        return top - 1, colour

    STRIP_CELL_H = 46

    def view_stroke(self, name):
        """A short pen stroke across the middle of the canvas (its paper in
        the view), waited for on screen."""
        x, y, w, h = self.locate_canvas(self.shot(None), DEFAULT_PAPER)
        pts = [(x + w * (30 + t * 4) // 100, y + h // 2) for t in range(11)]
        before = self.canvas_img(self.shot(None), DEFAULT_PAPER)
        xd.drag(pts)
        time.sleep(0.3)
        self.park()
        self.wait_canvas_change(before, "the stroke on the canvas", paper=DEFAULT_PAPER)
        time.sleep(1.0)
        return self.shot(name)

    def layer_has_ink(self, png):
        out = subprocess.run([xd.CONVERT, "png:-", "-alpha", "extract", "-format", "%[max]", "info:"],
                             input=png, stdout=subprocess.PIPE, check=True).stdout
        return float(out or b"0") > 0

    def step_screen_rows_3(self):
        """At 1280 x 720, two cells added below the first with Alt+S and a
        stroke on the last: the strip shows its row whole."""
        img = self.shot(None)
        self.state["strip_left"] = left = self.strip_origin(img)[0]
        geom = self.main_geom()
        xd.sh("xdotool", "windowsize", "--sync", str(self.main), "1280", "720")
        try:
            xd.wait_for(lambda: self.main_geom()[2:] == (1280, 720), WAIT, "the window at 1280 x 720")
            xd.focus(self.main)
            time.sleep(0.5)
            self.park()
            for _ in range(2):
                xd.key("alt+s")
                time.sleep(0.6)
            self.state["cells"] = 3
            time.sleep(1.0)
            self.shot("cells_3_1280x720")
            img = self.view_stroke("cells_3_1280x720_stroke")
            top, colour = self.current_row(img, left)
            expect(colour == STRIP_BARS[2], "the row in view is not cell C's (%s)" % colour)
            self.expect_view_half(img, "at 1280 x 720 with 3 cells")
        finally:
            xd.sh("xdotool", "windowsize", "--sync", str(self.main), str(geom[2]), str(geom[3]))
            xd.sh("xdotool", "windowmove", "--sync", str(self.main), str(geom[0]), str(geom[1]))
            time.sleep(1.0)
        img = self.shot("cells_3_back")
        top, colour = self.current_row(img, left)
        expect(colour == STRIP_BARS[2], "back at the screen's size the row in view is not cell C's")

    def step_screen_row_j(self):
        """With 12 cells the strip scrolled down with the wheel and cell J's
        row clicked in its label column; a stroke: J's row is still whole
        in view, and the stroke is in J's black line."""
        left = self.state["strip_left"]
        xd.focus(self.main)
        img = self.shot(None)
        X, Y, W, H = self.main_geom()
        strip_y = self.timeline_row(img)[3] + 30
        xd.move(left + 300, strip_y)
        xd.sh("xdotool", "click", "--repeat", "20", "--delay", "30", "5")
        time.sleep(1.0)
        self.park()
        img = self.shot("cells_12_strip_bottom")
        rough = self.strip_bar_runs(img, left, [STRIP_ROUGH_BAR])
        expect(rough, "the strip's rough row is not in view after the wheel")
        # The strip scrolls in whole rows under its bands: one notch up
        # (three rows) brings J's row into view.
        xd.move(left + 300, strip_y)
        xd.sh("xdotool", "click", "4")
        time.sleep(1.0)
        self.park()
        img = self.shot("cells_12_strip_up")
        bars = self.strip_bar_runs(img, left, STRIP_BARS)
        whole = [t for t, n, c in bars if c == STRIP_BARS[9 % 6] and n == self.STRIP_CELL_H - 1]
        expect(whole, "cell J's row is not whole in the strip's view: bars %r" % bars)
        j_top = whole[-1] - 1
        self.press(left + 30, j_top + self.STRIP_CELL_H // 2)
        time.sleep(0.8)
        top, colour = self.current_row(self.shot("cells_12_row_j"), left)
        expect(colour == STRIP_BARS[9 % 6] and top == j_top, "cell J did not become current")
        img = self.view_stroke("cells_12_row_j_stroke")
        top, colour = self.current_row(img, left)
        expect(colour == STRIP_BARS[9 % 6], "the row in view after the stroke is not cell J's")
        path = os.path.join(self.files, "cells12_j.anime")
        self.save_as(path, "cells_12_j_saved")
        d = self.read_project(path)
        inked = [i for i, cell in enumerate(d["cells"]) if self.layer_has_ink(d["frames"][0][cell["line"]])]
        expect(inked == [2, 9], "the strokes are in the black lines of cells %r, not C and J" % inked)

    def step_screen_s_walk(self):
        """With 12 cells, Shift+W and then S pressed down to the last cell:
        each current row is whole in the strip's view, with no stroke;
        Shift+S shows L's."""
        left = self.state["strip_left"]
        xd.focus(self.main)
        time.sleep(0.3)
        self.park()
        xd.key("shift+w")
        time.sleep(0.6)
        top, colour = self.current_row(self.shot("cells_12_s_0"), left)
        expect(colour == STRIP_BARS[0], "Shift+W did not show cell A's row")
        for i in range(1, 12):
            xd.key("s")
            time.sleep(0.6)
            top, colour = self.current_row(self.shot("cells_12_s_%d" % i), left)
            expect(colour == STRIP_BARS[i % 6], "after S the row in view is not cell %s's" % chr(65 + i))
        xd.key("shift+w")
        time.sleep(0.6)
        for i in range(1, 6):
            xd.key("s")
            time.sleep(0.4)
        time.sleep(0.4)
        top, colour = self.current_row(self.shot("cells_12_f"), left)
        expect(colour == STRIP_BARS[5], "Shift+W and S five times did not show F's row")
        xd.key("shift+s")
        time.sleep(0.6)
        top, colour = self.current_row(self.shot("cells_12_l"), left)
        expect(colour == STRIP_BARS[11 % 6], "Shift+S did not show L's row")

    def hsl_buttons(self, img):
        """The strip's "適用" and "×" buttons, where they show."""
        x, y, w, h = self.main_geom()
        bar = (x, y, x + w, y + 140)
        return (self.find_rects(img, "#224488", bar, min_w=30, min_h=16),
                self.find_rects(img, "#332222", bar, min_w=16, min_h=16))

    def step_screen_hsl(self):
        """Ctrl+U shows the hue/saturation/lightness strip on screen, the
        view still keeps half of the window; Ctrl+U again hides it."""
        xd.focus(self.main)
        time.sleep(0.3)
        apply, reset = self.hsl_buttons(self.shot("hsl_before"))
        expect(not apply and not reset, "the colour adjustment strip shows before Ctrl+U")
        xd.key("ctrl+u")
        img = xd.wait_for(lambda: (lambda i: i if all(self.hsl_buttons(i)) else None)(self.shot(None)),
                          WAIT, "the colour adjustment strip after Ctrl+U")
        time.sleep(1.0)
        img = self.shot("hsl_shown")
        apply, reset = self.hsl_buttons(img)
        expect(apply and reset, "the colour adjustment strip went away")
        x, y, w, h = self.main_geom()
        for what, (rx, ry, rw, rh) in (("適用", apply[0]), ("×", reset[0])):
            log("    the strip's %s: %dx%d at %d,%d" % (what, rw, rh, rx, ry))
            expect(rx >= max(0, x) and rx + rw <= min(SCREEN_W, x + w) and ry + rh <= SCREEN_H,
                   "the strip's %s button is off the screen" % what)
        self.expect_view_half(img, "with the strip shown")
        xd.key("ctrl+u")
        xd.wait_for(lambda: not any(self.hsl_buttons(self.shot(None))), WAIT,
                    "the colour adjustment strip to hide on Ctrl+U")
        time.sleep(1.0)
        self.expect_view_half(self.shot("hsl_hidden"), "with the strip hidden again")

    # ---- a cut GIF and unsaved changes at closing ----
    def gif_image_offsets(self, data):
        """Where each image's compressed data begins in a GIF, and where its
        trailer stands (or the file's end)."""
        pos = 13 + ((3 << ((data[10] & 7) + 1)) if data[10] & 0x80 else 0)
        starts = []

        def skip_blocks(i):
            while i < len(data) and data[i]:
                i += 1 + data[i]
            return i + 1
        while pos < len(data) and data[pos] != 0x3B:
            if data[pos] == 0x21:
                pos = skip_blocks(pos + 2)
            elif data[pos] == 0x2C:
                flags = data[pos + 9]
                pos += 10 + ((3 << ((flags & 7) + 1)) if flags & 0x80 else 0)
                starts.append(pos + 1)  # after the LZW code size
                pos = skip_blocks(pos + 1)
            else:
                raise Failure("the GIF has an unknown block at %d" % pos)
        return starts, pos

    def answer_box(self, title, keys, shot=None):
        """Waits for a message box, keeps its picture, presses `keys`."""
        w = self.dialog(title)
        time.sleep(0.3)
        if shot:
            self.shot(shot)
        for k in keys:
            xd.key(k)
            time.sleep(0.2)
        xd.wait_gone(w, WAIT)

    def step_truncated_gif(self):
        gif = self.state.get("gif") or os.path.join(self.files, "outside.gif")
        data = open(gif, "rb").read()
        starts, trailer = self.gif_image_offsets(data)
        expect(len(starts) >= 3, "the GIF has %d images, not at least 3" % len(starts))
        # Cut inside the third image's data, as `head -c` would.
        end = starts[3] if len(starts) > 3 else trailer
        cut = starts[2] + max(1, (end - starts[2]) // 2)
        path = os.path.join(self.files, "cut.gif")
        with open(path, "wb") as f:
            f.write(data[:cut])
        title = xd.window_name(self.main)
        before = self.canvas_img(self.shot("before_cut_gif"))
        # The project was just saved: nothing is asked before the file dialog.
        self.menu_entry("input", 4)
        self.type_path("GIFファイルを開く", path)
        self.answer_box("読み込みエラー", ["Return"], "cut_gif_error")
        time.sleep(0.5)
        after = self.canvas_img(self.shot("after_cut_gif"))
        expect(after.data == before.data, "the cut GIF changed the canvas in %d pixels" % after.diff(before))
        expect(xd.window_name(self.main) == title, "the cut GIF changed the title to " + xd.window_name(self.main))

    def close_request(self, wid):
        """Asks a window to close as a window manager's close button does
        (WM_DELETE_WINDOW), through Xlib itself."""
        import ctypes
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
        dpy = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        expect(dpy, "cannot open the X display to close a window")
        ev = Event()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
        x11.XCloseDisplay(dpy)

    def step_close_unsaved(self):
        saved = os.path.join(self.files, "from_ase.anime")
        saved_bytes = open(saved, "rb").read()
        self.left("pen")
        self.stroke([(30 + t * 6, 100) for t in range(11)])
        self.wait_canvas_pixel(60, 100, self.dark, "the stroke that makes a change")
        # キャンセル (Escape): the window stays, with the stroke.
        self.close_request(self.main)
        self.answer_box("未保存の変更", ["Escape"], "unsaved_question")
        time.sleep(1.0)
        expect(self.program.alive(), "the program ended after キャンセル")
        expect(self.main in xd.windows(xd.exact(MAIN_TITLE) + "|^" + MAIN_TITLE + " — .*"),
               "the main window went after キャンセル")
        img = self.shot("unsaved_cancelled")
        expect(self.dark(self.cpix(img, 60, 100)), "the stroke is gone after キャンセル")
        # 保存しない (the button after the default one): the program ends,
        # and the saved file is as it was.
        self.close_request(self.main)
        w = self.dialog("未保存の変更")
        time.sleep(0.3)
        xd.key("Tab")
        time.sleep(0.2)
        self.shot("unsaved_discard_focused")
        xd.key("space")
        xd.wait_gone(w, WAIT)
        try:
            code = self.program.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after 保存しない")
        expect(code == 0, "the program ended with status %d" % code)
        expect(open(saved, "rb").read() == saved_bytes, "保存しない wrote the project file")
        expect(not xd.windows(xd.exact("名前を付けて保存")), "保存しない asked for a file name")
        # The run ends with a program running, as every step does.
        self.program.stop()
        self.start_program()
        xd.wait_window(STARTUP_TITLE, WAIT)

    # ---- the timeline and the cell panel in step ----
    def panel_layer_rows(self, img):
        """The cell panel's rows, top first, each the centres of its three
        layer buttons (black line, colour line, fill), chosen or not."""
        x, y, w, h = self.main_geom()
        region = (x + w - 330, y + 40, x + w, y + h - 60)
        hits = [r for r in self.find_rects(img, "#383838", region, min_w=30, min_h=18)
                + self.find_rects(img, "#445566", region, min_w=30, min_h=18) if r[3] <= 30]
        rows = []
        for r in sorted(hits, key=lambda r: (r[1], r[0])):
            if rows and abs(rows[-1][0][1] - r[1]) <= 4:
                rows[-1].append(r)
            else:
                rows.append([r])
        return [[self.center(r) for r in sorted(row, key=lambda r: r[0])]
                for row in rows if len(row) == 3]

    def wait_panel_rows(self, n, what):
        return xd.wait_for(lambda: (lambda rows: rows if len(rows) == n else None)(
            self.panel_layer_rows(self.shot(None))), WAIT, what)

    def layer_pixels(self, png, points):
        """Whether each canvas point of a layer saved as PNG bytes is dark."""
        raw = subprocess.run([xd.CONVERT, "png:-", "-background", "white", "-flatten", "-depth", "8",
                              "ppm:-"], input=png, stdout=subprocess.PIPE, check=True).stdout
        img = xd.Image.from_ppm(raw)
        return [self.dark(img.pixel(px, py)) for px, py in points]

    def step_cell_merge_draw(self):
        """Three cells, Ctrl+E on the middle one: the panel shows the two
        that remain, and a stroke through the remaining lower cell's row
        lands in that cell."""
        # From the project saved earlier (two cells, four frames, one tag),
        # whatever the imports left.
        xd.focus(self.main)
        self.menu_entry("input", 1)
        self.type_path("プロジェクトを開く", os.path.join(self.files, "e2e.anime"))
        xd.wait_for(lambda: xd.window_name(self.main).endswith("— e2e.anime"), WAIT,
                    "the title to name the opened file")
        time.sleep(1.0)
        self.press(*self.timeline_button("first"))
        time.sleep(0.5)
        rows = self.wait_panel_rows(2, "the opened project's two cells in the panel")
        while len(rows) < 3:
            self.press(*self.timeline_button("cell_below"))
            rows = self.wait_panel_rows(len(rows) + 1, "the panel to show the added cell")
        rows = self.wait_panel_rows(3, "three cells in the panel")
        self.press(*rows[1][0])  # the middle cell's black line
        time.sleep(0.5)
        self.shot("merge_before")
        xd.key("ctrl+e")
        rows = self.wait_panel_rows(2, "the panel to show two cells after Ctrl+E")
        self.shot("merge_after")
        self.press(*rows[1][0])
        time.sleep(0.5)
        pts = [(30 + t * 4, 112) for t in range(11)]
        self.stroke(pts)
        self.wait_canvas_pixel(50, 112, self.dark, "the stroke after the merge")
        self.shot("merge_stroke")
        path = os.path.join(self.files, "merged.anime")
        self.save_as(path, "merge_saved")
        d = self.read_project(path)
        self.state["merged"] = d
        expect(len(d["cells"]) == 2, "the merge left %d cells, not 2" % len(d["cells"]))
        lower, upper = d["cells"][1], d["cells"][0]
        probe = [(42, 112), (50, 112), (58, 112)]
        hits = [fi for fi, frame in enumerate(d["frames"])
                if all(self.layer_pixels(frame[lower["line"]], probe))]
        expect(hits, "the stroke is not on the remaining lower cell's black line")
        strays = [(fi, k) for fi, frame in enumerate(d["frames"]) for k in ("line", "color", "shadow")
                  if any(self.layer_pixels(frame[upper[k]], probe))]
        expect(not strays, "the stroke landed in the upper cell too: %r" % strays)

    def step_tag_edge_drag(self):
        """A tag of two frames; the frame before it dragged across its left
        edge: the tag stays whole on its positions, and can still be
        exchanged with another tag by dragging it."""
        holds = list(self.state["merged"]["frame_hold"])
        walk = [i for i, t in enumerate(self.state["merged"].get("frame_tag_map") or []) if t is not None]
        expect(len(holds) >= 4 and walk == [3], "the project has not the frames this step needs")
        self.press(*self.timeline_button("first"))
        time.sleep(0.8)
        img = self.shot(None)
        origin = self.strip_origin(img)
        row_y = origin[1] + 14 + 20 + 56 + 23  # the first cell row
        # Frames 2 and 3 selected (a press, then a Shift press), tagged "edge".
        self.press(self.strip_frame_x(origin, holds, 1), row_y)
        xd.drag([(self.strip_frame_x(origin, holds, 2), row_y)], hold="shift")
        self.park()
        self.press(*self.timeline_button("tag"))
        w = self.dialog("タグ追加")
        time.sleep(0.3)
        xd.key("ctrl+a")
        xd.type_text("edge")
        xd.key("Return")
        xd.wait_gone(w, WAIT)
        self.answer_message("タグの色")
        time.sleep(0.5)
        self.shot("edge_tagged")
        # Frame 1 dragged onto frame 2, across the tag's left edge.
        x0, x1 = self.strip_frame_x(origin, holds, 0), self.strip_frame_x(origin, holds, 1)
        xd.drag([(x0 + (x1 - x0) * t // 10, row_y) for t in range(11)], step_delay=0.05)
        time.sleep(0.8)
        self.park()
        self.shot("edge_frame_dragged")
        path = os.path.join(self.files, "edge.anime")
        self.save_as(path, "edge_saved")
        d = self.read_project(path)
        names = {tid: t.get("name") for tid, t in (d.get("frame_tag_defs") or {}).items()}
        tags = [names.get(t) for t in list(d.get("frame_tag_map") or [])]
        tags += [None] * (len(d["frames"]) - len(tags))
        log("    after the frame drag: holds %s, tags %s" % (d["frame_hold"], tags))
        expect(tags[:4] == [None, "edge", "edge", "walk"],
               "the tags did not stay on their positions: %r" % tags)
        expect(list(d["frame_hold"][:2]) == holds[1::-1], "the frames were not exchanged")
        holds = list(d["frame_hold"])
        # The tag is whole: a press loops over it, a drag onto "walk" exchanges them.
        band_y = origin[1] + self.STRIP_TAG_H // 2
        self.press(self.strip_frame_x(origin, holds, 1), band_y)
        row = self.timeline_row(self.shot(None))
        xd.wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
            self.find_rects(self.shot(None), "#443300", row, min_w=20, min_h=20)),
            WAIT, "the A/B buttons to light up for the tag")
        self.tag_band_drag(origin, self.strip_frame_x(origin, holds, 1), self.strip_frame_x(origin, holds, 3))
        self.shot("edge_tag_swapped")
        path = os.path.join(self.files, "edge_swapped.anime")
        self.save_as(path, "edge_swapped_saved")
        d2 = self.read_project(path)
        tags2 = [names.get(t) for t in list(d2.get("frame_tag_map") or [])]
        log("    after the tag drag: holds %s, tags %s" % (d2["frame_hold"], tags2))
        expect(tags2[:4] == [None, "walk", "edge", "edge"], "the whole tag was not exchanged: %r" % tags2)
        expect(list(d2["frame_hold"][:4]) == [holds[0], holds[3], holds[1], holds[2]],
               "the frames did not move with their tags: %r" % (d2["frame_hold"],))

    def step_strip_bar_1600(self):
        """At 1600 x 1000 the control row needs its own scroll bar; the
        strip's scroll bar below it still shows whole."""
        x, y, w, h = self.main_geom()
        xd.sh("xdotool", "windowsize", "--sync", str(self.main), "1600", "1000")
        try:
            def whole():
                img = self.shot(None)
                X, Y, W, H = self.main_geom()
                if (W, H) != (1600, 1000):
                    return None
                bands = []
                for yy in range(Y + H - 40, Y + H):
                    seg = [img.pixel(xx, yy) for xx in range(X + 100, X + 140)]
                    if seg.count(hexcol("#ffffff")) >= 15 and seg.count(hexcol("#1e1e1e")) >= 15:
                        bands.append(yy)
                return (img, bands) if len(bands) >= 12 and bands[-1] < Y + H - 1 else None
            xd.wait_for(whole, WAIT, "the strip's scroll bar to show whole at 1600 x 1000")
            self.shot("strip_bar_1600x1000")
        finally:
            xd.sh("xdotool", "windowsize", "--sync", str(self.main), str(w), str(h))
            time.sleep(0.5)

    # ---- driver ----
    STEPS = [
        ("startup", "start-up dialog: preset 160x120, 4 fps, hold 2, pink paper; start"),
        ("draw", "pen on cells A and B, fill a closed square"),
        ("frames", "add frames, change the hold, duplicate a frame, add a tag"),
        ("tag_from_strip", "add a tag from the strip"),
        ("onion_play", "onion skin off and on, play and stop"),
        ("select_move", "select and move a piece, undo and redo"),
        ("keys", "the same work through the keyboard"),
        ("type_label", "a cell label typed at speed and Return, read back from the saved file"),
        ("type_field", "a light-table entry typed at speed, read back from the field"),
        ("hold_space_z", "Space+Z held for 3 s flips the onion skin once"),
        ("hold_f", "F held for 3 s plays the animation once"),
        ("save_reopen", "save as a project, open it in a new window, compare the canvas"),
        ("export_png", "PNG sequence export, checked with ImageMagick"),
        ("export_gif", "GIF export, checked with ImageMagick"),
        ("export_mp4", "MP4 export, checked with ffprobe"),
        ("export_webm", "WebM export from its menu entry, VP9 checked with ffprobe"),
        ("export_psd", "PSD export, checked with psd-tools and ag-psd"),
        ("export_ase", "Aseprite export, checked with ase-parser"),
        ("import", "GIF and Aseprite import: frame counts and holds"),
        ("truncated_gif", "a GIF cut inside its third image: a read error, the document as it was"),
        ("cell_merge_draw", "Ctrl+E on a cell, then a stroke through the remaining cell's row"),
        ("tag_edge_drag", "a frame dragged across a tag's edge; the tag stays whole"),
        ("strip_bar_1600", "the strip's scroll bar whole at 1600 x 1000"),
        ("window_shots", "the main window as opened and maximised, within the screen"),
        ("dialog_shots", "the export and save dialogs within the screen"),
        ("close_unsaved", "closing with a change: キャンセル keeps the window, 保存しない ends the program"),
    ]
    # The run on a second, smaller screen (a laptop's).
    SCREEN_STEPS = [
        ("screen_startup", "start-up dialog and main window within the screen, started by a click"),
        ("window_shots", "the main window as opened and maximised, within the screen"),
        ("dialog_shots", "the export and save dialogs within the screen"),
        ("screen_rows_3", "3 cells at 1280 x 720: the current cell's row in view after a stroke"),
        ("screen_cells", "12 cells: the view keeps half the window, the PNG dialog's cell list fits"),
        ("screen_row_j", "12 cells: the tenth selected in the strip, its row in view after a stroke"),
        ("screen_s_walk", "12 cells: Shift+W, then S to the last cell, each row whole in the strip"),
        ("screen_hsl", "Ctrl+U shows the colour adjustment strip on screen"),
    ]

    def run(self):
        self.prepare()
        xs = xd.Xserver(SCREEN_W, SCREEN_H, self.out)
        why = xs.start()
        if why:
            log("SKIP: no X server for the end-to-end run: " + why)
            return SKIP
        failed = False
        t0 = time.monotonic()
        try:
            self.start_program()
            for name, text in (self.SCREEN_STEPS if self.args.second_screen else self.STEPS):
                if name in PENDING and name not in self.enabled:
                    log("PENDING %-15s %s (waits for %s)" % (name, text, PENDING[name]))
                    self.results.append((name, "pending"))
                    continue
                if failed:
                    log("NOT RUN %-15s %s" % (name, text))
                    self.results.append((name, "not run"))
                    continue
                t = time.monotonic()
                try:
                    expect(self.program.alive(), "the program is no longer running")
                    getattr(self, "step_" + name)()
                    expect(self.program.alive(), "the program ended during the step")
                    log("PASS    %-15s %s (%.1fs)" % (name, text, time.monotonic() - t))
                    self.results.append((name, "pass"))
                except (Failure, DriveError, subprocess.SubprocessError, OSError, KeyError) as e:
                    failed = True
                    self.shot("FAILED_" + name)
                    log("FAIL    %-15s %s: %s" % (name, text, e))
                    for w in xd.windows("."):
                        log("        window on screen: %r %r" % (xd.window_name(w), xd.geometry(w)))
                    if not isinstance(e, Failure):
                        traceback.print_exc()
                    self.results.append((name, "fail"))
        finally:
            report = self.program.sanitizer_report() if hasattr(self, "program") else ""
            if hasattr(self, "program"):
                self.program.stop()
            xs.stop()
        if report:
            failed = True
            log("FAIL    the program reported a memory or undefined-behaviour error:\n" + report)
        log("end-to-end run: %.0fs, artefacts in %s" % (time.monotonic() - t0, self.out))
        return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--tests-dir", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--also-screen", default="",
                    help="WxH: afterwards, start again on a screen of that size (in OUT/WxH)")
    args = ap.parse_args()
    args.second_screen = False
    for tool in ("xdotool", "xclip", xd.IMPORT, xd.CONVERT):
        if not shutil.which(tool):
            log("FAIL: %s is missing (scripts/deps.sh --all installs it)" % tool)
            return 1
    rc = Run(args).run()
    if args.also_screen:
        global SCREEN_W, SCREEN_H
        SCREEN_W, SCREEN_H = (int(v) for v in args.also_screen.split("x"))
        log("---- again on a %dx%d screen ----" % (SCREEN_W, SCREEN_H))
        second = argparse.Namespace(**vars(args))
        second.out = os.path.join(args.out, args.also_screen)
        second.second_screen = True
        rc2 = Run(second).run()
        rc = rc2 if rc in (0, SKIP) and rc2 != SKIP else rc
    return rc


if __name__ == "__main__":
    sys.exit(main())
