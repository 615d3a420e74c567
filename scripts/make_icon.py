#!/usr/bin/env python3
"""Draws the application icon (a DIN-rail converter with a serial port and an Ethernet jack) and
writes it as XPM text for res/icon.cpp.

    scripts/make_icon.py > res/icon.cpp        # the C++ data file
    scripts/make_icon.py --png DIR             # PNG previews, eight times enlarged, for a look
"""
import struct
import sys
import zlib

PALETTE = {  # key: (XPM colour, preview RGBA)
    " ": ("None", (0, 0, 0, 0)),
    ".": ("#2B2F36", (0x2B, 0x2F, 0x36, 255)),  # outlines
    "a": ("#E9ECF0", (0xE9, 0xEC, 0xF0, 255)),  # housing
    "b": ("#BEC4CC", (0xBE, 0xC4, 0xCC, 255)),  # housing shade
    "r": ("#A3ACB6", (0xA3, 0xAC, 0xB6, 255)),  # rail
    "R": ("#6B737C", (0x6B, 0x73, 0x7C, 255)),  # rail edge
    "u": ("#1F6FD1", (0x1F, 0x6F, 0xD1, 255)),  # front label
    "g": ("#3CCF4E", (0x3C, 0xCF, 0x4E, 255)),  # LED
    "k": ("#1B1D21", (0x1B, 0x1D, 0x21, 255)),  # socket openings
    "y": ("#E0AE2A", (0xE0, 0xAE, 0x2A, 255)),  # contacts
    "s": ("#8A96A3", (0x8A, 0x96, 0xA3, 255)),  # connector shell
}

# Geometry per size, in pixels. Rectangles are (x0, y0, x1, y1), ends exclusive.
GEOMETRY = {
    32: dict(rail=(0, 12, 32, 20), box=(7, 1, 25, 31), shade=2, label=(9, 3, 23, 7), led=(20, 4, 22, 6),
             dsub=(9, 9, 24, 15), rj45=(10, 18, 22, 27), tab=(14, 27, 18, 29)),
    48: dict(rail=(0, 18, 48, 30), box=(11, 2, 37, 46), shade=3, label=(14, 5, 34, 10), led=(30, 6, 32, 8),
             dsub=(14, 13, 33, 21), rj45=(15, 27, 33, 40), tab=(21, 40, 27, 43)),
}


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[" "] * size for _ in range(size)]

    def fill(self, rect, key):
        x0, y0, x1, y1 = rect
        for y in range(max(y0, 0), min(y1, self.size)):
            for x in range(max(x0, 0), min(x1, self.size)):
                self.px[y][x] = key

    def frame(self, rect, key):
        x0, y0, x1, y1 = rect
        self.fill((x0, y0, x1, y0 + 1), key)
        self.fill((x0, y1 - 1, x1, y1), key)
        self.fill((x0, y0, x0 + 1, y1), key)
        self.fill((x1 - 1, y0, x1, y1), key)

    def set(self, x, y, key):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = key


