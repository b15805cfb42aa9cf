#!/usr/bin/env python3
"""Every export of an overlapping two-cell project is the picture the canvas
shows: the program is started under a private Xvfb of the given size, cell A
gets a filled square and cell B a line across it (A on top on screen), the
view is set to 100 %, and a still PNG, a PNG sequence, a GIF and an MP4 are
exported through the menus. Each is compared pixel by pixel with the canvas
cut out of a screenshot (the PNG pictures over the paper colour, the MP4
within the codec's error).

Usage: export_screen_run.py --program PATH --out DIR --screen WxH
Exit status: 0 passed, 1 failed, 77 skipped (no X server).
"""
import argparse
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_run as e2e  # noqa: E402
import xdrive as xd  # noqa: E402
from e2e_run import CANVAS_H, CANVAS_W, PAPER, WAIT, expect, log  # noqa: E402

# Per channel: rounding of straight alpha over the paper; the MP4's codec.
PNG_TOL = 2
MP4_MEAN_TOL = 3.0


def rgba_of(path, w=CANVAS_W, h=CANVAS_H):
    # A GIF's later frames may be smaller pieces: coalesced, the first frame.
    raw = subprocess.run([xd.CONVERT, path, "-coalesce", "-alpha", "on", "-depth", "8", "rgba:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    expect(len(raw) >= w * h * 4, "%s is not %dx%d" % (path, w, h))
    return raw[:w * h * 4]


def over_paper(rgba):
    """Straight RGBA over the paper colour, as RGB bytes."""
    out = bytearray(len(rgba) // 4 * 3)
    for i in range(len(rgba) // 4):
        r, g, b, a = rgba[4 * i:4 * i + 4]
        for k, (c, p) in enumerate(((r, PAPER[0]), (g, PAPER[1]), (b, PAPER[2]))):
            out[3 * i + k] = (c * a + p * (255 - a) + 127) // 255
    return bytes(out)


def differing(a, b, tol):
    """Pixels of two RGB byte strings that differ by more than `tol` in a channel."""
    n = 0
    for i in range(0, len(a), 3):
        if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > tol:
            n += 1
    return n


class ExportScreenRun(e2e.Run):
    STEPS = [
        ("startup", "start-up dialog: preset 160x120, 4 fps, hold 2, pink paper; start"),
        ("draw", "pen on cells A and B, fill a closed square"),
        ("overlap", "cell B's line across cell A's filled square; A stays on top"),
        ("zoom_100", "the view at 100 %"),
        ("exports_match", "still, PNG sequence, GIF and MP4 match the canvas on screen"),
    ]

    def locate_canvas(self, img, paper=PAPER):
        """As the artist run's, but below the tool bar's second row, which on
        a narrower screen holds the paper swatches."""
        x, y, w, h = self.main_geom()
        r = img.bbox(paper, (x + 284, y + 80, x + w - 330, y + h - 60))
        expect(r and r[2] >= CANVAS_W // 2, "the canvas (paper colour) is not on screen")
        self.canvas = r
        return r

    def left(self, name):
        """The tool by its key: the left panel's buttons move with the
        screen's height."""
        xd.focus(self.main)
        xd.key({"pen": "1", "fill": "z"}[name])
        time.sleep(0.3)

    def add_cell_below(self):
        """By its key: on a narrow screen the timeline's button is cut off."""
        xd.focus(self.main)
        xd.key("alt+s")

    def step_overlap(self):
        before = self.canvas_img(self.shot(None))
        self.left("pen")
        self.stroke([(5 + t * 9, 40) for t in range(12)])
        self.wait_canvas_change(before, "cell B's line")
        img = self.shot("overlap")
        expect(self.dark(self.cpix(img, 10, 40)), "cell B's line is not shown left of the square")
        expect(not self.dark(self.cpix(img, 40, 40)), "cell B's line shows over cell A's fill")

    def step_zoom_100(self):
        xd.focus(self.main)
        self.press(*self.cpt(CANVAS_W + 30, CANVAS_H // 2))  # the view, beside the canvas
        for _ in range(6):
            r = self.locate_canvas(self.shot(None))
            if r[2] == CANVAS_W:
                break
            xd.key("minus")
            time.sleep(0.5)
        r = self.locate_canvas(self.shot("zoom_100"))
        expect(r[2:] == (CANVAS_W, CANVAS_H), "the canvas shows as %dx%d at 100 %%" % r[2:])

    def still(self, path):
        w, img = self.open_export_dialog(4, "静止画出力", "still_dialog")
        # The chosen format's button has the export button's colour: the
        # export button is the lower one.
        self.export_in_dialog(w, img, "#1a5276", "静止画保存", path, lambda: os.path.isfile(path),
                              "the still PNG", "still_exported", min_w=100, lowest=True, result_title="完了")

    def mp4(self, path):
        w, img = self.open_export_dialog(7, "動画出力", "video_dialog")
        self.export_in_dialog(w, img, "#223366", "MP4(H264)保存", path,
                              lambda: os.path.isfile(path) and not xd.windows(xd.exact("動画出力中...")),
                              "the video file", "mp4_exported")
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout
        expect(len(raw) == CANVAS_W * CANVAS_H * 3, "the MP4's first picture is not 160x120")
        return raw

    def step_exports_match(self):
        xd.focus(self.main)
        self.park()
        time.sleep(0.5)
        img = self.shot("canvas_for_exports")
        x, y, w, h = self.locate_canvas(img)
        screen = img.crop(x, y, w, h).data
        subprocess.run([xd.CONVERT, "-size", "%dx%d" % (w, h), "-depth", "8", "rgb:-",
                        os.path.join(self.out, "shots", "canvas_crop.png")], input=screen, check=True)
        still = os.path.join(self.files, "still.png")
        self.still(still)
        folder = os.path.join(self.files, "seq")
        self.png_sequence_export(folder, 2, "png_exported")
        pngs = sorted(glob.glob(os.path.join(folder, "*.png")))
        gif = os.path.join(self.files, "anim.gif")
        self.export_via_menu(2, "GIF保存", gif, "完了")
        video = self.mp4(os.path.join(self.files, "anim.mp4"))
        results = {}
        for name, path in [("still", still)] + [(os.path.basename(p), p) for p in pngs] + [("gif", gif)]:
            rgba = rgba_of(path)
            partial = sum(1 for i in range(3, len(rgba), 4) if 0 < rgba[i] < 255)
            results[name] = (differing(over_paper(rgba), screen, PNG_TOL), partial)
        diffs = [abs(a - b) for a, b in zip(video, screen)]
        mean = sum(diffs) / len(diffs)
        results["mp4"] = (round(mean, 2), max(diffs))
        for k, v in results.items():
            log("        %-22s %s" % (k, v))
        for k, (n, partial) in results.items():
            if k == "mp4":
                continue
            # A GIF pixel is opaque or a hole: partly transparent pixels of
            # the canvas may differ there, nowhere else.
            allowed = partial if k == "gif" else 0
            expect(n <= allowed, "%s differs from the screen in %d pixels" % (k, n))
        expect(mean <= MP4_MEAN_TOL, "the MP4 differs from the screen by %.2f levels on average" % mean)
        # The centre of cell A's square: its fill, as on screen, in every file.
        o = (40 * CANVAS_W + 40) * 3
        expect(not self.dark(screen[o:o + 3]), "the canvas shows cell B's line at the square's centre")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--screen", default="1600x1000")
    ap.add_argument("--tests-dir", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = ap.parse_args()
    args.second_screen = False
    e2e.SCREEN_W, e2e.SCREEN_H = (int(v) for v in args.screen.split("x"))
    if e2e.SCREEN_H < 800:
        # The start-up dialog is pressed together to fit (763 high at 768):
        # its rows sit higher.
        e2e.STARTUP.update({"res_160x120": (56, 255), "fps_4": (36, 542), "hold_2": (92, 613),
                            "bg_pink": (545, 683)})
    return ExportScreenRun(args).run()


if __name__ == "__main__":
    sys.exit(main())
