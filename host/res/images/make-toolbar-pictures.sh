#!/usr/bin/env bash
# Draws the toolbar pictures that the desktop's icon theme has no name for, as 24 x 24 PNGs with
# transparency (ImageMagick; drawn at 96 x 96 and scaled down so the edges are smooth):
#   900.png  Find Next      magnifier with an arrow pointing down
#   901.png  Find Previous  magnifier with an arrow pointing up
#   902.png  Next Mark      bookmark ribbon with an arrow pointing right
# Run from anywhere: ./make-toolbar-pictures.sh [output folder, default: this folder].
set -euo pipefail
out=${1:-$(dirname "$0")}
S=96
magnifier=(-fill none -stroke '#3465a4' -strokewidth 8 -draw "circle 38,38 38,14"
           -stroke '#555753' -strokewidth 12 -draw "line 56,56 80,80"
           -fill '#dbe6f4' -stroke none -draw "circle 38,38 38,18")
arrow=(-fill '#4e9a06' -stroke '#2e6b00' -strokewidth 3)
convert -size ${S}x${S} xc:none "${magnifier[@]}" "${arrow[@]}" -draw "polygon 60,62 92,62 76,90" \
  -resize 24x24 -strip "$out/900.png"
convert -size ${S}x${S} xc:none "${magnifier[@]}" "${arrow[@]}" -draw "polygon 60,90 92,90 76,62" \
  -resize 24x24 -strip "$out/901.png"
convert -size ${S}x${S} xc:none \
  -fill '#ef2929' -stroke '#a40000' -strokewidth 4 -draw "polygon 14,6 54,6 54,78 34,60 14,78" \
  "${arrow[@]}" -draw "polygon 56,46 74,46 74,32 94,58 74,84 74,70 56,70" \
  -resize 24x24 -strip "$out/902.png"
# The pointer of the rows' time column, 32 x 32 with transparency (drawn at 128 x 128; its hot
# spot, the arrow's tip, is at 1,1):
#   201.png  arrow with a clock
convert -size 128x128 xc:none \
  -fill black -stroke white -strokewidth 4 -draw "polygon 4,4 4,84 24,66 38,96 52,90 38,60 64,60" \
  -fill white -stroke black -strokewidth 6 -draw "circle 90,90 90,56" \
  -stroke black -strokewidth 6 -draw "line 90,90 90,66" -draw "line 90,90 108,98" \
  -resize 32x32 -strip "$out/201.png"
