#!/usr/bin/env python3
"""Writes Python's cp932 codec mappings to a file for tests/core/text_test.cpp to compare against.

Usage: cp932_reference.py OUTPUT
Lines:
  E <code point hex> <bytes hex>|-         encoding of one code point (the whole BMP without
                                            surrogates, plus a few astral ones)
  D <bytes hex> <UTF-8 of the result hex>|-  decoding of every single byte and every byte pair
"""

import codecs
import sys

ASTRAL = [0x10000, 0x1F600, 0x20B9F, 0x2A6B2, 0xE0100, 0x10FFFF]


def main():
    lines = []
    for code_point in list(range(0xD800)) + list(range(0xE000, 0x10000)) + ASTRAL:
        try:
            data = codecs.encode(chr(code_point), "cp932", "strict").hex()
        except UnicodeEncodeError:
            data = "-"
        lines.append("E %x %s" % (code_point, data))
    inputs = [bytes([b]) for b in range(256)]
    inputs += [bytes([a, b]) for a in range(256) for b in range(256)]
    for data in inputs:
        try:
            text = codecs.decode(data, "cp932", "strict").encode("utf-8").hex()
        except UnicodeDecodeError:
            text = "-"
        # An empty result cannot occur: every accepted byte yields a character.
        lines.append("D %s %s" % (data.hex(), text))
    with open(sys.argv[1], "w", encoding="ascii") as f:
        f.write("\n".join(lines))
        f.write("\n")


if __name__ == "__main__":
    main()
