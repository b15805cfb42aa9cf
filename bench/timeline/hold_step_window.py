#!/usr/bin/env python3
"""Held stepping in the real program window, timed from the screen.

Opens a project of 60 distinct 4096 x 4096 frames with 3 cells (written by
the make_hold_project tool built with the benchmarks) in the Release
program under a private Xvfb whose key repeat is an artist's (500 ms delay,
then 30 a second), and captures the screen with ffmpeg (x11grab, 20 a
second by default, wall-clock timestamps). Every run starts the program
afresh, so no thumbnail of the project is made before it is measured:

  answer  press D as soon as the title names the file; how long until the
          window shows frame 2 (and frame 1 before it)
  hold    once the open has settled on frame 1: hold D for 5 s; when the
          last frame shows, how many screen updates came on the way, the
          longest gap between them, and where the window ended up

The frame a capture shows is read from the magenta square each frame
carries on cell A's black line (a colour no control of the window uses) (it moves 10 canvas pixels right per frame;
the view opens at 100 %, centred). A measuring script for a quiet machine,
not a test: the load average is printed with the figures.

  bench/timeline/hold_step_window.py [--runs 3] [--screen 1600x1000]

Standard library only, plus Xvfb, xdotool, ffmpeg and ImageMagick.
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xdrive as xd  # noqa: E402

MAIN_TITLE = "ぬるこま - FrameKiln"
STARTUP_TITLE = MAIN_TITLE + " — 新規プロジェクト"
OPEN_TITLE = "プロジェクトを開く"
START_BLUE = xd.hexcol("#0078d7")  # "▶ 開始": the widest blue button at the dialog's foot
FRAMES = 60
MARK = bytes((250, 0, 230))         # the frame's square, a magenta no control shows
MARK_SIZE, MARK_STEP = 24, 10      # canvas pixels (bench/timeline/distinct_frames.h)
REPEAT_DELAY, REPEAT_INTERVAL = 0.5, 0.033


def log(*a):
    print(*a, flush=True)


def find_mark(data, w):
    """(x, y, size) of the frame's square on a packed RGB screen, or None:
    rows of the square's colour sharing their left edge, about as many as
    they are long."""
    row_bytes = w * 3
    probe = MARK * 6
    rows = {}
    i = data.find(probe)
    while i >= 0:
        if i % 3:
            i = data.find(probe, i + 1)
            continue
        y, x = divmod(i, row_bytes)
        x //= 3
        end = (y + 1) * row_bytes
        j = i
        while j < end and data[j:j + 3] == MARK:
            j += 3
        rows.setdefault(x, []).append((y, (j - i) // 3))
        i = data.find(probe, j)
    squares = []
    for x, hits in rows.items():
        side = statistics.median(n for _, n in hits)
        if len(hits) >= 6 and abs(len(hits) - side) <= 2:
            squares.append((len(hits), x, hits[0][0], side))
    if not squares:
        return None
    _, x, y, side = max(squares)
    return x, y, side


class Capture:
    """The screen through ffmpeg's x11grab: per captured picture its
    timestamp (wall clock, seconds), a checksum, the magenta square, and
    when `keep_dir` is set, the picture itself for each change."""

    def __init__(self, display, w, h, fps):
        self.w, self.h = w, h
        self.size = w * h * 3
        self.frames = []       # [n, t_arrived, crc, mark]
        self.pts = {}          # n -> seconds
        self.tb = 1e-6
        self.last_change = time.time()
        self.keep_dir = None
        self.kept = {}         # n -> path of the raw picture
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-nostats", "-loglevel", "info", "-f", "x11grab", "-draw_mouse", "0",
             "-framerate", str(fps), "-video_size", "%dx%d" % (w, h), "-i", display + "+0,0", "-copyts",
             "-vf", "showinfo", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        self.t_out = threading.Thread(target=self._read_frames, daemon=True)
        self.t_err = threading.Thread(target=self._read_info, daemon=True)
        self.t_out.start()
        self.t_err.start()

    def _read_frames(self):
        out = self.proc.stdout
        n = 0
        prev = None
        while True:
            buf = bytearray()
            while len(buf) < self.size:
                chunk = out.read(self.size - len(buf))
                if not chunk:
                    return
                buf += chunk
            data = bytes(buf)
            now = time.time()
            crc = zlib.crc32(data)
            mark = find_mark(data, self.w)
            with self.lock:
                if crc != prev:
                    self.last_change = now
                    if self.keep_dir:
                        path = os.path.join(self.keep_dir, "cap_%04d.rgb" % n)
                        with open(path, "wb") as f:
                            f.write(data)
                        self.kept[n] = path
                self.frames.append([n, now, crc, mark])
            prev = crc
            n += 1

    def _read_info(self):
        pat = re.compile(rb"n:\s*(\d+)\s+pts:\s*(-?\d+)")
        tb = re.compile(rb"config in time_base: (\d+)/(\d+)")
        for line in self.proc.stderr:
            m = pat.search(line)
            if m:
                with self.lock:
                    self.pts[int(m.group(1))] = int(m.group(2)) * self.tb
                continue
            m = tb.search(line)
            if m and int(m.group(2)):
                self.tb = int(m.group(1)) / int(m.group(2))

    def wait_frames(self, timeout=20):
        xd.wait_for(lambda: len(self.frames) > 0, timeout, "the screen capture to start")

    def settled(self, quiet, since, timeout, what):
        """Waits until the screen has not changed for `quiet` seconds after `since`."""
        def ok():
            now = time.time()
            with self.lock:
                last = max(self.last_change, since)
            return now - last >= quiet
        xd.wait_for(ok, timeout, what, interval=0.05)

    def lag(self, since):
        """Longest wait of a picture captured after `since` before it was read here."""
        with self.lock:
            waits = [arrived - self.pts[n] for n, arrived, _, _ in self.frames
                     if n in self.pts and self.pts[n] >= since]
        return max(waits) if waits else None

    def timeline(self):
        """[(t, crc, mark, n)] of every picture captured so far, by capture time."""
        with self.lock:
            out = []
            for n, arrived, crc, mark in self.frames:
                out.append((self.pts.get(n, arrived), crc, mark, n))
            return out

    def latest_mark(self):
        with self.lock:
            return self.frames[-1][3] if self.frames else None

    def stop(self):
        xd.end_process(self.proc, signal.SIGINT)  # ffmpeg ends its output on SIGINT
        self.t_out.join(5)

    def save_png(self, n, path):
        raw = self.kept.get(n)
        if raw:
            subprocess.run(["convert", "-size", "%dx%d" % (self.w, self.h), "-depth", "8", "rgb:" + raw, path],
                           check=False)


class Program:
    def __init__(self, path, workdir, name):
        home = os.path.join(workdir, "home")
        run_dir = os.path.join(workdir, "runtime")
        for d in (home, run_dir):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"), "XDG_RUNTIME_DIR": run_dir,
                    "QT_QPA_PLATFORM": "xcb", "QT_ACCESSIBILITY": "0", "NO_AT_BRIDGE": "1",
                    "LANG": "C.UTF-8"})
        env.pop("QT_QPA_PLATFORMTHEME", None)
        env.pop("SESSION_MANAGER", None)
        self.logf = open(os.path.join(workdir, name + ".log"), "ab")
        self.proc = subprocess.Popen([path], env=env, stdout=self.logf, stderr=subprocess.STDOUT, cwd=home)

    def stop(self):
        xd.end_process(self.proc, grace=20)
        self.logf.close()


def start_button(d):
    X, Y, W, H = xd.geometry(d)
    img = xd.Screen(tempfile.gettempdir()).grab().crop(X, Y, W, H)
    hits = img.rects(START_BLUE, min_w=300, min_h=30)
    if not hits:
        raise xd.DriveError("the start button is not on screen")
    r = max(hits, key=lambda r: r[1])
    return X + r[0] + r[2] // 2, Y + r[1] + r[3] // 2


def open_window(args, workdir, name, screen_w, screen_h):
    """Starts the program, passes the start-up dialog and sizes the main
    window to the screen; returns (program, main window id)."""
    prog = Program(args.program, workdir, name)
    d = xd.wait_window(STARTUP_TITLE, args.wait)
    time.sleep(0.5)
    d = xd.wait_window(STARTUP_TITLE, args.wait)  # Qt may replace the first X window
    xd.focus(d)
    xd.click(*start_button(d))

    def main_window():
        for w in xd.windows("^" + re.escape(MAIN_TITLE) + "( — .*)?$"):
            if xd.window_name(w) != STARTUP_TITLE:
                return w
        return None
    main = xd.wait_for(main_window, args.wait, "the main window")
    time.sleep(0.5)
    main = xd.wait_for(main_window, args.wait, "the main window")
    xd.sh("xdotool", "windowmove", "--sync", str(main), "0", "0")
    xd.sh("xdotool", "windowsize", "--sync", str(main), str(screen_w), str(screen_h))
    xd.focus(main)
    # The pointer rests at the screen's foot, off the view and every button.
    xd.move(screen_w // 2, screen_h - 2)
    time.sleep(1.5)
    return prog, main


def open_project(args, main):
    """Ctrl+O, the path typed into the file dialog, Return; returns the
    wall-clock time the title came to name the file."""
    xd.focus(main)
    xd.key("ctrl+o")
    dlg = xd.wait_window(OPEN_TITLE, args.wait)
    xd.focus(dlg)
    time.sleep(0.5)
    xd.key("ctrl+a")
    xd.type_text(args.project)
    time.sleep(0.3)
    xd.key("Return")
    suffix = os.path.basename(args.project)
    end = time.monotonic() + args.wait * 5
    focused = False
    while True:
        if xd.window_name(main).endswith(suffix):
            return time.time()
        if not focused and not xd.windows("^" + re.escape(OPEN_TITLE) + "$"):
            # The dialog is gone and the file is being read: keys go to the window.
            xd.focus(main)
            focused = True
        if time.monotonic() > end:
            raise xd.DriveError("the title never named " + suffix)
        time.sleep(0.005)


def frame_of(mark, ref_mark, ref_frame):
    """The frame a capture's square stands for, from a square of known frame."""
    if not mark or not ref_mark:
        return None
    step = MARK_STEP * ref_mark[2] / MARK_SIZE
    return ref_frame + round((mark[0] - ref_mark[0]) / step)


