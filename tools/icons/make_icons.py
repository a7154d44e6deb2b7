#!/usr/bin/env python3
"""Draws the 16x16 status icons of the web pages and writes them as GIF files.

    python3 tools/icons/make_icons.py [outdir]      (default: assets/common/images)
    python3 tools/icons/make_icons.py --preview out.png   (an enlarged contact sheet)

Standard library only: the icons are drawn with a few pixel primitives and
written by the small GIF89a/LZW encoder below, so the set can be redrawn on
any machine and the output is byte for byte reproducible.

The set:
  categories      bug, task, feature, question (and event, which the server's
                  database knows), plus greyed "disabled." variants of the four
                  the pages offer as commands
  priority        scheduled.now.1..3 (green bars), scheduled.whenidle.1..3
                  (amber bars), scheduled.never (red prohibition sign)
  activity        waiting (hourglass), scheduled.development /
                  scheduled.testing (tool with a clock badge),
                  inprogress.development / inprogress.testing (tool with a green
                  "running" badge), closed.done / .moredata / .duplicate /
                  .canceled
  documents       book.shared, book.personal
"""

import os
import struct
import sys
import zlib

SIZE = 16
CLEAR = None  # a transparent pixel

# The colours of the set.
BLACK = (0x20, 0x20, 0x20)
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x90, 0x90, 0x90)
LIGHT_GREY = (0xD0, 0xD0, 0xD0)
RED = (0xD0, 0x20, 0x20)
DARK_RED = (0x80, 0x10, 0x10)
GREEN = (0x20, 0xA0, 0x30)
DARK_GREEN = (0x10, 0x60, 0x18)
BLUE = (0x30, 0x60, 0xC0)
DARK_BLUE = (0x18, 0x30, 0x70)
PALE_BLUE = (0xC8, 0xD8, 0xF0)
GOLD = (0xF0, 0xC0, 0x20)
ORANGE = (0xE0, 0x80, 0x10)
BROWN = (0x90, 0x50, 0x20)
SAND = (0xE8, 0xC8, 0x80)


