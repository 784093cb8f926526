"""The Python module vorlane_gbc: round trips, the sample image, every refusal's message."""
import os
import pathlib
import pickle
import random

import pytest

import vorlane_gbc

SAMPLES = pathlib.Path(os.environ.get(
    "VORLANE_SAMPLES", pathlib.Path(__file__).resolve().parents[2] / "samples"))
SAMPLE_OFFSET = 0x100


def text(size, seed):
    words = [b"the ", b"tile ", b"map ", b"of ", b"a ", b"town ", b"potion ", b"\n"]
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


def noise(size, seed, alphabet=200):
    rng = random.Random(seed)
    return bytes(rng.randrange(alphabet) for _ in range(size))


@pytest.fixture(scope="module")
def sample():
    return (SAMPLES / "sample.gbc").read_bytes(), (SAMPLES / "sample.txt").read_bytes()


def test_version_is_the_projects():
    assert vorlane_gbc.__version__ == os.environ.get("VORLANE_VERSION", vorlane_gbc.__version__)
    assert vorlane_gbc.MAX_INPUT_SIZE == 61440


def test_sample_block_decompresses_to_the_sample_text(sample):
    image, expected = sample
    assert vorlane_gbc.decompress(image, SAMPLE_OFFSET) == expected
    info = vorlane_gbc.block_info(image, SAMPLE_OFFSET)
    assert (info.size, info.produced, info.whole, info.exact) == (len(expected), len(expected),
                                                                  True, True)
    assert vorlane_gbc.compress(expected) == image[SAMPLE_OFFSET:SAMPLE_OFFSET + info.stored_length]


@pytest.mark.parametrize("data", [b"", b"A", text(5000, 1), bytes(3000), noise(700, 2),
                                  text(61440, 3)],
                         ids=["empty", "one byte", "text", "zeros", "incompressible", "largest"])
def test_round_trip(data):
    exact = vorlane_gbc.compress(data)
    smallest = vorlane_gbc.compress(data, smallest=True)
    assert len(exact) <= len(data) + 3
    assert len(smallest) <= len(exact)
    assert vorlane_gbc.decompress(exact, 0) == data
    assert vorlane_gbc.decompress(smallest, 0) == data
    info = vorlane_gbc.block_info(b"\xee" * 5 + exact, 5)
    assert (info.size, info.stored_length, info.whole, info.exact) == (len(data), len(exact),
                                                                       True, True)


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview], ids=lambda k: k.__name__)
def test_takes_any_bytes_like_object(kind, sample):
    image, expected = sample
    assert vorlane_gbc.decompress(kind(image), SAMPLE_OFFSET) == expected
    assert vorlane_gbc.compress(kind(expected)) == vorlane_gbc.compress(expected)


def test_a_block_past_the_image_end_reads_zeros_as_d_mode_does():
    # Size 5, code 00, two literals; the zeros past the end are a token 00 00 00.
    assert vorlane_gbc.decompress(b"\x05\x00\x00AB", 0) == b"ABABAB"
    info = vorlane_gbc.block_info(b"\x05\x00\x00AB", 0)
    assert (info.stored_length, info.produced, info.whole, info.exact) == (8, 6, False, False)


@pytest.mark.parametrize("call, message", [
    (lambda: vorlane_gbc.compress(bytes(range(256))), "Control code error"),
    (lambda: vorlane_gbc.compress(b"a" * 61441), "Input size error"),
    (lambda: vorlane_gbc.compress(b"a" * 61441, smallest=True), "Input size error"),
    (lambda: vorlane_gbc.decompress(b"\x01", 0), "Offset error"),
    (lambda: vorlane_gbc.decompress(b"\x01\x00\x00A", 3), "Offset error"),
    (lambda: vorlane_gbc.decompress(b"", 0), "Offset error"),
    (lambda: vorlane_gbc.block_info(b"\x01\x00\x00A", 10), "Offset error"),
    (lambda: vorlane_gbc.replace(bytearray(b"\x01\x00\x00A"), 0, b"AB"), "Fit error"),
], ids=["all byte values", "too big", "too big, smallest", "one byte", "one size byte left",
        "empty image", "offset past the end", "longer block"])
