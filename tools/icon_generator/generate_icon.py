#!/usr/bin/env python3
"""Draws the default window icon and writes it as a C++ byte table, and
draws the packages' icon files from the same glyph.

The glyph (three white strokes with rounded caps on the purple ground) is
drawn at eight times the icon's size, each large pixel itself sampled 4 by 4,
and then reduced to the icon's size with a Lanczos filter of three lobes. The
filter's negative lobes leave the faint darker fringe along the strokes' long
edges; filtered values above full white are clamped. The window icon is
32 by 32; the icon files are the same drawing at 32, 128 and 256 pixels, the
geometry scaled with the size.

    generate_icon.py OUTPUT.inc          write the table
    generate_icon.py --check OUTPUT.inc  fail unless OUTPUT.inc is up to date
    generate_icon.py --stats             print the pixel counts
    generate_icon.py --icons DIR         write the icon files into DIR
    generate_icon.py --check-icons DIR   fail unless DIR's icon files are up to date

Only the standard library is used, so the table and the files can be rebuilt
anywhere.
"""

import math
import os
import struct
import sys
import zlib

SIZE = 32
BACKGROUND = (124, 58, 237)
WHITE = (255, 255, 255)

# Cap centres of the three strokes, in icon pixels (top-left corner is
# (0, 0), y grows downwards). Each stroke is the one before it moved 3.3
# pixels right and down.
STROKES = (
    ((7.7, 18.5), (18.5, 7.7)),
    ((11.0, 21.8), (21.8, 11.0)),
    ((14.3, 25.1), (25.1, 14.3)),
)
STROKE_RADIUS = 1.33  # half of the 2.66 pixel stroke width

SCALE = 8        # the glyph is drawn at 8 times the icon's size ...
SUBSAMPLES = 4   # ... with 4 by 4 coverage samples per large pixel
LOBES = 3        # Lanczos filter support, in icon pixels
# The kernel is narrowed a little below one icon pixel per lobe, which
# sharpens the reduction just enough for the fringe to reach (110, 36, 235).
KERNEL_SCALE = 0.985


def squared_distance(x, y, stroke):
    """Of the point (x, y) from the stroke's axis."""
    (ax, ay), (bx, by) = stroke
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    ex, ey = ax + t * dx - x, ay + t * dy - y
    return ex * ex + ey * ey


def inside_stroke(x, y):
    for stroke in STROKES:
        if squared_distance(x, y, stroke) <= STROKE_RADIUS * STROKE_RADIUS:
            return True
    return False


def row_spans(y, reach):
    """Ranges of x, in icon units, where a point of the row y can be within
    reach of a stroke's axis; everywhere else the row is background."""
    spans = []
    for (ax, ay), (bx, by) in STROKES:
        # The part of the axis within reach of the row, widened by the reach.
        t0 = (y + reach - ay) / (by - ay)
        t1 = (y - reach - ay) / (by - ay)
        t0, t1 = max(0.0, min(t0, t1)), min(1.0, max(t0, t1))
        if t0 <= t1:
            xs = (ax + t0 * (bx - ax), ax + t1 * (bx - ax))
            spans.append((min(xs) - reach, max(xs) + reach))
    return spans


def draw_large(size):
    """Coverage (0..1) of every large pixel by the strokes.

    A large pixel whose centre is well inside a stroke (or well outside all
    of them) is covered by all (or none) of its samples, so only the pixels
    along the edges are sampled."""
    unit = SCALE * size / SIZE  # large pixels per unit of the geometry
    large = size * SCALE
    offsets = [(k + 0.5) / SUBSAMPLES for k in range(SUBSAMPLES)]
    samples = SUBSAMPLES * SUBSAMPLES
    # Samples lie within half a large pixel's diagonal of its centre; the
    # margin is a little wider than that.
    margin = 0.75 / unit
    inner = (STROKE_RADIUS - margin) ** 2
    outer = (STROKE_RADIUS + margin) ** 2
    image = []
    for row in range(large):
        line = [0.0] * large
        yc = (row + 0.5) / unit
        for lo, hi in row_spans(yc, STROKE_RADIUS + margin):
            for col in range(max(0, math.floor(lo * unit)), min(large, math.ceil(hi * unit) + 1)):
                if line[col]:
                    continue
                xc = (col + 0.5) / unit
                nearest = min(squared_distance(xc, yc, stroke) for stroke in STROKES)
                if nearest <= inner:
                    line[col] = 1.0
                elif nearest <= outer:
                    hits = 0
                    for oy in offsets:
                        y = (row + oy) / unit
                        for ox in offsets:
                            if inside_stroke((col + ox) / unit, y):
                                hits += 1
                    line[col] = hits / samples
        image.append(line)
    return image


def lanczos(x):
    x = abs(x)
    if x < 1e-12:
        return 1.0
    if x >= LOBES:
        return 0.0
    px = math.pi * x
    return LOBES * math.sin(px) * math.sin(px / LOBES) / (px * px)


