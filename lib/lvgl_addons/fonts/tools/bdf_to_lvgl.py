#!/usr/bin/env python3
"""Converts a BDF pixel font into the toolkit's built-in font format (C++ source).

Only the standard library is used. PCF fonts are converted to BDF with pcf2bdf first, so
the usual call is through generate.sh. A character the BDF font lacks is drawn with the
glyph of a look-alike character of the same font (listed in SUBSTITUTES); the converter
prints every substitution it made.
"""

import argparse
import sys

# The character set of the built-in fonts.
RANGES = [
    (0x20, 0x5F), (0x61, 0x7E),
    (0xA0, 0xA1), (0xA3, 0xA3), (0xA5, 0xA7), (0xA9, 0xA9), (0xAB, 0xAB), (0xAE, 0xAE),
    (0xB0, 0xB3), (0xB6, 0xB7), (0xB9, 0xB9), (0xBB, 0xBB), (0xBF, 0xBF), (0xD7, 0xD7),
    (0xF7, 0xF7), (0x401, 0x401), (0x410, 0x44F), (0x451, 0x451), (0x200A, 0x200A),
    (0x2013, 0x2014), (0x2018, 0x201A), (0x201C, 0x201E), (0x2020, 0x2022), (0x2026, 0x2026),
    (0x2039, 0x203A), (0x205F, 0x205F), (0x2070, 0x2070), (0x2074, 0x2079), (0x2080, 0x2089),
    (0x20AC, 0x20AC), (0x20BD, 0x20BD), (0x2122, 0x2122), (0x2190, 0x2199), (0x2211, 0x2212),
    (0x221A, 0x221A), (0x221E, 0x221E), (0x2248, 0x2248), (0x2260, 0x2260), (0x2264, 0x2265),
    (0x25B6, 0x25B6), (0x25C0, 0x25C0), (0xFF0F, 0xFF0F),
]

SUBSTITUTES = {
    0x200A: 0x20, 0x205F: 0x20, 0xA0: 0x20,
    0x2070: 0x30, 0x2074: 0x34, 0x2075: 0x35, 0x2076: 0x36, 0x2077: 0x37, 0x2078: 0x38,
    0x2079: 0x39, 0xB9: 0x31, 0xB2: 0x32, 0xB3: 0x33,
    **{0x2080 + i: 0x30 + i for i in range(10)},
    0x2013: 0x2D, 0x2014: 0x2D, 0x2212: 0x2D, 0x2018: 0x27, 0x2019: 0x27, 0x201A: 0x2C,
    0x201C: 0x22, 0x201D: 0x22, 0x201E: 0x22, 0x2039: 0x3C, 0x203A: 0x3E, 0xAB: 0x3C,
    0xBB: 0x3E, 0x2020: 0x2B, 0x2021: 0x2B, 0x2022: 0xB7, 0xB7: 0x2E, 0x2026: 0x2E,
    0x20AC: 0x45, 0x20BD: 0x50, 0x2122: 0x54, 0x2190: 0x3C, 0x2191: 0x5E, 0x2192: 0x3E,
    0x2193: 0x76, 0x2194: 0x2D, 0x2195: 0x7C, 0x2196: 0x5C, 0x2197: 0x2F, 0x2198: 0x5C,
    0x2199: 0x2F, 0x2211: 0x45, 0x221A: 0x76, 0x221E: 0x38, 0x2248: 0x7E, 0x2260: 0x3D,
    0x2264: 0x3C, 0x2265: 0x3E, 0x25B6: 0x3E, 0x25C0: 0x3C, 0xFF0F: 0x2F, 0xA9: 0x63,
    0xAE: 0x52, 0xA6: 0x7C, 0xA7: 0x53, 0xB6: 0x50, 0xD7: 0x78, 0xF7: 0x3A, 0xB1: 0x2B,
    0xB0: 0x6F, 0xA1: 0x21, 0xBF: 0x3F, 0xA3: 0x4C, 0xA5: 0x59,
}


def charset():
    out = []
    for a, b in RANGES:
        out.extend(range(a, b + 1))
    return out


def parse_bdf(path):
    glyphs = {}
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("STARTCHAR"):
            enc = adv = None
            bbx = None
            rows = []
            i += 1
            while not lines[i].startswith("ENDCHAR"):
                parts = lines[i].split()
                if parts[0] == "ENCODING":
                    enc = int(parts[1])
                elif parts[0] == "DWIDTH":
                    adv = int(parts[1])
                elif parts[0] == "BBX":
                    bbx = tuple(int(p) for p in parts[1:5])
                elif parts[0] == "BITMAP":
                    i += 1
                    while not lines[i].startswith("ENDCHAR"):
                        rows.append(lines[i].strip())
                        i += 1
                    break
                i += 1
            if enc is not None and enc >= 0 and bbx:
                w, h, xo, yo = bbx
                pixels = []
                for r in rows:
                    v = int(r, 16) if r else 0
                    nbits = len(r) * 4
                    pixels.append([(v >> (nbits - 1 - x)) & 1 for x in range(w)])
                glyphs[enc] = {"adv": adv, "w": w, "h": h, "x": xo, "y": yo, "px": pixels}
        i += 1
    return glyphs