def run_answer(args, workdir, screen, k):
    prog, main = open_window(args, workdir, "answer%d" % k, *screen)
    cap = Capture(os.environ["DISPLAY"], *screen, args.fps)
    shots = os.path.join(workdir, "answer%d" % k)
    os.makedirs(shots, exist_ok=True)
    try:
        cap.wait_frames()
        cap.keep_dir = shots
        t_title = open_project(args, main)
        xd.sh("xdotool", "key", "d")
        t_key = time.time()
        cap.settled(2.0, t_key, args.wait, "the window to settle after D")
        frames = cap.timeline()
        final = frames[-1][2]
        if not final:
            raise xd.DriveError("no frame square on the screen after the open")
        after = [f for f in frames if f[0] >= t_title]
        shown1 = next((f[0] for f in after if f[2] and frame_of(f[2], final, 2) == 1), None)
        shown2 = next((f[0] for f in after if f[2] and frame_of(f[2], final, 2) == 2), None)
        changes = [b[0] for a, b in zip(frames, frames[1:]) if b[0] >= t_title and a[1] != b[1]]
        cap.keep_dir = None
        for t, _, m, n in frames:
            if n in cap.kept and t >= t_title:
                cap.save_png(n, os.path.join(shots, "%.2fs_after_title_frame%s.png" % (t - t_title, frame_of(m, final, 2))))
        for path in cap.kept.values():
            os.remove(path)
        return {
            "key_after_title": t_key - t_title,
            "first_change": (changes[0] - t_title) if changes else None,
            "frame1_shown": (shown1 - t_title) if shown1 else None,
            "frame2_shown": (shown2 - t_title) if shown2 else None,
            "answered_after_key": (shown2 - t_key) if shown2 else None,
        }
    finally:
        cap.keep_dir = None
        cap.stop()
        prog.stop()