def reduction_weights(size):
    """For every large pixel, the icon pixels it adds to and its normalised
    weight in each, in the order of the large pixels."""
    taps_of = [[] for _ in range(size * SCALE)]
    for out in range(size):
        centre = out + 0.5
        first = max(0, math.floor((centre - LOBES * KERNEL_SCALE) * SCALE) - 1)
        last = min(size * SCALE, math.ceil((centre + LOBES * KERNEL_SCALE) * SCALE) + 1)
        taps = []
        for i in range(first, last):
            x = ((i + 0.5) / SCALE - centre) / KERNEL_SCALE
            if abs(x) < LOBES:
                taps.append((i, lanczos(x)))
        total = sum(w for _, w in taps)
        for i, w in taps:
            taps_of[i].append((out, w / total))
    return taps_of


def reduce_line(values, taps_of, size):
    """One separable pass; background (zero) values add nothing."""
    out = [0.0] * size
    for i, v in enumerate(values):
        if v:
            for o, w in taps_of[i]:
                out[o] += v * w
    return out


def reduce(image, size):
    taps_of = reduction_weights(size)
    rows = [reduce_line(line, taps_of, size) for line in image]
    columns = [reduce_line([rows[j][col] for j in range(len(rows))], taps_of, size)
               for col in range(size)]
    return [[columns[col][out] for col in range(size)] for out in range(size)]


def to_rgba(coverage):
    """Blends purple and white channel by channel; rows top to bottom."""
    data = bytearray()
    for line in coverage:
        for c in line:
            for ground in BACKGROUND:
                value = math.floor(ground + (255 - ground) * c + 0.5)
                data.append(min(255, max(0, value)))
            data.append(255)
    return bytes(data)


def render(size=SIZE):
    """The icon at SIZE by SIZE: RGBA rows top to bottom."""
    return to_rgba(reduce(draw_large(size), size))


# The packages' icon files, in the order the bundle settings list them.
PNG_FILES = (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256))
ICO_FILE = "icon.ico"


def png_bytes(rgba, size):
    """An 8-bit RGBA PNG, unfiltered rows, no ancillary chunks."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib_bytes(rgba, size):
    """An icon image as a 32-bit device-independent bitmap: the header,
    the BGRA rows bottom to top, then the all-clear transparency mask."""
    stride = size * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for row in reversed(range(size)):
        line = rgba[row * stride:(row + 1) * stride]
        rows.append(bytes(b for i in range(0, stride, 4)
                          for b in (line[i + 2], line[i + 1], line[i], line[i + 3])))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return header + b"".join(rows) + mask


def ico_bytes(images):
    """An icon file holding each (size, bitmap bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        dim = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(image for _, image in images)


def icon_files():
    """File name to bytes, for every icon file."""
    images = {size: render(size) for _, size in PNG_FILES}
    files = {name: png_bytes(images[size], size) for name, size in PNG_FILES}
    # Bitmaps rather than PNG images inside: every reader of icon files
    # takes those.
    files[ICO_FILE] = ico_bytes([(size, dib_bytes(images[size], size)) for size in sorted(images)])
    return files


def table_text(rgba):
    lines = ["// Generated by tools/icon_generator/generate_icon.py. Do not edit.",
             "// 32 by 32 RGBA, rows top to bottom, one row per line."]
    for row in range(SIZE):
        chunk = rgba[row * SIZE * 4:(row + 1) * SIZE * 4]
        lines.append(",".join(str(b) for b in chunk) + ",")
    return "\n".join(lines) + "\n"


def counts(rgba):
    pixels = [tuple(rgba[i:i + 3]) for i in range(0, len(rgba), 4)]
    background = sum(1 for p in pixels if p == BACKGROUND)
    white = sum(1 for p in pixels if p == WHITE)
    fringe = [p for p in pixels if p != BACKGROUND and all(a <= b for a, b in zip(p, BACKGROUND))]
    darkest = min(fringe, key=lambda p: p[1]) if fringe else None
    return background, white, len(fringe), darkest


def main(argv):
    if len(argv) == 3 and argv[1] in ("--icons", "--check-icons"):
        stale = []
        for name, data in icon_files().items():
            path = os.path.join(argv[2], name)
            if argv[1] == "--icons":
                with open(path, "wb") as f:
                    f.write(data)
            elif not os.path.exists(path) or open(path, "rb").read() != data:
                stale.append(path)
        for path in stale:
            print(f"{path} is out of date; rerun {argv[0]} --icons {argv[2]}", file=sys.stderr)
        return 1 if stale else 0
    rgba = render()
    if argv[1:] == ["--stats"]:
        background, white, fringe, darkest = counts(rgba)
        print(f"background {background}, white {white}, fringe {fringe}, darkest {darkest}")
        return 0
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="ascii") as f:
            if f.read() != table_text(rgba):
                print(f"{argv[2]} is out of date; rerun {argv[0]} {argv[2]}", file=sys.stderr)
                return 1
        return 0
    if len(argv) == 2 and not argv[1].startswith("-"):
        with open(argv[1], "w", encoding="ascii") as f:
            f.write(table_text(rgba))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
