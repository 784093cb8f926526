#!/usr/bin/env bash
# The README's quick start as a translator runs it: unpack with a table and pictures, edit a text
# in a text editor's way and a picture in an image editor's way, pack with a patch. The printed
# lines must be the README's. Usage: quick_start.sh TOOL PYTHON (Pillow edits the picture).
set -euo pipefail
tool=$1
python=$2
"$python" -c 'import PIL' 2>/dev/null || { echo "Pillow is not installed for $python"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A table of letters, a dialogue block at 0x4000 and a block of tiles at 0x5000.
"$python" - <<'PY'
import random
letters = "abcdefghijklmnopqrstuvwxyz"
with open("game.tbl", "w", newline="\n") as f:
    f.write("# letters\n")
    for i, c in enumerate(letters):
        f.write("%02X=%s\n" % (0x80 + i, c))
    f.write("A0= \n/FF=[end]\n*FE\n")
code = {c: 0x80 + i for i, c in enumerate(letters)}
code[" "] = 0xA0
text = "the potion is in the chest the potion is near the door " * 6
open("dialogue.bin", "wb").write(bytes(code[c] for c in text) + b"\xff")
random.seed(1)
tiles = bytes(random.choice([0, 0xFF, 0x3C, 0x66]) for _ in range(16)) * 20
tiles += bytes(random.randrange(256) for _ in range(64))
open("font.bin", "wb").write(tiles)
open("game.gbc", "wb").write(bytes(0x8000))
PY
"$tool" -q c dialogue.bin game.gbc 0x4000
"$tool" -q c font.bin game.gbc 0x5000

"$tool" --unpack --tbl game.tbl --png game.gbc work 2>unpack.err
grep -qx '# scanned 32768 offsets, 2 exact blocks, 2 unpacked, 1 of them also as pictures, 1 of them as text' unpack.err
grep -q '{"offset": "0x5000", "file": "blocks/5000.bin", "size": "0x180", "stored_length": "0x62", "code": "0x01", "tiles": 24}' work/manifest.json

# The text edited as a text editor saves it (CRLF line ends), the picture re-saved as truecolour.
sed -i 's/potion/elixir/g; s/$/\r/' work/blocks/4000.txt
"$python" - <<'PY'
from PIL import Image
picture = Image.open("work/blocks/5000.png").convert("RGB")
picture.putpixel((0, 0), (0, 0, 0))
picture.save("work/blocks/5000.png")
PY
sed -i 's|"blocks/5000.bin"|"blocks/5000.png"|' work/manifest.json

"$tool" --pack --patch hack.bps work game.gbc new.gbc >pack.out 2>pack.err
printf '%s\n' \
    '    offset      old      new     size block' \
    '    0x4000     0x39     0x39    0x14b exact' \
    '    0x5000     0x62     0x5d    0x180 smallest' | cmp - pack.out
grep -qx '# 2 entries, 2 changed, 5 bytes to spare in the changed slots, checksum: no header' pack.err

# What was meant: the text with its new word, the tiles with one pixel changed.
"$tool" -q d new.gbc text.bin 0x4000
"$python" -c '
import sys
letters = "abcdefghijklmnopqrstuvwxyz"
code = {c: 0x80 + i for i, c in enumerate(letters)}
code[" "] = 0xA0
want = bytes(code[c] for c in "the elixir is in the chest the elixir is near the door " * 6) + b"\xff"
sys.exit(open("text.bin", "rb").read() != want)'
"$tool" -q d new.gbc tiles.bin 0x5000
"$python" -c '
import sys
old = bytearray(open("font.bin", "rb").read())
old[0] |= 0x80; old[1] |= 0x80  # the first pixel of the first tile, index 3
sys.exit(open("tiles.bin", "rb").read() != bytes(old))'
test -s hack.bps
echo "the quick start holds"
