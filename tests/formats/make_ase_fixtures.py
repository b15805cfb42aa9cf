#!/usr/bin/env python3
"""Writes Aseprite fixture files for the reader tests, with what each should
read as beside it (NAME.aseprite and NAME.json).

Written from the published Aseprite file format: little-endian fields, a
128-byte header, frames of chunks. The fixtures cover what our own writer
never produces: raw and linked cels, depths 16 and 8, old palette chunks,
layer groups, tilemap layers and chunk types the reader passes over.

Usage: make_ase_fixtures.py OUTPUT_DIR
"""
import json
import os
import struct
import sys
import zlib


def u8(v): return struct.pack('<B', v)
def u16(v): return struct.pack('<H', v)
def i16(v): return struct.pack('<h', v)
def u32(v): return struct.pack('<I', v)
def string(s): b = s.encode('utf-8'); return u16(len(b)) + b


def chunk(kind, body): return u32(len(body) + 6) + u16(kind) + body


def layer_chunk(name, flags=1, kind=0, child=0):
    return chunk(0x2004, u16(flags) + u16(kind) + u16(child) + u16(0) + u16(0) + u16(0)
                 + u8(255) + b'\0' * 3 + string(name) + (u32(0) if kind == 2 else b''))


def cel_common(layer, x, y, cel_type, opacity=255):
    return u16(layer) + i16(x) + i16(y) + u8(opacity) + u16(cel_type) + i16(0) + b'\0' * 5


def raw_cel(layer, x, y, w, h, data):
    return chunk(0x2005, cel_common(layer, x, y, 0) + u16(w) + u16(h) + data)


def compressed_cel(layer, x, y, w, h, data):
    return chunk(0x2005, cel_common(layer, x, y, 2) + u16(w) + u16(h) + zlib.compress(data, 9))


def linked_cel(layer, target):
    return chunk(0x2005, cel_common(layer, 0, 0, 1) + u16(target))


def tilemap_cel(layer, w, h):
    tiles = b''.join(u32(i % 2) for i in range(w * h))
    body = (cel_common(layer, 0, 0, 3) + u16(w) + u16(h) + u16(32) + u32(0x1fffffff)
            + u32(0x20000000) + u32(0x40000000) + u32(0x80000000) + b'\0' * 10 + zlib.compress(tiles))
    return chunk(0x2005, body)


def tileset_chunk():
    pixels = zlib.compress(b'\x10\x20\x30\xff' * (2 * 2 * 2))
    body = (u32(0) + u32(2) + u32(2) + u16(2) + u16(2) + i16(1) + b'\0' * 14 + string('tiles')
            + u32(len(pixels)) + pixels)
    return chunk(0x2023, u32(0) + u32(2) + body[8:])


def palette_chunk(first, entries):
    body = u32(len(entries)) + u32(first) + u32(first + len(entries) - 1) + b'\0' * 8
    for (r, g, b, a, name) in entries:
        body += u16(1 if name else 0) + bytes([r, g, b, a]) + (string(name) if name else b'')
    return chunk(0x2019, body)


def old_palette_chunk(kind, packets):
    body = u16(len(packets))
    for skip, colours in packets:
        body += u8(skip) + u8(len(colours) & 0xFF)
        for c in colours:
            body += bytes(c)
    return chunk(kind, body)


def tags_chunk(tags):
    body = u16(len(tags)) + b'\0' * 8
    for (frm, to, rgb, name) in tags:
        body += u16(frm) + u16(to) + u8(0) + u16(0) + b'\0' * 6 + bytes(rgb) + b'\0' + string(name)
    return chunk(0x2018, body)


def user_data_chunk(text):
    return chunk(0x2020, u32(1) + string(text))


def colour_profile_chunk():
    return chunk(0x2007, u16(1) + u16(0) + u32(0) + b'\0' * 8)


def frame(duration, chunks, magic=0xF1FA):
    body = b''.join(chunks)
    n = len(chunks)
    return u32(16 + len(body)) + u16(magic) + u16(min(n, 0xFFFF)) + u16(duration) + b'\0\0' + u32(n) + body


def aseprite(w, h, depth, speed, frames, transparent=0, ncolours=0):
    data = b''.join(frames)
    header = (u32(128 + len(data)) + u16(0xA5E0) + u16(len(frames)) + u16(w) + u16(h) + u16(depth)
              + u32(1) + u16(speed) + u32(0) + u32(0) + u8(transparent) + b'\0' * 3 + u16(ncolours)
              + u8(1) + u8(1) + i16(0) + i16(0) + u16(0) + u16(0) + b'\0' * 84)
    assert len(header) == 128
    return header + data