def trim(g):
    """Drops empty rows and columns around the ink; an empty glyph keeps no box."""
    px = g["px"]
    rows = [y for y in range(len(px)) if any(px[y])]
    cols = [x for x in range(g["w"]) if any(px[y][x] for y in range(len(px)))]
    if not rows:
        return {"adv": g["adv"], "w": 0, "h": 0, "x": 0, "y": 0, "px": []}
    y0, y1, x0, x1 = rows[0], rows[-1], cols[0], cols[-1]
    return {
        "adv": g["adv"],
        "w": x1 - x0 + 1,
        "h": y1 - y0 + 1,
        "x": g["x"] + x0,
        # The box's bottom row, counted up from the base line.
        "y": g["y"] + (len(px) - 1 - y1),
        "px": [row[x0:x1 + 1] for row in px[y0:y1 + 1]],
    }


def pack(g):
    bits = [b for row in g["px"] for b in row]
    out = []
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
        out.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
    return out


def resolve(glyphs, cp, notes):
    seen = set()
    c = cp
    while c not in glyphs:
        if c in seen or c not in SUBSTITUTES:
            return None
        seen.add(c)
        c = SUBSTITUTES[c]
    if c != cp:
        notes.append(f"U+{cp:04X} drawn as U+{c:04X}")
    return glyphs[c]


def generate(bdf, name, line_height, base_line, source, include="lvgl_addons_fonts.h"):
    glyphs = parse_bdf(bdf)
    notes = []
    cps = charset()
    table = []
    for cp in cps:
        g = resolve(glyphs, cp, notes)
        if g is None:
            sys.exit(f"U+{cp:04X} is missing and has no substitute")
        g = trim(g)
        if cp in (0x200A,):
            g = dict(g, adv=1)
        table.append((cp, g))

    bitmap = []
    dscs = ["    {0, 0, 0, 0, 0, 0}, /* id 0: no glyph */"]
    for cp, g in table:
        index = len(bitmap)
        bitmap.extend(pack(g))
        dscs.append(f"    {{{index}, {g['adv'] * 16}, {g['w']}, {g['h']}, {g['x']}, {g['y']}}}, /* U+{cp:04X} */")

    # Sparse map over the whole set: code points relative to the first one.
    start = cps[0]
    unicode_list = [cp - start for cp in cps]
    if max(unicode_list) > 0xFFFF:
        sys.exit("character set does not fit one sparse map")

    def rows(values, per=16):
        return "\n".join(
            "    " + ", ".join(str(v) for v in values[i:i + per]) + ","
            for i in range(0, len(values), per))

    out = []
    out.append(f"// {name}: built-in pixel font, line height {line_height}, base line {base_line}.")
    out.append(f"// Generated by tools/bdf_to_lvgl.py from {source} (public domain); do not edit.")
    out.append(f'#include "{include}"')
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("const uint8_t glyph_bitmap[] = {")
    out.append(rows(bitmap) if bitmap else "    0,")
    out.append("};")
    out.append("")
    out.append("const lv_font_fmt_txt_glyph_dsc_t glyph_dsc[] = {")
    out.extend(dscs)
    out.append("};")
    out.append("")
    out.append("const uint16_t unicode_list[] = {")
    out.append(rows(unicode_list))
    out.append("};")
    out.append("")
    out.append("const lv_font_fmt_txt_cmap_t cmaps[] = {")
    out.append(f"    {{{start}, {unicode_list[-1] + 1}, 1, unicode_list, nullptr, {len(cps)},")
    out.append("     LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},")
    out.append("};")
    out.append("")
    out.append("const lv_font_fmt_txt_dsc_t font_dsc = {")
    out.append("    glyph_bitmap, glyph_dsc, cmaps, nullptr, 0, 1, 1, 0, LV_FONT_FMT_TXT_PLAIN,")
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f"const lv_font_t {name} = {{")
    out.append("    lv_font_get_glyph_dsc_fmt_txt, lv_font_get_bitmap_fmt_txt, nullptr,")
    out.append(f"    {line_height}, {base_line}, LV_FONT_SUBPX_NONE, 0, 1, -1, 1, &font_dsc, nullptr, nullptr,")
    out.append("};")
    return "\n".join(out) + "\n", notes


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("bdf")
    ap.add_argument("--name", required=True)
    ap.add_argument("--line-height", type=int, required=True)
    ap.add_argument("--base-line", type=int, required=True)
    ap.add_argument("--source", required=True, help="font named in the generated header")
    ap.add_argument("--include", default="lvgl_addons_fonts.h",
                    help="header that declares the font")
    ap.add_argument("-o", "--output", required=True)
    args = ap.parse_args()
    text, notes = generate(args.bdf, args.name, args.line_height, args.base_line, args.source,
                           args.include)
    with open(args.output, "w") as f:
        f.write(text)
    for n in notes:
        print(f"{args.name}: {n}")


if __name__ == "__main__":
    main()
