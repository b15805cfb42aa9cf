#!/usr/bin/env python3
"""Thumbnails right after an open, in the real program window.

Opens a 1920 x 1080 project of 24 frames, waits until its thumbnails are
in, then opens a 4096 x 4096 project of 60 frames over it (both written by
make_hold_project) and takes a screenshot every 0.25 s for a few seconds.
Each screenshot is looked at in the strip's frame and cell boxes and the
cell panel's row thumbnails: a picture of the first project (60 x 33 in a
strip box, 44 x 24 in the panel) reaches columns a square picture of the
second (50 x 50, 42 x 42, 38 x 38) never covers. A checking script for a
quiet machine, not a test.

  bench/timeline/open_over_window.py [--program build/release/src/framekiln]

Standard library only, plus Xvfb, xdotool, ffmpeg and ImageMagick.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import hold_step_window as hs  # noqa: E402
xd = hs.xd

# The strip (timeline/timeline_widget.h) and the cell panel's rows.
LABEL_W, FRAME_W, TAG_H, HEADER_H, THUMB_H, CELL_H = 60, 64, 14, 20, 56, 46
STRIP_BOXES = ("#282828", "#252525", "#2a3a4a", "#222222", "#242424", "#333333")
LABEL_BORDERS = ("#5599ee", "#555555")  # the active row's 3 px border, the others' 2 px


def rgb(h):
    return tuple(int(h[i:i + 2], 16) for i in (1, 3, 5))


def near(p, q, tol=3):
    return all(abs(a - b) <= tol for a, b in zip(p, q))


class Shot:
    def __init__(self, path):
        raw = subprocess.run(["convert", path, "ppm:-"], check=True, stdout=subprocess.PIPE).stdout
        self.img = xd.Image.from_ppm(raw)

    def px(self, x, y):
        i = (y * self.img.w + x) * 3
        return tuple(self.img.data[i:i + 3])


def current_header(shot):
    """Top-left of the current frame's number box (its blue over #2a2a2a), the strip's anchor."""
    want = (60, 88, 126)  # rgba(80, 140, 220, 120) over #2a2a2a
    img = shot.img
    for y in range(img.h - 1, img.h // 3, -1):
        for x in range(0, img.w - FRAME_W):
            if near(shot.px(x, y), want, 2) and near(shot.px(x + FRAME_W - 2, y), want, 2) \
                    and near(shot.px(x, y - HEADER_H + 1), want, 2) and not near(shot.px(x, y + 1), want, 2):
                return x, y - HEADER_H + 1
    return None


def wide_in_strip(shot, anchor, frames, rows):
    """Boxes of the strip that show something where only a wide picture reaches."""
    x0, y0 = anchor  # frame 0's column; the current frame is the first after an open
    boxes = [rgb(c) for c in STRIP_BOXES]
    found = []
    film_y = y0 + HEADER_H
    for fi in range(frames):
        x = x0 + fi * FRAME_W
        if x + FRAME_W >= shot.img.w:
            break
        # Frame boxes: a square picture spans x+7 .. x+56; a wide one x+2 .. x+61.
        for cx in (x + 3, x + 4, x + 59, x + 60):
            p = shot.px(cx, film_y + THUMB_H // 2)
            if not any(near(p, b) for b in boxes) and not near(p, (100, 180, 255), 40):
                found.append(("frame", fi))
                break
        # Cell boxes: square x+11 .. x+52, wide x+2 .. x+61 (33 rows in the middle).
        for r in range(rows):
            y = film_y + THUMB_H + r * CELL_H
            if y + CELL_H >= shot.img.h:
                break
            cols = [x + 4, x + 6, x + 8, x + 56, x + 58]
            ys = [y + CELL_H // 2 - 8, y + CELL_H // 2, y + CELL_H // 2 + 8]
            if any(not near(shot.px(cx, cy), shot.px(x + 33, y + 2), 6) and
                   not any(near(shot.px(cx, cy), b, 6) for b in boxes)
                   for cx in cols for cy in ys):
                found.append(("cell", fi, r))
    return found


def panel_labels(shot):
    """Top-left corners of the cell panel's 50 x 50 thumbnail labels (found
    by the middles of their borders: the corners are rounded)."""
    out = []
    img = shot.img
    for y in range(1, img.h - 50):
        for x in range(img.w // 2, img.w - 50):
            p = shot.px(x, y + 25)
            for border in LABEL_BORDERS:
                b = rgb(border)
                if near(p, b, 2) and not near(shot.px(x - 1, y + 25), b, 2) and near(shot.px(x + 25, y), b, 2) \
                        and not near(shot.px(x + 25, y - 1), b, 2) and near(shot.px(x + 49, y + 25), b, 2) \
                        and near(shot.px(x + 25, y + 49), b, 2):
                    out.append((x, y))
    return out


def wide_in_panel(shot, labels):
    """Labels showing something in the columns only a wide picture (44 x 24) reaches."""
    found = []
    for k, (x, y) in enumerate(labels):
        inside = shot.px(x + 25, y + 4)  # the label's own background above any picture
        for cx in (x + 4, x + 45):
            p = shot.px(cx, y + 25)
            if not near(p, inside, 6) and not near(p, rgb("#5599ee"), 6) and not near(p, rgb("#555555"), 6):
                found.append(("panel", k))
                break
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "release", "src", "framekiln"))
    ap.add_argument("--maker", default=os.path.join(ROOT, "build", "bench", "bench", "make_hold_project"))
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "fk_hold"))
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "open_over_window"))
    ap.add_argument("--screen", default="1600x1000")
    ap.add_argument("--seconds", type=float, default=4.0)
    ap.add_argument("--wait", type=float, default=120.0)
    args = ap.parse_args()
    args.program, args.maker = os.path.abspath(args.program), os.path.abspath(args.maker)
    screen = tuple(int(v) for v in args.screen.split("x"))
    wide = os.path.join(args.dir, "wide24.anime")
    square = os.path.join(args.dir, "hold60.anime")
    os.makedirs(args.dir, exist_ok=True)
    for path, frames, size in ((wide, 24, "1920x1080"), (square, 60, "4096")):
        if not os.path.isfile(path):
            subprocess.run([args.maker, path, str(frames), size], check=True)
    os.makedirs(args.out, exist_ok=True)
    xs = xd.Xserver(screen[0], screen[1], args.out)
    why = xs.start()
    if why:
        sys.exit("no X server: " + why)
    seen = []
    try:
        args.project = wide
        prog, main_w = hs.open_window(args, args.out, "open_over", *screen)
        try:
            hs.open_project(args, main_w)
            time.sleep(6.0)  # the first project's thumbnails are all in
            first = os.path.join(args.out, "before.png")
            xd.sh("import", "-window", "root", first)
            args.project = square
            t0 = hs.open_project(args, main_w)
            k = 0
            while time.time() - t0 < args.seconds:
                due = t0 + 0.25 * k
                if time.time() < due:
                    time.sleep(due - time.time())
                shot = os.path.join(args.out, "after_%.2fs.png" % (0.25 * k))
                xd.sh("import", "-window", "root", shot)
                seen.append(shot)
                k += 1
        finally:
            prog.stop()
    finally:
        xs.stop()
    ref = Shot(first)
    anchor = current_header(ref)
    labels = panel_labels(ref)
    print("before the open: strip anchor %s, %d panel labels" % (anchor, len(labels)))
    if anchor:
        print("  wide pictures found in the first project's strip (the check sees them): %d"
              % len(wide_in_strip(ref, anchor, 24, 3)))
    print("  wide pictures found in the first project's panel: %d" % len(wide_in_panel(ref, labels)))
    def strip_rows(shot):
        w = shot.img.w * 3
        top = (anchor[1] if anchor else 0) * w
        return shot.img.data[top:top + (HEADER_H + THUMB_H + 3 * CELL_H) * w]

    bad = counted = 0
    for path in seen:
        s = Shot(path)
        name = os.path.basename(path)
        if strip_rows(s) == strip_rows(ref):
            # The title names the new file before the window has painted
            # again: the screen still shows what it showed before the open.
            print("%s: not repainted since before the open (left out)" % name)
            continue
        counted += 1
        # Both projects have three cells: the strip and the panel stay where they were.
        found = (wide_in_strip(s, anchor, 60, 3) if anchor else []) + wide_in_panel(s, labels)
        bad += bool(found)
        print("%s: %s" % (name, "no wide picture" if not found else "WIDE in %s" % found[:6]))
    print("%d of %d screenshots show a wide picture; screenshots in %s" % (bad, counted, args.out))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