# ---- The expected reading, from the format's meaning ----

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h

    def place(self, x, y, cw, ch, rgba):
        """A full canvas of transparent black with the cel's RGBA copied in, clipped."""
        out = bytearray(self.w * self.h * 4)
        for cy in range(ch):
            for cx in range(cw):
                px, py = x + cx, y + cy
                if 0 <= px < self.w and 0 <= py < self.h:
                    s = (cy * cw + cx) * 4
                    d = (py * self.w + px) * 4
                    out[d:d + 4] = rgba[s:s + 4]
        return out.hex()


def grey_to_rgba(data):
    out = bytearray()
    for i in range(0, len(data), 2):
        out += bytes([data[i], data[i], data[i], data[i + 1]])
    return bytes(out)


def indexed_to_rgba(data, palette, transparent):
    out = bytearray()
    for v in data:
        if v == transparent:
            out += b'\0\0\0\0'
        elif v in palette:
            out += bytes(palette[v])
        else:
            out += bytes([v, v, v, 255])
    return bytes(out)


def fps_of(durations):
    if not durations:
        return 12
    base = min(d for d in durations if d > 0)
    return max(1, min(60, round(1000 / base)))  # round() goes half to even


def palette_list(palette):
    return ['#%02x%02x%02x' % tuple(palette[i][:3]) for i in sorted(palette) if palette[i][3] > 0]


def pattern(w, h, seed, bpp=4):
    return bytes((seed * 37 + i * 11) % 256 for i in range(w * h * bpp))