def run_hold(args, workdir, screen, k):
    prog, main = open_window(args, workdir, "hold%d" % k, *screen)
    cap = Capture(os.environ["DISPLAY"], *screen, args.fps)
    shots = os.path.join(workdir, "hold%d" % k)
    os.makedirs(shots, exist_ok=True)
    try:
        cap.wait_frames()
        t_title = open_project(args, main)
        cap.settled(1.5, t_title, args.wait, "the opened project to settle")
        first = cap.latest_mark()
        if not first:
            raise xd.DriveError("no frame square on the screen after the open")
        xd.focus(main)
        cap.keep_dir = shots
        time.sleep(0.3)
        t_down = time.time()
        xd.sh("xdotool", "keydown", "d")
        time.sleep(args.hold)
        xd.sh("xdotool", "keyup", "d")
        t_up = time.time()
        cap.settled(2.0, t_up, args.wait, "the window to settle after the hold")
        cap.keep_dir = None
        frames = [f for f in cap.timeline() if f[0] >= t_down]
        final = frame_of(frames[-1][2], first, 1)
        updates = [b for a, b in zip(frames, frames[1:]) if a[1] != b[1]]
        shown = [(t, frame_of(m, first, 1), n) for t, _, m, n in updates]
        at_last = next((s for s in shown if s[1] == FRAMES), None)
        stepping = [s for s in shown if at_last is None or s[0] <= at_last[0]]
        gaps = [b[0] - a[0] for a, b in zip([(t_down, 1, -1)] + stepping, stepping)]
        for i, (t, fi, n) in enumerate(stepping):
            cap.save_png(n, os.path.join(shots, "%02d_%.2fs_frame%s.png" % (i, t - t_down, fi)))
        for path in cap.kept.values():
            os.remove(path)
        return {
            "last_frame_at": (at_last[0] - t_down) if at_last else None,
            "last_change_at": (shown[-1][0] - t_down) if shown else None,
            "updates": len(stepping),
            "frames_shown": len({s[1] for s in stepping}),
            "longest_gap": max(gaps) if gaps else None,
            "final_frame": final,
            "sequence": [fi for _, fi, _ in stepping],
            "capture_lag": cap.lag(t_down),
        }
    finally:
        cap.keep_dir = None
        cap.stop()
        prog.stop()