def test_refusals_raise_the_tools_message(call, message):
    with pytest.raises(vorlane_gbc.Error) as caught:
        call()
    assert str(caught.value) == message
    assert isinstance(caught.value, ValueError)


def test_replace_writes_only_what_fits(sample):
    image, expected = sample
    rom = bytearray(image)
    shorter = expected.replace(b"o", b"0")[:150]
    length = vorlane_gbc.replace(rom, SAMPLE_OFFSET, shorter)
    assert vorlane_gbc.decompress(rom, SAMPLE_OFFSET) == shorter
    assert rom[:SAMPLE_OFFSET] == image[:SAMPLE_OFFSET]
    assert rom[SAMPLE_OFFSET + length:] == image[SAMPLE_OFFSET + length:]

    rom = bytearray(image)
    with pytest.raises(vorlane_gbc.Error, match="^Fit error$"):
        vorlane_gbc.replace(rom, SAMPLE_OFFSET, expected + noise(300, 4))
    assert rom == image
    with pytest.raises((BufferError, TypeError)):
        vorlane_gbc.replace(image, SAMPLE_OFFSET, shorter)  # bytes cannot be written


def test_scan_lists_exact_blocks_only():
    blocks = [vorlane_gbc.compress(text(2000, 5)), vorlane_gbc.compress(bytes(500)),
              vorlane_gbc.compress(text(4000, 6))]
    image = noise(3000, 7, 256) + blocks[0] + noise(500, 8, 256) + blocks[1] + blocks[2]
    planted = [3000, 3000 + len(blocks[0]) + 500, 3000 + len(blocks[0]) + 500 + len(blocks[1])]
    found = vorlane_gbc.scan(image, min_size=32, all=True, threads=2)
    assert [b.offset for b in found] == sorted(b.offset for b in found)
    for b in found:
        info = vorlane_gbc.block_info(image, b.offset)
        assert info.exact and info.stored_length == b.stored_length and b.end <= len(image)
        assert (b.size, b.code) == (info.size, info.code)
    assert vorlane_gbc.scan(b"") == []
    # Every planted block is found: a scan that finds nothing fails here.
    assert set(planted) <= {b.offset for b in found}


def planted_image():
    """Noise with three blocks of text at 0x100, 0x900 and 0x1000; their data."""
    image = bytearray(noise(0x2000, 5))
    data = {}
    for offset, seed in ((0x100, 6), (0x900, 7), (0x1000, 8)):
        data[offset] = text(800, seed)
        block = vorlane_gbc.compress(data[offset])
        image[offset:offset + len(block)] = block
    return bytes(image), data


def apply_ips(source, patch):
    assert patch[:5] == b"PATCH"
    out, at = bytearray(source), 5
    while patch[at:at + 3] != b"EOF":
        offset = int.from_bytes(patch[at:at + 3], "big")
        size = int.from_bytes(patch[at + 3:at + 5], "big")
        at += 5
        if size == 0:
            size, value = int.from_bytes(patch[at:at + 2], "big"), patch[at + 2:at + 3]
            chunk, at = value * size, at + 3
        else:
            chunk, at = patch[at:at + size], at + size
        out[offset:offset + size] = chunk
    if len(patch) == at + 6:
        del out[int.from_bytes(patch[at + 3:], "big"):]
    return bytes(out)


def test_rebuild_and_patch():
    image, data = planted_image()
    assert vorlane_gbc.rebuild(image, {}) == image
    assert vorlane_gbc.rebuild(bytearray(image), dict(data)) == image
    new = vorlane_gbc.rebuild(image, {0x900: data[0x900][:300], 0x100: b"hello"}, threads=2)
    assert len(new) == len(image)
    assert vorlane_gbc.decompress(new, 0x900) == data[0x900][:300]
    assert vorlane_gbc.decompress(new, 0x100) == b"hello"
    assert vorlane_gbc.decompress(new, 0x1000) == data[0x1000]
    ips = vorlane_gbc.make_ips(image, new)
    assert apply_ips(image, ips) == new
    bps = vorlane_gbc.make_bps(image, new)
    assert bps[:4] == b"BPS1" and len(bps) < 1000
    assert apply_ips(image, vorlane_gbc.make_ips(image, image[:100])) == image[:100]