def fixtures():
    out = {}

    # Depth 32: raw cels at offsets (partly and wholly outside), a hidden
    # layer, chunks the reader passes over, tags.
    W, H = 5, 4
    cv = Canvas(W, H)
    a0 = pattern(3, 2, 1)
    a1 = pattern(4, 4, 2)
    b1 = pattern(2, 2, 3)
    frames = [
        frame(100, [colour_profile_chunk(), layer_chunk('ink'), layer_chunk('hidden', flags=0),
                    old_palette_chunk(0x0004, [(0, [(0, 0, 0)])]),
                    palette_chunk(0, [(1, 2, 3, 255, 'first'), (9, 9, 9, 0, '')]),
                    tags_chunk([(0, 1, (255, 8, 0), 'walk'), (1, 2, (0, 0, 200), '走り')]),
                    raw_cel(0, 3, -1, 3, 2, a0), user_data_chunk('note')]),
        frame(0, [raw_cel(0, -2, 1, 4, 4, a1), raw_cel(1, 9, 9, 2, 2, b1)]),
        frame(300, []),
    ]
    out['raw32'] = (aseprite(W, H, 32, 50, frames), {
        'W': W, 'H': H, 'durations': [100, 100, 300], 'fps': fps_of([100, 100, 300]),
        'layers': [
            {'name': 'ink', 'visible': True,
             'frames': [cv.place(3, -1, 3, 2, a0), cv.place(-2, 1, 4, 4, a1), None]},
            {'name': 'hidden', 'visible': False, 'frames': [None, cv.place(9, 9, 2, 2, b1), None]},
        ],
        'tags': [['walk', 0, 1, '#ff0800'], ['走り', 1, 2, '#0000c8']],
        'palette': ['#010203'],
    })

    # Depth 16: grey and alpha, compressed and raw.
    W, H = 4, 3
    cv = Canvas(W, H)
    g0 = pattern(4, 3, 4, 2)
    g1 = pattern(2, 1, 5, 2)
    frames = [frame(40, [layer_chunk('grey'), compressed_cel(0, 0, 0, 4, 3, g0)]),
              frame(40, [raw_cel(0, 1, 2, 2, 1, g1)])]
    out['grey16'] = (aseprite(W, H, 16, 40, frames), {
        'W': W, 'H': H, 'durations': [40, 40], 'fps': 25,
        'layers': [{'name': 'grey', 'visible': True,
                    'frames': [cv.place(0, 0, 4, 3, grey_to_rgba(g0)), cv.place(1, 2, 2, 1, grey_to_rgba(g1))]}],
        'tags': [], 'palette': [],
    })

    # Depth 8: an old palette first, then a palette chunk over part of it;
    # transparent index 3; index 200 has no entry and reads as grey.
    W, H = 3, 2
    cv = Canvas(W, H)
    palette = {}
    old = [(10 * i, 20, 30) for i in range(8)]
    for i, c in enumerate(old):
        palette[i] = (c[0], c[1], c[2], 255)
    new = [(200, 100, 50, 255, 'orange'), (0, 0, 0, 0, '')]
    for i, e in enumerate(new):
        palette[1 + i] = e[:4]
    idx0 = bytes([0, 1, 2, 3, 4, 200])
    idx1 = bytes([7, 3])
    frames = [frame(80, [layer_chunk('paint'), old_palette_chunk(0x0004, [(0, old)]), palette_chunk(1, new),
                         compressed_cel(0, 0, 0, 3, 2, idx0)]),
              frame(80, [raw_cel(0, 1, 1, 2, 1, idx1)])]
    out['indexed8'] = (aseprite(W, H, 8, 80, frames, transparent=3, ncolours=8), {
        'W': W, 'H': H, 'durations': [80, 80], 'fps': 12,
        'layers': [{'name': 'paint', 'visible': True,
                    'frames': [cv.place(0, 0, 3, 2, indexed_to_rgba(idx0, palette, 3)),
                               cv.place(1, 1, 2, 1, indexed_to_rgba(idx1, palette, 3))]}],
        'tags': [], 'palette': palette_list(palette),
    })

    # Depth 8 with only a 6-bit old palette (0x0011), packets with skips.
    W, H = 2, 1
    cv = Canvas(W, H)
    palette = {2: (252, 0, 128, 255), 5: (4, 8, 12, 255), 6: (0, 0, 0, 255)}
    idx = bytes([2, 6])
    frames = [frame(100, [layer_chunk('old'), old_palette_chunk(0x0011, [(2, [(63, 0, 32)]), (2, [(1, 2, 3), (0, 0, 0)])]),
                          raw_cel(0, 0, 0, 2, 1, idx)])]
    out['oldpalette0011'] = (aseprite(W, H, 8, 100, frames, transparent=9), {
        'W': W, 'H': H, 'durations': [100], 'fps': 10,
        'layers': [{'name': 'old', 'visible': True, 'frames': [cv.place(0, 0, 2, 1, indexed_to_rgba(idx, palette, 9))]}],
        'tags': [], 'palette': palette_list(palette),
    })

    # Linked cels: frame 2 links to frame 1, which links to frame 0; a link
    # to a frame without a cel of that layer gives nothing.
    W, H = 3, 3
    cv = Canvas(W, H)
    c0 = pattern(2, 2, 6)
    frames = [frame(100, [layer_chunk('a'), layer_chunk('b'), raw_cel(0, 1, 1, 2, 2, c0)]),
              frame(100, [linked_cel(0, 0), linked_cel(1, 0)]),
              frame(100, [linked_cel(0, 1)])]
    img = cv.place(1, 1, 2, 2, c0)
    out['linked'] = (aseprite(W, H, 32, 100, frames), {
        'W': W, 'H': H, 'durations': [100, 100, 100], 'fps': 10,
        'layers': [{'name': 'a', 'visible': True, 'frames': [img, img, img]},
                   {'name': 'b', 'visible': True, 'frames': [None, None, None]}],
        'tags': [], 'palette': [],
    })

    # Groups and tilemaps: layer indices count every layer, and only normal
    # layers come back. A tileset chunk and a tilemap cel are passed over;
    # a frame with a wrong magic takes the header speed.
    W, H = 2, 2
    cv = Canvas(W, H)
    p1 = pattern(2, 2, 7)
    p3 = pattern(1, 1, 8)
    frames = [frame(60, [layer_chunk('group', kind=1), layer_chunk('inside', child=1),
                         layer_chunk('tiles', kind=2), layer_chunk('top'), tileset_chunk(),
                         raw_cel(0, 0, 0, 1, 1, p3), raw_cel(1, 0, 0, 2, 2, p1), tilemap_cel(2, 1, 1),
                         raw_cel(3, 1, 1, 1, 1, p3)]),
              frame(60, [layer_chunk('never read')], magic=0x1234),
              frame(0, [raw_cel(3, 0, 0, 1, 1, p3)])]
    out['groups'] = (aseprite(W, H, 32, 200, frames), {
        'W': W, 'H': H, 'durations': [60, 200, 60], 'fps': fps_of([60, 200, 60]),
        'layers': [{'name': 'inside', 'visible': True, 'frames': [cv.place(0, 0, 2, 2, p1), None, None]},
                   {'name': 'top', 'visible': True,
                    'frames': [cv.place(1, 1, 1, 1, p3), None, cv.place(0, 0, 1, 1, p3)]}],
        'tags': [], 'palette': [],
    })
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, (data, expect) in fixtures().items():
        with open(os.path.join(sys.argv[1], name + '.aseprite'), 'wb') as f:
            f.write(data)
        with open(os.path.join(sys.argv[1], name + '.json'), 'w', encoding='utf-8') as f:
            json.dump(expect, f, ensure_ascii=False, indent=1)


if __name__ == '__main__':
    main()
