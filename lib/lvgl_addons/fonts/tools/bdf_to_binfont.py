#!/usr/bin/env python3
"""Converts a BDF pixel font into the toolkit's binary font format (a file for the card, read
by the font loader), with the character set, look-alike substitutes and trimming of the
built-in fonts' converter (bdf_to_lvgl.py beside this script).

Only the standard library is used. PCF fonts are converted to BDF with pcf2bdf first.
"""

import argparse
import struct
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
from bdf_to_lvgl import charset, parse_bdf, resolve, trim


def glyph_table(bdf, notes):
    glyphs = parse_bdf(bdf)
    table = []
    for cp in charset():
        g = resolve(glyphs, cp, notes)
        if g is None:
            sys.exit(f"U+{cp:04X} is missing and has no substitute")
        g = trim(g)
        if cp in (0x200A,):
            g = dict(g, adv=1)
        table.append((cp, g))
    return table


def signed_bits(values):
    """Bits that hold every value as two's complement."""
    n = 1
    while not all(-(1 << (n - 1)) <= v < (1 << (n - 1)) for v in values):
        n += 1
    return n


def unsigned_bits(values):
    return max(1, max(values).bit_length())


def table_bytes(tag, body):
    body = bytes(body)
    body += bytes(-(len(body) + 8) % 4)  # tables keep 4-byte alignment
    return struct.pack("<I", len(body) + 8) + tag + body


def generate_bin(bdf, line_height, base_line, font_size):
    """The binary font format: tables "head", "cmap", "loca" and "glyf" (the head counts the
    three after it, as other writers of the format do), one bit per pixel,
    uncompressed, one sparse character map over the whole set."""
    notes = []
    table = glyph_table(bdf, notes)
    cps = [cp for cp, _ in table]
    glyphs = [g for _, g in table]
    xy_bits = signed_bits([g["x"] for g in glyphs] + [g["y"] for g in glyphs])
    wh_bits = unsigned_bits([g["w"] for g in glyphs] + [g["h"] for g in glyphs])
    adv_bits = unsigned_bits([g["adv"] for g in glyphs])

    glyf = bytearray()
    offsets = [8, 8]  # glyph 0 (none) is empty; offsets count from the table's start
    for g in glyphs:
        bits = []

        def put(value, n):
            bits.extend((value >> (n - 1 - k)) & 1 for k in range(n))

        put(g["adv"], adv_bits)
        put(g["x"] & ((1 << xy_bits) - 1), xy_bits)
        put(g["y"] & ((1 << xy_bits) - 1), xy_bits)
        put(g["w"], wh_bits)
        put(g["h"], wh_bits)
        bits.extend(b for row in g["px"] for b in row)
        bits += [0] * (-len(bits) % 8)
        glyf += bytes(sum(bits[i + k] << (7 - k) for k in range(8)) for i in range(0, len(bits), 8))
        offsets.append(8 + len(glyf))
    offsets.pop()
    long_offsets = offsets[-1] > 0xFFFF

    ascent = line_height - base_line
    descent = -base_line
    min_y = min((g["y"] for g in glyphs if g["h"]), default=0)
    max_y = max((g["y"] + g["h"] for g in glyphs if g["h"]), default=0)
    head = struct.pack("<IHHHhHhHhhHHBBBBBBBBBBhH", 1, 3, font_size, ascent, descent, ascent,
                       descent, 0, min_y, max_y, 0, 0, 1 if long_offsets else 0, 0, 0, 1,
                       xy_bits, wh_bits, adv_bits, 0, 0, 0, 0, 0)
    start = cps[0]
    unicode_list = [cp - start for cp in cps]
    if unicode_list[-1] > 0xFFFF:
        sys.exit("character set does not fit one sparse map")
    cmap = struct.pack("<I", 1)
    cmap += struct.pack("<IIHHHBB", 12 + 16, start, unicode_list[-1] + 1, 1, len(cps), 3, 0)
    cmap += b"".join(struct.pack("<H", u) for u in unicode_list)
    loca = struct.pack("<I", len(offsets))
    loca += b"".join(struct.pack("<I" if long_offsets else "<H", o) for o in offsets)
    data = (table_bytes(b"head", head) + table_bytes(b"cmap", cmap) + table_bytes(b"loca", loca) +
            table_bytes(b"glyf", glyf))
    return data, notes


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("bdf")
    ap.add_argument("--name", required=True, help="font named in the notes")
    ap.add_argument("--line-height", type=int, required=True)
    ap.add_argument("--base-line", type=int, required=True)
    ap.add_argument("--font-size", type=int, default=0, help="size recorded in the head table")
    ap.add_argument("-o", "--output", required=True)
    args = ap.parse_args()
    data, notes = generate_bin(args.bdf, args.line_height, args.base_line,
                               args.font_size or args.line_height)
    with open(args.output, "wb") as f:
        f.write(data)
    for n in notes:
        print(f"{args.name}: {n}")


if __name__ == "__main__":
    main()
