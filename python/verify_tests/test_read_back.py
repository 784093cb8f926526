"""The module over a test build of the library that corrupts every block it makes, between
compression and the read-back check: every call that makes a block refuses with "Verify error"
and hands over nothing, and what only decodes works as ever."""
import pytest

import vorlane_gbc


def block_of(data):
    """A block of literals only (no byte of data is 0, so the control code 0 opens no token)."""
    return bytes([len(data) & 0xff, len(data) >> 8, 0]) + data


TEXT = b"the old text of a block, long enough to be edited " * 4


def image_with_block():
    image = bytearray(b"\xee" * 0x1000)
    block = block_of(TEXT)
    image[0x400:0x400 + len(block)] = block
    return bytes(image)


def test_compress_and_replace_refuse():
    for smallest in (False, True):
        with pytest.raises(vorlane_gbc.Error, match="^Verify error$"):
            vorlane_gbc.compress(TEXT, smallest=smallest)
        image = bytearray(image_with_block())
        with pytest.raises(vorlane_gbc.Error, match="^Verify error$"):
            vorlane_gbc.replace(image, 0x400, b"short", smallest=smallest)
        assert image == image_with_block()


def test_rebuild_refuses_every_changed_block():
    image = image_with_block()
    assert vorlane_gbc.decompress(image, 0x400) == TEXT
    assert vorlane_gbc.rebuild(image, {0x400: TEXT}) == image  # unchanged: no block made
    cases = [
        ({0x400: b"short"}, {}),
        ({0x400: b"short"}, {"exact": True}),
        # Grown past its place, with a pointer and free space: the block made to move.
        ({0x400: bytes(range(1, 250)) * 2},
         {"free": [(0x800, 0xfff)], "pointers": {0x400: [(0x10, "le16")]}}),
    ]
    pointed = bytearray(image)
    pointed[0x10:0x12] = (0x400).to_bytes(2, "little")
    for edits, options in cases:
        with pytest.raises(vorlane_gbc.Error) as failed:
            vorlane_gbc.rebuild(bytes(pointed) if "pointers" in options else image, edits,
                                **options)
        assert str(failed.value).split("\n") == [
            "Verify error", "0x400: the new block does not read back as its data"]
