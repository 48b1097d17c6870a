#!/usr/bin/python3
"""Draws station-timetable-like PDFs for the Tokyo Metro tests (Debian python3-cairo, Noto CJK).

The tests describe what a page shows and this script only draws it, so that every fixture, hostile
ones included, is made here from text the test controls and no real timetable PDF is ever needed.

    make_timetable_pdf.py SPEC.json OUT.pdf

SPEC.json:
    {"pages": [[<block>, ...], ...]}            one list of blocks per page (a page may be empty)
    <block> = {"x": points, "y": points of the first baseline, "size": font points,
               "leading": line distance in font sizes (default 1.3),
               "lines": ["text", ...],            lines are drawn downwards
               "wide_space": "glyph" or "advance", "wide_space_em": ems (default 1)}
                                                  how an ideographic space (U+3000) is printed:
                                                  as the font's glyph (default), or as a gap of
                                                  that many ems with no glyph, the way layout
                                                  programs set a spaced-out label

    <block> = {"x": ..., "y": ..., "size": ..., "cluster": "text", "count": n}
                                                  n copies of one glyph, each standing for the
                                                  whole text (a PDF ActualText span), which is how a
                                                  small file can carry a very long text

    <block> = {"x": ..., "y": ..., "noise": [width, height], "seed": n}
                                                  an image of random pixels, which no filter can
                                                  shrink: the way to make a file of a given size

Page size is A4 portrait. Text is drawn with Noto Sans CJK JP, so Japanese and ASCII share a font.
"""

import json
import random
import sys

import cairo

FONT = "Noto Sans CJK JP"
WIDTH, HEIGHT = 595, 842


def draw_noise(context, block):
    width, height = (int(v) for v in block["noise"])
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    data = surface.get_data()
    data[:] = random.Random(int(block.get("seed", 1))).randbytes(len(data))
    surface.mark_dirty()
    context.save()
    context.translate(float(block["x"]), float(block["y"]))
    context.scale(100.0 / width, 100.0 / height)
    context.set_source_surface(surface, 0, 0)
    context.paint()
    context.restore()


def draw_clusters(context, block, size):
    text = block["cluster"]
    glyphs, _, _ = context.get_scaled_font().text_to_glyphs(0, 0, text[0], True)
    index = glyphs[0].index
    encoded = len(text.encode("utf-8"))
    for n in range(int(block["count"])):
        x = float(block["x"]) + (n % 20) * size * 2
        y = float(block["y"]) + (n // 20) * size * 2
        context.show_text_glyphs(text, [cairo.Glyph(index, x, y)], [cairo.TextCluster(encoded, 1)], 0)


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: make_timetable_pdf.py SPEC.json OUT.pdf", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as handle:
        spec = json.load(handle)
    surface = cairo.PDFSurface(sys.argv[2], WIDTH, HEIGHT)
    context = cairo.Context(surface)
    context.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    for page in spec["pages"]:
        for block in page:
            size = float(block.get("size", 8))
            context.set_font_size(size)
            y = float(block["y"])
            if "noise" in block:
                draw_noise(context, block)
                continue
            if "cluster" in block:
                draw_clusters(context, block, size)
                continue
            advance = block.get("wide_space", "glyph") == "advance"
            for line in block["lines"]:
                context.move_to(float(block["x"]), y)
                if not advance:
                    context.show_text(line)
                else:
                    for index, piece in enumerate(line.split("\u3000")):
                        if index > 0:
                            context.rel_move_to(size * float(block.get("wide_space_em", 1)), 0)
                        if piece:
                            context.show_text(piece)
                y += size * float(block.get("leading", 1.3))
        context.show_page()
    surface.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())
