#!/bin/sh
# Regenerates the built-in fonts from Debian's misc-fixed fonts (xfonts-base, pcf2bdf).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$here")
misc=/usr/share/fonts/X11/misc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gen() { # pcf name line-height base-line [output-dir include]
    pcf2bdf -o "$tmp/$1.bdf" "$misc/$1.pcf.gz"
    python3 "$here/bdf_to_lvgl.py" "$tmp/$1.bdf" --name "$2" --line-height "$3" \
        --base-line "$4" --source "misc-fixed $1" --include "${6:-lvgl_addons_fonts.h}" \
        -o "${5:-$out}/$2.cpp"
}
gen 4x6 lv_font_zarn_regular_5 9 2
gen 6x10 lv_font_zarn_regular_7 11 2
gen 6x13 lv_font_zarn_regular_9 13 2
# The toolkit's own default font (text that no style gives a font), the smallest of them.
gen 4x6 lv_font_builtin_small 9 2 "$out/../../platform/lvgl/src/font" lv_private.h
