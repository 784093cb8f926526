"""The Python module's pointer tables: find_tables on a made image, and tables in rebuild()."""
import random

import pytest

import vorlane_gbc

WORDS = b"the king said that you must go north to find the old tower and its keeper".split()


def text(size, seed):
    rng = random.Random(seed)
    out = b""
    while len(out) < size:
        out += rng.choice(WORDS) + b" "
    return out[:size]


def address(offset):
    bank = offset // 0x4000
    return offset if bank == 0 else 0x4000 + offset - bank * 0x4000, bank


def table_image():
    """Four banks of noise; six short texts as blocks at 0x8000 on (bank 2), each led to by a
    le16_bank slot of a table at 0x4100 (bank 1), the fourth slot null; zeros at the end of bank
    3."""
    rng = random.Random(3)
    image = bytearray(rng.randrange(256) for _ in range(4 * 0x4000))
    image[0xf000:] = bytes(0x1000)
    at = 0x8000
    offsets, data = [], []
    for i in range(6):
        d = text(80 + 40 * i, i)
        block = vorlane_gbc.compress(d)
        image[at:at + len(block)] = block
        offsets.append(at)
        data.append(d)
        at += len(block)
    slots = offsets[:3] + [None] + offsets[3:]
    for k, target in enumerate(slots):
        site = 0x4100 + 3 * k
        if target is None:
            image[site:site + 3] = b"\xff\xff\xff"
        else:
            a, bank = address(target)
            image[site:site + 3] = bytes([a & 0xff, a >> 8, bank])
    return bytes(image), offsets, data


def test_find_tables_finds_the_table_with_its_null_slot():
    image, _, _ = table_image()
    found = vorlane_gbc.find_tables(image)
    assert [f.table for f in found] == [(0x4100, 7, "le16_bank", 3, 0)]
    assert found[0].blocks == 6 and found[0].distinct == 6
    assert "at=0x4100" in repr(found[0])
    assert vorlane_gbc.find_tables(image, min_count=7) == []
    with pytest.raises(vorlane_gbc.Error):
        vorlane_gbc.find_tables(image, min_count=1)


def test_a_grown_block_moves_and_its_slot_follows():
    image, offsets, data = table_image()
    edits = dict(zip(offsets, data))
    edits[offsets[1]] = text(600, 99)
    new = vorlane_gbc.rebuild(image, edits, free=[(0xf000, 0xffff)],
                              tables=[(0x4100, 7, "le16_bank")])
    assert vorlane_gbc.decompress(new, 0xf000) == edits[offsets[1]]
    assert new[0x4103:0x4106] == bytes([0x00, 0x70, 0x03])
    # Unedited, the build gives the image back.
    assert vorlane_gbc.rebuild(image, dict(zip(offsets, data)),
                               tables=[(0x4100, 7, "le16_bank", 3)]) == image


def test_table_refusals():
    image, offsets, data = table_image()
    edits = dict(zip(offsets[1:], data[1:]))  # no edit for the first slot's block
    with pytest.raises(vorlane_gbc.Error) as failed:
        vorlane_gbc.rebuild(image, edits, tables=[(0x4100, 7, "le16_bank")])
    lines = str(failed.value).split("\n")
    assert lines[0] == "Pointer error"
    assert lines[1] == ("0x4100: slot 0 of the table at 0x4100 (7 le16_bank slots) holds 0x4000 "
                        "bank 0x2, the address of 0x8000, where no entry's block starts")
    with pytest.raises(vorlane_gbc.Error, match="overlaps the free range"):
        vorlane_gbc.rebuild(image, dict(zip(offsets, data)), free=[(0x4100, 0x41ff)],
                            tables=[(0x4100, 7, "le16_bank")])
    with pytest.raises(ValueError):
        vorlane_gbc.rebuild(image, edits, tables=[(0x4100, 7)])
    with pytest.raises(ValueError, match="is not"):
        vorlane_gbc.rebuild(image, edits, tables=[(0x4100, 7, "le24")])
