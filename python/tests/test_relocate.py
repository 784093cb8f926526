"""The Python module's build that moves grown blocks into free space and rewrites their pointers."""
import random

import pytest

import vorlane_gbc


def noise(size, seed, alphabet=200):
    rng = random.Random(seed)
    return bytes(rng.randrange(alphabet) for _ in range(size))


def banked_image():
    """Four banks: blocks that touch at 0x8000 (bank 2), the second one's pointer at 0x4010 as
    address then bank byte, zeros at the end of bank 3."""
    image = bytearray(noise(4 * 0x4000, 1, 256))
    first, second = bytes(500) + b"end", b"the tile map of a town " * 30
    a, b = vorlane_gbc.compress(first), vorlane_gbc.compress(second)
    image[0x8000:0x8000 + len(a)] = a
    second_at = 0x8000 + len(a)
    image[second_at:second_at + len(b)] = b
    image[0xf000:] = bytes(0x1000)
    address = 0x4000 + second_at - 2 * 0x4000
    image[0x4010:0x4013] = bytes([address & 0xff, address >> 8, 2])
    return bytes(image), first, second, second_at


def test_a_grown_block_moves_and_its_pointer_follows():
    image, first, _, second_at = banked_image()
    grown = noise(900, 2)
    new = vorlane_gbc.rebuild(image, {0x8000: first, second_at: grown},
                              free=[(0xf000, 0xffff)], pointers={second_at: [(0x4010, "le16_bank")]})
    assert vorlane_gbc.decompress(new, 0xf000) == grown
    assert new[0x4010:0x4013] == bytes([0x00, 0x70, 0x03])
    assert new[second_at:0xf000] == image[second_at:0xf000]  # the old place is left
    assert new[:0x4010] == image[:0x4010]
    moved = new.blocks[1]
    assert (moved.offset, moved.fate, moved.new_offset, moved.pointers_rewritten) == (
        second_at, "moved", 0xf000, 1)
    assert moved.stored_length == len(vorlane_gbc.compress(grown))
    assert new.blocks[0].fate == "unchanged" and new.checksum == "no_header"


def test_refusals():
    image, _, _, second_at = banked_image()
    grown = noise(900, 2)
    cases = [
        ({"pointers": {second_at: [(0x4011, "le16_bank")]}, "free": [(0xf000, 0xffff)]},
         "Pointer error", "pointer at 0x4011 (le16_bank) holds"),
        ({"pointers": {second_at: [(0x4010, "le16_bank")]}, "free": [(0xf000, 0xf0ff)]},
         "Free space error", "the largest free piece is 0x100 bytes"),
        ({"pointers": {second_at: [(0x4010, "le16_bank")]},
          "free": [(0x8010, 0x8020), (0xf000, 0xffff)]},
         "Free space error", "free range 0x8010..0x8020 overlaps the block at "),
        ({"free": [(0xf000, 0xffff)]}, "Fit error", "does not fit"),
    ]
    for options, status, reason in cases:
        with pytest.raises(vorlane_gbc.Error) as failed:
            vorlane_gbc.rebuild(image, {second_at: grown}, **options)
        lines = str(failed.value).split("\n")
        assert lines[0] == status
        assert any(reason in line for line in lines[1:]), lines
    with pytest.raises(ValueError, match="is not"):
        vorlane_gbc.rebuild(image, {second_at: grown}, pointers={second_at: [(0x4010, "le17")]})
    with pytest.raises(ValueError, match="has no edit"):
        vorlane_gbc.rebuild(image, {}, pointers={second_at: [(0x4010, "le16")]})