def draw(size):
    g = GEOMETRY[size]
    c = Canvas(size)

    # Top-hat rail behind the module: a light bar with dark edges and a darker middle groove.
    x0, y0, x1, y1 = g["rail"]
    c.fill(g["rail"], "r")
    c.fill((x0, y0, x1, y0 + 1), "R")
    c.fill((x0, y1 - 1, x1, y1), "R")
    mid = (y0 + y1) // 2
    c.fill((x0, mid - 1, x1, mid + 1), "b")

    # Housing with cut corners and a shaded right side.
    x0, y0, x1, y1 = g["box"]
    c.fill(g["box"], "a")
    c.fill((x1 - 1 - g["shade"], y0 + 1, x1 - 1, y1 - 1), "b")
    c.frame(g["box"], ".")
    for x, y in ((x0, y0), (x1 - 1, y0), (x0, y1 - 1), (x1 - 1, y1 - 1)):
        c.set(x, y, " ")

    # Front label strip with the power LED.
    c.fill(g["label"], "u")
    c.fill(g["led"], "g")

    # Serial port: a D-sub shell, narrower at the bottom, around two staggered rows of pins.
    x0, y0, x1, y1 = g["dsub"]
    h = y1 - y0
    pin_rows = []
    for row in range(h):
        inset = row * 2 // h
        lo, hi = x0 + inset, x1 - inset
        y = y0 + row
        if row in (0, h - 1):
            c.fill((lo, y, hi, y + 1), ".")
            continue
        c.fill((lo, y, hi, y + 1), "s")
        c.set(lo, y, ".")
        c.set(hi - 1, y, ".")
        if row in (1, h - 2):
            continue
        c.fill((lo + 2, y, hi - 2, y + 1), "k")
        pin_rows.append((lo + 2, hi - 2, y))
    first, last = pin_rows[0], pin_rows[-1]
    for x in range(first[0] + 1, first[1] - 1, 2):
        c.set(x, first[2], "y")
    for x in range(last[0] + 1, last[1] - 1, 2):
        c.set(x, last[2], "y")

    # Ethernet jack: a dark opening with its contacts along the top and the latch slot below.
    c.fill(g["rj45"], "k")
    c.frame(g["rj45"], ".")
    x0, y0, x1, y1 = g["rj45"]
    for x in range(x0 + 2, x1 - 2, 1):
        if (x - x0) % 2 == 0:
            c.set(x, y0 + 1, "y")
    tx0, ty0, tx1, ty1 = g["tab"]
    c.fill((tx0, y1 - 1, tx1, ty1), "k")
    c.fill((tx0 - 1, y1 - 1, tx0, ty1), ".")
    c.fill((tx1, y1 - 1, tx1 + 1, ty1), ".")
    c.fill((tx0 - 1, ty1 - 1, tx1 + 1, ty1), ".")
    return c


def xpm_lines(c):
    keys = [k for k in PALETTE if any(k in row for row in c.px)]
    lines = [f"{c.size} {c.size} {len(keys)} 1"]
    lines += [f"{k} c {PALETTE[k][0]}" for k in keys]
    lines += ["".join(row) for row in c.px]
    return lines


def write_png(path, c, zoom):
    n = c.size * zoom
    raw = b""
    for y in range(n):
        raw += b"\x00" + b"".join(bytes(PALETTE[c.px[y // zoom][x // zoom]][1]) for x in range(n))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def cpp_file():
    out = [
        "// The application icon: a DIN-rail converter with a serial port and an Ethernet jack, drawn for",
        "// this program. Generated by scripts/make_icon.py; edit the script, not this file.",
        "",
        '#include "res/resource.h"',
        '#include "res/templates.h"',
        "",
        "namespace kt4::res {",
        "namespace {",
        "",
        "// clang-format off",
    ]
    sizes = sorted(GEOMETRY)
    for size in sizes:
        out.append(f"constexpr const char* kAppIcon{size}[] = {{")
        out += [f'    "{line}",' for line in xpm_lines(draw(size))]
        out.append("};")
        out.append("")
    out.append("// clang-format on")
    out.append("")
    out.append("constexpr IconImage kAppIcon[] = {")
    for size in sizes:
        out.append(f"    {{{size}, kAppIcon{size}}},")
    out.append("};")
    out += [
        "",
        "}  // namespace",
        "",
        "std::span<const IconImage> FindIcon(int id) {",
        "  if (id == IDI_APP) {",
        "    return kAppIcon;",
        "  }",
        "  return {};",
        "}",
        "",
        "}  // namespace kt4::res",
    ]
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) == 3 and argv[1] == "--png":
        for size in sorted(GEOMETRY):
            write_png(f"{argv[2]}/icon{size}.png", draw(size), 8)
        return 0
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    sys.stdout.write(cpp_file())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