def fmt(v, unit="s"):
    if v is None:
        return "—"
    if isinstance(v, float):
        return "%.2f %s" % (v, unit) if unit else "%.2f" % v
    return str(v)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "release", "src", "framekiln"))
    ap.add_argument("--maker", default=os.path.join(ROOT, "build", "bench", "bench", "make_hold_project"))
    ap.add_argument("--project", default=os.path.join(tempfile.gettempdir(), "fk_hold", "hold60.anime"))
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "hold_step_window"))
    ap.add_argument("--screen", default="1600x1000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--hold", type=float, default=5.0)
    ap.add_argument("--fps", type=int, default=20)
    ap.add_argument("--wait", type=float, default=120.0, help="longest wait for a window or an open, seconds")
    ap.add_argument("--only", choices=["answer", "hold"], help="run one of the two measurements")
    args = ap.parse_args()
    args.project = os.path.abspath(args.project)
    screen = tuple(int(v) for v in args.screen.split("x"))
    for tool in ("Xvfb", "xdotool", "ffmpeg", "convert", "import"):
        if not shutil.which(tool):
            sys.exit("%s is not installed" % tool)
    if not os.path.isfile(args.program):
        sys.exit("no program at %s (build it: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "
                 "-DFK_TESTS=OFF && cmake --build build/release --target framekiln)" % args.program)
    if not os.path.isfile(args.project):
        if not os.path.isfile(args.maker):
            sys.exit("no project at %s and no make_hold_project at %s (build it in build/bench with "
                     "-DFK_BENCH=ON: cmake --build build/bench --target make_hold_project)"
                     % (args.project, args.maker))
        os.makedirs(os.path.dirname(args.project), exist_ok=True)
        log("writing %s ..." % args.project)
        subprocess.run([args.maker, args.project, str(FRAMES), "4096"], check=True)
    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    xs = xd.Xserver(screen[0], screen[1], args.out,
                    ["-ardelay", str(int(REPEAT_DELAY * 1000)), "-arinterval", str(int(REPEAT_INTERVAL * 1000))])
    why = xs.start()
    if why:
        sys.exit("no X server: " + why)
    answers, holds = [], []
    try:
        for k in range(args.runs):
            if args.only != "hold":
                answers.append(run_answer(args, args.out, screen, k))
                log("answer run %d: %s" % (k + 1, answers[-1]))
            if args.only != "answer":
                holds.append(run_hold(args, args.out, screen, k))
                log("hold run %d: %s" % (k + 1, {k2: v for k2, v in holds[-1].items() if k2 != "sequence"}))
                log("  frames shown: %s" % holds[-1]["sequence"])
    finally:
        xs.stop()
    load = open("/proc/loadavg").read().split()[:3]
    log("")
    log("screen %s, key repeat %d ms then every %d ms, capture %d a second, load average %s"
        % (args.screen, REPEAT_DELAY * 1000, REPEAT_INTERVAL * 1000, args.fps, " ".join(load)))
    if answers:
        log("")
        log("%-4s %14s %14s %14s %14s" % ("run", "first change", "frame 1 shown", "frame 2 shown", "D answered"))
        log("%-4s %14s %14s %14s %14s" % ("", "after title", "after title", "after title", "after key"))
        for i, a in enumerate(answers):
            log("%-4d %14s %14s %14s %14s" % (i + 1, fmt(a["first_change"]), fmt(a["frame1_shown"]),
                                              fmt(a["frame2_shown"]), fmt(a["answered_after_key"])))
    if holds:
        log("")
        log("%-4s %14s %14s %9s %8s %13s %7s" % ("run", "frame 60 at", "last change at", "updates", "frames",
                                               "longest gap", "ended"))
        for i, h in enumerate(holds):
            log("%-4d %14s %14s %9s %8s %13s %7s" % (
                i + 1, fmt(h["last_frame_at"]), fmt(h["last_change_at"]), h["updates"], h["frames_shown"],
                fmt(h["longest_gap"]), h["final_frame"]))
        log("(times after keydown; the key repeat alone reaches frame %d after about %.2f s; updates and "
            "frames counted up to the first capture of frame %d)"
            % (FRAMES, REPEAT_DELAY + (FRAMES - 3) * REPEAT_INTERVAL, FRAMES))
    log("screenshots of each update and the program's output: %s" % args.out)


if __name__ == "__main__":
    main()
