"""Drives a program under an X server with real input events (xdotool) and
reads the screen back (ImageMagick's import). Standard library only."""
import os
import re
import shutil
import signal
import subprocess
import time

CONVERT = "/usr/bin/convert"
IMPORT = "/usr/bin/import"


class DriveError(Exception):
    pass


def sh(*args, check=True, timeout=60):
    r = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout)
    if check and r.returncode != 0:
        raise DriveError("%s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r.stdout.decode(errors="replace")


def hexcol(text):
    text = text.lstrip("#")
    if len(text) == 3:
        text = "".join(c * 2 for c in text)
    return bytes.fromhex(text)


class Image:
    """An RGB screenshot: width, height and packed rows."""

    def __init__(self, w, h, data):
        self.w, self.h, self.data = w, h, data

    @staticmethod
    def from_ppm(raw):
        # P6 header: magic, width, height, maxval, each separated by white space.
        parts = []
        i = 0
        while len(parts) < 4:
            while raw[i:i + 1].isspace():
                i += 1
            if raw[i:i + 1] == b"#":
                while raw[i:i + 1] != b"\n":
                    i += 1
                continue
            j = i
            while not raw[j:j + 1].isspace():
                j += 1
            parts.append(raw[i:j])
            i = j
        i += 1
        if parts[0] != b"P6" or parts[3] != b"255":
            raise DriveError("unexpected screenshot format")
        w, h = int(parts[1]), int(parts[2])
        return Image(w, h, raw[i:i + w * h * 3])

    @staticmethod
    def load(path):
        raw = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], stdout=subprocess.PIPE,
                             check=True).stdout
        return Image.from_ppm(raw)

    def pixel(self, x, y):
        o = (y * self.w + x) * 3
        return self.data[o:o + 3]

    def crop(self, x, y, w, h):
        rows = [self.data[((y + r) * self.w + x) * 3:((y + r) * self.w + x + w) * 3]
                for r in range(h)]
        return Image(w, h, b"".join(rows))

    def count(self, color, region=None):
        x0, y0, x1, y1 = region or (0, 0, self.w, self.h)
        n = 0
        for y in range(y0, y1):
            row = self.data[(y * self.w + x0) * 3:(y * self.w + x1) * 3]
            n += sum(1 for i in range(0, len(row), 3) if row[i:i + 3] == color)
        return n

    def runs(self, color, y, x0=0, x1=None):
        """Runs [start, end) of pixels of exactly `color` on row y."""
        x1 = self.w if x1 is None else x1
        row = self.data[(y * self.w) * 3:(y * self.w + self.w) * 3]
        out = []
        x = x0
        while x < x1:
            if row[x * 3:x * 3 + 3] == color:
                s = x
                while x < x1 and row[x * 3:x * 3 + 3] == color:
                    x += 1
                out.append((s, x))
            else:
                x += 1
        return out

    def rects(self, color, region=None, min_w=4, min_h=4, gap=2):
        """Bounding boxes (x, y, w, h) of areas of exactly `color` at least
        min_w by min_h, built from horizontal runs that overlap a run of the
        box within `gap` rows above (text on a button splits its runs)."""
        x0, y0, x1, y1 = region or (0, 0, self.w, self.h)
        boxes = []  # [x0, y0, x1, y1, last_row]
        for y in range(y0, y1):
            for s, e in self.runs(color, y, x0, x1):
                if e - s < 2:
                    continue
                hit = None
                for b in boxes:
                    if b[4] >= y - gap and s < b[2] and e > b[0]:
                        hit = b
                        break
                if hit:
                    hit[0], hit[2] = min(hit[0], s), max(hit[2], e)
                    hit[4] = y
                else:
                    boxes.append([s, y, e, y, y])
        out = [(b[0], b[1], b[2] - b[0], b[4] - b[1] + 1) for b in boxes]
        return sorted([r for r in out if r[2] >= min_w and r[3] >= min_h],
                      key=lambda r: (r[1] // 8, r[0]))

    def bbox(self, color, region=None):
        """Bounding box (x, y, w, h) of every pixel of exactly `color` inside
        region, or None."""
        x0, y0, x1, y1 = region or (0, 0, self.w, self.h)
        top = bottom = None
        left, right = x1, x0 - 1
        for y in range(y0, y1):
            base = y * self.w * 3
            row = self.data[base + x0 * 3:base + x1 * 3]
            i = row.find(color)
            while i >= 0 and i % 3:
                i = row.find(color, i + 1)
            if i < 0:
                continue
            j = row.rfind(color)
            while j >= 0 and j % 3:
                j = row.rfind(color, 0, j + 2)
            top = y if top is None else top
            bottom = y
            left, right = min(left, x0 + i // 3), max(right, x0 + j // 3)
        if top is None:
            return None
        return (left, top, right - left + 1, bottom - top + 1)

    def diff(self, other, region=None):
        """Number of pixels that differ inside region."""
        x0, y0, x1, y1 = region or (0, 0, self.w, self.h)
        n = 0
        for y in range(y0, y1):
            a = self.data[(y * self.w + x0) * 3:(y * self.w + x1) * 3]
            b = other.data[(y * other.w + x0) * 3:(y * other.w + x1) * 3]
            if a != b:
                n += sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
        return n


class Screen:
    """Screenshots of the whole X screen, numbered and kept in `out_dir`."""

    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.n = 0
        os.makedirs(out_dir, exist_ok=True)

    def grab(self, name=None):
        raw = subprocess.run([IMPORT, "-window", "root", "-depth", "8", "ppm:-"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout
        img = Image.from_ppm(raw)
        if name:
            os.makedirs(self.out_dir, exist_ok=True)
            self.n += 1
            path = os.path.join(self.out_dir, "%02d_%s.png" % (self.n, name))
            subprocess.run([CONVERT, "ppm:-", path], input=raw, check=True)
            img.path = path
        return img


def windows(title_regex):
    out = sh("xdotool", "search", "--onlyvisible", "--name", title_regex, check=False)
    return [int(w) for w in out.split()]


def window_name(wid):
    return sh("xdotool", "getwindowname", str(wid), check=False).strip()


def geometry(wid):
    out = sh("xdotool", "getwindowgeometry", "--shell", str(wid))
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def wait_for(pred, timeout, what, interval=0.25):
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > end:
            raise DriveError("timed out after %ds waiting for %s" % (timeout, what))
        time.sleep(interval)


def exact(title):
    return "^" + re.escape(title) + "$"


def wait_window(title, timeout=60, regex=False):
    pat = title if regex else exact(title)
    return wait_for(lambda: (windows(pat) or [None])[-1], timeout, "window %r" % title)


def wait_gone(wid, timeout=60):
    def gone():
        r = subprocess.run(["xdotool", "getwindowgeometry", str(wid)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            return True
        vis = sh("xdotool", "search", "--onlyvisible", "--name", ".", check=False).split()
        return str(wid) not in vis
    wait_for(gone, timeout, "window %d to close" % wid)


def focus(wid):
    sh("xdotool", "windowfocus", "--sync", str(wid))


def move(x, y):
    sh("xdotool", "mousemove", "--sync", str(x), str(y))


def click(x, y, button=1):
    sh("xdotool", "mousemove", "--sync", str(x), str(y))
    time.sleep(0.05)
    sh("xdotool", "click", str(button))


def drag(points, button=1, step_delay=0.02, hold=None):
    """Presses at the first point, moves through the others, releases at the
    last; with `hold` (an X key name such as ctrl) held down throughout."""
    x, y = points[0]
    sh("xdotool", "mousemove", "--sync", str(x), str(y))
    time.sleep(0.05)
    if hold:
        sh("xdotool", "keydown", hold)
        time.sleep(0.1)
    sh("xdotool", "mousedown", str(button))
    for px, py in points[1:]:
        time.sleep(step_delay)
        sh("xdotool", "mousemove", "--sync", str(px), str(py))
    time.sleep(0.1)
    sh("xdotool", "mouseup", str(button))
    if hold:
        time.sleep(0.1)
        sh("xdotool", "keyup", hold)


def key(*keys):
    sh("xdotool", "key", "--clearmodifiers", *keys)


def type_text(text):
    sh("xdotool", "type", "--delay", "20", text)


def end_process(proc, sig=signal.SIGTERM, grace=10):
    """Asks a child to end with `sig`, and kills it after `grace` seconds."""
    if proc and proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Xserver:
    """A private Xvfb of w x h (with `extra` arguments, a key repeat say),
    its log and authority file in `workdir`; it becomes this process's
    DISPLAY."""

    def __init__(self, w, h, workdir, extra=()):
        self.proc = None
        self.display = None
        self.w, self.h, self.workdir, self.extra = w, h, workdir, list(extra)

    def start(self):
        """None once the server answers, else why it did not start."""
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            return "Xvfb is not installed"
        r, w = os.pipe()
        auth = os.path.join(self.workdir, "xauth")
        open(auth, "w").close()
        self.proc = subprocess.Popen(
            [xvfb, "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (self.w, self.h),
             "-nolisten", "tcp", "-auth", auth] + self.extra,
            pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.workdir, "xvfb.log"), "w"))
        os.close(w)
        buf = b""
        end = time.monotonic() + 20
        while not buf.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(r, 16)
            if not chunk:
                break
            buf += chunk
        os.close(r)
        if not buf.strip():
            self.stop()
            return "Xvfb did not start (see xvfb.log)"
        self.display = ":" + buf.decode().strip()
        os.environ["DISPLAY"] = self.display
        os.environ.pop("XAUTHORITY", None)
        try:
            wait_for(lambda: subprocess.run(["xdotool", "getmouselocation"],
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode == 0,
                     20, "the X server")
        except DriveError as e:
            self.stop()
            return str(e)
        return None

    def stop(self):
        end_process(self.proc)
