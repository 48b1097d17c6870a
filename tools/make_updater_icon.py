#!/usr/bin/env python3
"""Draws the updater's icon, src/updater/resources/KivantoUpdater.ico.

A departure clock on a dark teal tile: the program keeps a handheld's departure times current.
Each size is drawn for itself (the lines stay crisp at 16 pixels) and stored as a PNG image inside
the ICO container, which Windows reads from Vista on. Run from the repository root:
    /usr/bin/python3 tools/make_updater_icon.py   (python3-cairo is a Debian package)
"""

import io
import math
import os
import struct

import cairo

SIZES = (16, 24, 32, 48, 256)
TARGET = os.path.join("src", "updater", "resources", "KivantoUpdater.ico")


def rounded_square(ctx, size, radius):
    ctx.new_sub_path()
    ctx.arc(size - radius, radius, radius, -math.pi / 2, 0)
    ctx.arc(size - radius, size - radius, radius, 0, math.pi / 2)
    ctx.arc(radius, size - radius, radius, math.pi / 2, math.pi)
    ctx.arc(radius, radius, radius, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def draw(size):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    ctx = cairo.Context(surface)
    rounded_square(ctx, size, size * 0.18)
    ctx.set_source_rgb(0.05, 0.36, 0.40)
    ctx.fill()

    centre = size / 2
    face = size * 0.36
    ctx.arc(centre, centre, face, 0, 2 * math.pi)
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()

    # Hands at ten past ten, the tile's colour on the white face.
    ctx.set_source_rgb(0.05, 0.36, 0.40)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_width(max(1.5, size * 0.07))
    for angle, length in ((-60, 0.55), (60, 0.78)):
        radians = math.radians(angle)  # clockwise from twelve
        ctx.move_to(centre, centre)
        ctx.line_to(centre + math.sin(radians) * face * length, centre - math.cos(radians) * face * length)
        ctx.stroke()
    ctx.arc(centre, centre, max(1.0, size * 0.05), 0, 2 * math.pi)
    ctx.fill()

    data = io.BytesIO()
    surface.write_to_png(data)
    return data.getvalue()


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    payload = b""
    for size, png in images:
        # A width or height of 256 is written as 0.
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(payload))
        payload += png
    return header + directory + payload


def main():
    with open(TARGET, "wb") as out:
        out.write(ico([(size, draw(size)) for size in SIZES]))


if __name__ == "__main__":
    main()