def test_rebuild_reports_each_edit_as_pack_does():
    """The result is the image's bytes, with each edit's fate in offset order and the checksum."""
    image, data = planted_image()
    shorter = data[0x900][:300]
    grown = noise(1200, 10)  # literals: only the smallest block of runs could fit, and it does not
    zeros = bytes(12000)  # the exact block of 96-byte matches is longer than the old one
    new = vorlane_gbc.rebuild(image, {0x1000: data[0x1000], 0x900: shorter, 0x100: zeros})
    assert isinstance(new, vorlane_gbc.RebuildResult) and isinstance(new, bytes)
    assert type(bytes(new)) is bytes and bytes(new) == new.image == new
    assert new.checksum == "no_header"
    old = {offset: vorlane_gbc.block_info(image, offset).stored_length for offset in data}
    smallest = len(vorlane_gbc.compress(zeros, smallest=True))
    assert len(vorlane_gbc.compress(zeros)) > old[0x100] >= smallest
    assert new.blocks == [
        vorlane_gbc.RebuiltBlock(0x100, "smallest", 0x100, old[0x100], smallest, 12000, 0),
        vorlane_gbc.RebuiltBlock(0x900, "exact", 0x900, old[0x900],
                                 len(vorlane_gbc.compress(shorter)), 300, 0),
        vorlane_gbc.RebuiltBlock(0x1000, "unchanged", 0x1000, old[0x1000], old[0x1000], 800, 0),
    ]
    assert new.blocks[1].fate == "exact" and new.blocks[1].size == 300
    assert repr(new.blocks[2]) == (
        "RebuiltBlock(offset=0x1000, fate='unchanged', new_offset=0x1000, old_stored_length=%#x, "
        "stored_length=%#x, size=0x320, pointers_rewritten=0)" % (old[0x1000], old[0x1000]))
    assert repr(new).startswith("RebuildResult(<8192 bytes>, blocks=[RebuiltBlock(offset=0x100, ")
    assert pickle.loads(pickle.dumps(new)).blocks == new.blocks
    with pytest.raises(vorlane_gbc.Error, match="^Fit error"):
        vorlane_gbc.rebuild(image, {0x100: grown})


def test_rebuild_lists_every_failure():
    image, data = planted_image()
    with pytest.raises(vorlane_gbc.Error) as failed:
        vorlane_gbc.rebuild(image, {0x1000: noise(2000, 9), 0x100: bytes(range(256)),
                                    0x900: data[0x900], len(image): b"x"}, exact=True)
    lines = str(failed.value).split("\n")
    assert lines[0] == "Edit error"
    assert lines[1].startswith("0x100: ") and "256 byte values" in lines[1]
    assert lines[2].startswith("0x1000: does not fit: the old block has ")
    assert lines[3] == "0x2000: the offset lies past the image's end (0x2000)"
    assert len(lines) == 4


def test_patch_refusals():
    with pytest.raises(vorlane_gbc.Error, match="Input size error"):
        vorlane_gbc.make_ips(bytes(0x1000001), b"")
    with pytest.raises(TypeError):
        vorlane_gbc.rebuild(b"", {"0x100": b""})


def test_ratio_of_a_block_of_size_0_is_inf_as_the_tool_prints_it():
    found = vorlane_gbc.scan(bytes(3), min_size=0, all=True)
    assert [(b.offset, b.size, b.stored_length) for b in found] == [(0, 0, 3)]
    assert found[0].ratio == float("inf")
    assert vorlane_gbc.scan(vorlane_gbc.compress(bytes(100)), all=True)[0].ratio == 0.1