class Canvas:
    def __init__(self):
        self.px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def set(self, x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = c

    def get(self, x, y):
        return self.px[y][x]

    def rect(self, x0, y0, x1, y1, fill=None, outline=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                if edge and outline is not None:
                    self.set(x, y, outline)
                elif fill is not None:
                    self.set(x, y, fill)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if (x0, y0) == (x1, y1):
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def thick_line(self, x0, y0, x1, y1, c):
        for ox, oy in ((0, 0), (1, 0), (0, 1)):
            self.line(x0 + ox, y0 + oy, x1 + ox, y1 + oy, c)

    def ellipse(self, cx, cy, rx, ry, fill=None, outline=None):
        """Pixel centres inside the ellipse are filled; those inside but next to
        an outside pixel form the outline."""
        def inside(x, y):
            return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
        for y in range(SIZE):
            for x in range(SIZE):
                if not inside(x, y):
                    continue
                edge = not all(inside(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if edge and outline is not None:
                    self.set(x, y, outline)
                elif fill is not None:
                    self.set(x, y, fill)

    def polygon(self, points, fill=None, outline=None):
        def inside(px, py):
            result = False
            n = len(points)
            for i in range(n):
                (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
                if (y0 > py) != (y1 > py):
                    if px < x0 + (py - y0) * (x1 - x0) / (y1 - y0):
                        result = not result
            return result
        if fill is not None:
            for y in range(SIZE):
                for x in range(SIZE):
                    if inside(x + 0.5, y + 0.5):
                        self.set(x, y, fill)
        if outline is not None:
            n = len(points)
            for i in range(n):
                (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
                self.line(int(x0), int(y0), int(x1), int(y1), outline)

    def text(self, x, y, rows, c):
        """A small bitmap: rows of '#' and '.'."""
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch == '#':
                    self.set(x + dx, y + dy, c)


# --- the drawings -----------------------------------------------------------

def draw_bug(cv):
    for y, (xl, xr) in ((6, (3, 12)), (9, (2, 13)), (12, (3, 12))):  # legs
        cv.line(xl, y - 1, xl + 2, y, BLACK)
        cv.line(xr - 2, y, xr, y - 1, BLACK)
    cv.line(6, 1, 7, 3, BLACK)   # feelers
    cv.line(9, 1, 8, 3, BLACK)
    cv.ellipse(7.5, 4.0, 2.2, 1.6, fill=BLACK)                 # head
    cv.ellipse(7.5, 9.5, 4.3, 5.0, fill=RED, outline=DARK_RED)  # shell
    cv.line(7, 6, 7, 14, DARK_RED)
    cv.line(8, 6, 8, 14, DARK_RED)
    for x, y in ((5, 8), (10, 8), (5, 11), (10, 11)):
        cv.set(x, y, BLACK)


def draw_task(cv):
    cv.rect(2, 1, 13, 14, fill=WHITE, outline=DARK_BLUE)  # a sheet with a list
    cv.rect(5, 0, 10, 2, fill=GREY, outline=BLACK)        # clip
    for y in (5, 8, 11):
        cv.rect(4, y, 5, y + 1, fill=BLUE)
        cv.line(7, y, 11, y, GREY)
        cv.line(7, y + 1, 10, y + 1, LIGHT_GREY)


def draw_feature(cv):
    star = [(7.5, 0.5), (9.6, 5.6), (15.0, 5.9), (10.9, 9.5), (12.3, 15.0),
            (7.5, 12.0), (2.7, 15.0), (4.1, 9.5), (0.0, 5.9), (5.4, 5.6)]
    cv.polygon(star, fill=GOLD, outline=ORANGE)


def draw_question(cv):
    cv.ellipse(7.5, 7.5, 7.3, 7.3, fill=BLUE, outline=DARK_BLUE)
    cv.text(5, 3, [".###.", "##.##", "...##", "..##.", ".##..", ".##..", ".....", ".##..", ".##.."], WHITE)


def draw_event(cv):
    cv.rect(1, 2, 14, 14, fill=WHITE, outline=DARK_RED)  # a calendar sheet
    cv.rect(1, 2, 14, 5, fill=RED, outline=DARK_RED)
    cv.set(4, 1, BLACK)
    cv.set(11, 1, BLACK)
    for y in (7, 9, 11):
        for x in (3, 6, 9, 12):
            cv.set(x, y, GREY)
    cv.rect(8, 10, 10, 12, fill=RED)


def bars(cv, count, fill, outline):
    """Three rising bars; the first `count` are coloured, the others empty."""
    for i in range(3):
        x0 = 1 + i * 5
        top = 10 - i * 4
        if i < count:
            cv.rect(x0, top, x0 + 3, 14, fill=fill, outline=outline)
        else:
            cv.rect(x0, top, x0 + 3, 14, fill=WHITE, outline=LIGHT_GREY)


def draw_never(cv):
    cv.ellipse(7.5, 7.5, 7.3, 7.3, fill=RED)
    cv.ellipse(7.5, 7.5, 4.6, 4.6, fill=WHITE)
    for i in range(-1, 2):
        cv.line(3 + i, 12, 12 + i, 3, RED)
        cv.line(3, 12 + i, 12, 3 + i, RED)


def draw_hourglass(cv, x0=2, y0=0):
    cv.rect(x0, y0, x0 + 11, y0 + 1, fill=BROWN)
    cv.rect(x0, y0 + 14, x0 + 11, y0 + 15, fill=BROWN)
    upper = [(x0 + 1, y0 + 2), (x0 + 11, y0 + 2), (x0 + 6.5, y0 + 8), (x0 + 5.5, y0 + 8)]
    lower = [(x0 + 5.5, y0 + 8), (x0 + 6.5, y0 + 8), (x0 + 11, y0 + 14), (x0 + 1, y0 + 14)]
    cv.polygon(upper, fill=PALE_BLUE, outline=DARK_BLUE)
    cv.polygon(lower, fill=PALE_BLUE, outline=DARK_BLUE)
    cv.rect(x0 + 4, y0 + 4, x0 + 7, y0 + 5, fill=SAND)  # sand running down
    cv.set(x0 + 6, y0 + 8, SAND)
    cv.set(x0 + 6, y0 + 10, SAND)
    cv.rect(x0 + 3, y0 + 12, x0 + 8, y0 + 13, fill=SAND)
    cv.rect(x0 + 5, y0 + 11, x0 + 6, y0 + 11, fill=SAND)


def draw_wrench(cv):
    for i in range(5, 15):  # the handle, from the head down to the right
        cv.set(i, i - 1, DARK_BLUE)
        cv.set(i, i, BLUE)
        cv.set(i - 1, i, DARK_BLUE)
    cv.set(14, 14, DARK_BLUE)
    cv.ellipse(4.5, 4.5, 4.2, 4.2, fill=BLUE, outline=DARK_BLUE)  # the head
    for i in range(0, 5):  # the open jaw, cut from the corner
        for dx, dy in ((0, 0), (1, 0), (0, 1), (1, 1)):
            cv.set(i + dx, i + dy, CLEAR)
    cv.set(5, 3, DARK_BLUE)
    cv.set(3, 5, DARK_BLUE)
    cv.set(6, 4, DARK_BLUE)
    cv.set(4, 6, DARK_BLUE)


def draw_magnifier(cv):
    cv.ellipse(5.5, 5.5, 4.6, 4.6, fill=PALE_BLUE, outline=DARK_BLUE)
    cv.set(4, 3, WHITE)
    cv.set(3, 4, WHITE)
    for i in range(9, 15):  # the handle
        cv.set(i, i, BROWN)
        cv.set(i + 1, i, BROWN)
        cv.set(i, i + 1, BROWN)


# The badges sit in the free lower left corner of the tools.
def badge_clock(cv):
    cv.ellipse(3.5, 12.0, 3.6, 3.6, fill=WHITE, outline=BLACK)
    cv.line(3, 10, 3, 12, BLACK)
    cv.line(3, 12, 5, 12, BLACK)


def badge_running(cv):
    cv.polygon([(0, 8), (7.5, 12), (0, 16)], fill=GREEN, outline=DARK_GREEN)


def draw_check(cv, color=GREEN, dark=DARK_GREEN):
    points = [(1, 8), (4, 5), (6.5, 7.5), (12, 2), (15, 5), (6.5, 13.5)]
    cv.polygon(points, fill=color, outline=dark)


def draw_moredata(cv):
    bubble = [(1, 2), (14, 2), (14, 10), (7, 10), (3, 14), (4, 10), (1, 10)]
    cv.polygon(bubble, fill=WHITE, outline=ORANGE)
    cv.rect(1, 2, 14, 10, outline=ORANGE)
    for x in (4, 7, 10):
        cv.rect(x, 5, x + 1, 6, fill=ORANGE)


def draw_duplicate(cv):
    cv.rect(1, 1, 9, 11, fill=LIGHT_GREY, outline=GREY)
    cv.rect(5, 4, 14, 14, fill=WHITE, outline=DARK_BLUE)
    for y in (7, 9, 11):
        cv.line(7, y, 12, y, PALE_BLUE)


def draw_cancel(cv):
    for i in range(-1, 2):
        cv.line(2 + i, 2, 13 + i, 13, RED)
        cv.line(2 + i, 13, 13 + i, 2, RED)
    cv.line(2, 1, 14, 13, DARK_RED)
    cv.line(1, 13, 13, 1, DARK_RED)


def draw_book(cv, cover, dark):
    cv.polygon([(1, 3), (10, 1), (14, 3), (14, 14), (5, 15.9), (1, 14)], fill=cover, outline=dark)
    cv.rect(3, 3, 4, 14, fill=dark)       # spine
    cv.line(5, 14, 13, 13, WHITE)         # page edges
    cv.line(6, 15, 14, 14, LIGHT_GREY)


def draw_shared_badge(cv):
    for cx in (9.5, 13.0):  # two people
        cv.ellipse(cx, 10.0, 1.3, 1.3, fill=GOLD, outline=BROWN)
        cv.rect(int(cx) - 1, 12, int(cx) + 1, 15, fill=GREEN, outline=DARK_GREEN)


def draw_personal_badge(cv):
    cv.ellipse(12.0, 9.5, 1.8, 1.8, fill=GOLD, outline=BROWN)  # one person
    cv.rect(10, 12, 14, 15, fill=ORANGE, outline=BROWN)


def compose(*steps):
    def draw(cv):
        for step in steps:
            step(cv)
    return draw


ICONS = {
    "bug": draw_bug,
    "task": draw_task,
    "feature": draw_feature,
    "question": draw_question,
    "event": draw_event,
    "scheduled.now.1": lambda cv: bars(cv, 1, GREEN, DARK_GREEN),
    "scheduled.now.2": lambda cv: bars(cv, 2, GREEN, DARK_GREEN),
    "scheduled.now.3": lambda cv: bars(cv, 3, GREEN, DARK_GREEN),
    "scheduled.whenidle.1": lambda cv: bars(cv, 1, GOLD, ORANGE),
    "scheduled.whenidle.2": lambda cv: bars(cv, 2, GOLD, ORANGE),
    "scheduled.whenidle.3": lambda cv: bars(cv, 3, GOLD, ORANGE),
    "scheduled.never": draw_never,
    "waiting": draw_hourglass,
    "scheduled.development": compose(draw_wrench, badge_clock),
    "scheduled.testing": compose(draw_magnifier, badge_clock),
    "inprogress.development": compose(draw_wrench, badge_running),
    "inprogress.testing": compose(draw_magnifier, badge_running),
    "closed.done": draw_check,
    "closed.moredata": draw_moredata,
    "closed.duplicate": draw_duplicate,
    "closed.canceled": draw_cancel,
    "book.shared": compose(lambda cv: draw_book(cv, BLUE, DARK_BLUE), draw_shared_badge),
    "book.personal": compose(lambda cv: draw_book(cv, BROWN, DARK_RED), draw_personal_badge),
}

# Command icons shown greyed when the command is not available.
DISABLED = ["bug", "task", "feature", "question"]


def greyed(cv):
    """The disabled look: every colour becomes a light grey of its brightness,
    as greyed-out toolbar buttons do."""
    out = Canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            c = cv.get(x, y)
            if c is not None:
                lum = (c[0] * 299 + c[1] * 587 + c[2] * 114) // 1000
                g = 0xA8 + lum * (0xF0 - 0xA8) // 255
                out.set(x, y, (g, g, g))
    return out


def render(name):
    cv = Canvas()
    ICONS[name](cv)
    return cv


def all_icons():
    icons = {name: render(name) for name in ICONS}
    for name in DISABLED:
        icons["disabled." + name] = greyed(icons[name])
    return icons


# --- GIF89a -------------------------------------------------------------------

def lzw_encode(indices, min_code_size):
    """Variable-length LZW as GIF wants it: clear code first, codes packed
    least significant bit first, a new clear when the table is full."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    prefix = ()
    for index in indices:
        candidate = prefix + (index,)
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], width)
        if next_code == 4096:
            emit(clear, width)
            table, next_code, width = reset()
        else:
            table[candidate] = next_code
            if next_code == (1 << width) and width < 12:
                width += 1
            next_code += 1
        prefix = (index,)
    if prefix:
        emit(table[prefix], width)
    emit(end, width)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif_bytes(cv):
    colours = []
    for row in cv.px:
        for c in row:
            if c is not None and c not in colours:
                colours.append(c)
    palette = [(0xFF, 0xFF, 0xFF)] + sorted(colours)  # index 0: transparent
    bits = 1
    while (1 << bits) < len(palette):
        bits += 1
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    index = {c: i for i, c in enumerate(palette) if i > 0}
    pixels = [0 if c is None else index[c] for row in cv.px for c in row]

    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", SIZE, SIZE, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for c in palette:
        out += bytes(c)
    out += b"\x21\xF9\x04\x01\x00\x00\x00\x00"  # graphic control: index 0 transparent
    out += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
    min_code_size = max(2, bits)
    out.append(min_code_size)
    data = lzw_encode(pixels, min_code_size)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3B"
    return bytes(out)


def gif_decode(data):
    """Reads back the pixels of a GIF written by gif_bytes (palette colours,
    None for the transparent index), to check the encoder."""
    assert data[:6] == b"GIF89a"
    flags = data[10]
    table_size = 2 << (flags & 7)
    palette = [tuple(data[13 + 3 * i:16 + 3 * i]) for i in range(table_size)]
    pos = 13 + 3 * table_size
    assert data[pos:pos + 3] == b"\x21\xF9\x04"
    transparent = data[pos + 6] if data[pos + 3] & 1 else None
    pos += 8
    assert data[pos] == 0x2C
    pos += 10
    min_code_size = data[pos]
    pos += 1
    stream = bytearray()
    while data[pos]:
        stream += data[pos + 1:pos + 1 + data[pos]]
        pos += 1 + data[pos]
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    bitpos, out, table, width, prev = 0, [], None, min_code_size + 1, None
    while True:
        code = (int.from_bytes(stream[bitpos // 8:bitpos // 8 + 3].ljust(3, b"\0"), "little") >> (bitpos % 8)) & ((1 << width) - 1)
        bitpos += width
        if code == clear:
            table, width, prev = [[i] for i in range(clear)] + [None, None], min_code_size + 1, None
            continue
        if code == end:
            break
        if prev is None:
            entry = table[code]
        else:
            entry = table[code] if code < len(table) else prev + [prev[0]]
            table.append(prev + [entry[0]])
            if len(table) == (1 << width) and width < 12:
                width += 1
        out += entry
        prev = entry
    return [None if i == transparent else palette[i] for i in out]


# --- preview --------------------------------------------------------------------

def png_bytes(width, height, rgb_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(row) for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def preview(path, icons, scale=8, columns=9):
    names = sorted(icons)
    cell = SIZE * scale + 4
    rows_n = (len(names) + columns - 1) // columns
    width, height = columns * cell, rows_n * cell
    img = [[0xF0] * (width * 3) for _ in range(height)]
    for n, name in enumerate(names):
        ox, oy = (n % columns) * cell + 2, (n // columns) * cell + 2
        for y in range(SIZE):
            for x in range(SIZE):
                c = icons[name].get(x, y)
                if c is None:
                    c = (0xFF, 0xE0, 0xF0) if (x + y) % 2 else (0xFF, 0xF0, 0xF8)
                for sy in range(scale):
                    row = img[oy + y * scale + sy]
                    for sx in range(scale):
                        p = (ox + x * scale + sx) * 3
                        row[p:p + 3] = c
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, img))
    print("\n".join(f"{i}: {name}" for i, name in enumerate(names)))


def main(argv):
    icons = all_icons()
    if len(argv) >= 2 and argv[0] == "--preview":
        preview(argv[1], icons)
        return
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    outdir = argv[0] if argv else os.path.join(top, "assets", "common", "images")
    os.makedirs(outdir, exist_ok=True)
    for name, cv in sorted(icons.items()):
        data = gif_bytes(cv)
        if gif_decode(data) != [c for row in cv.px for c in row]:
            raise SystemExit(f"{name}: the GIF does not read back as drawn")
        with open(os.path.join(outdir, name + ".gif"), "wb") as f:
            f.write(data)
    print(f"{len(icons)} icons written to {outdir}")


if __name__ == "__main__":
    main(sys.argv[1:])
