"""Text through table files from Python: the round trip, editors' changes, refusals as values."""
import random

import pytest

import vorlane_gbc

TABLE = "# kana\nA0=あ\nA1=い\nB0=あい\n80=t\n81=h\n82=th\n*FE\n/FF=[END]\n".encode()


def test_dump_then_insert_gives_the_bytes():
    table = vorlane_gbc.TextTable(TABLE)
    data = bytes([0xA0, 0xA1, 0xFE, 0xB0, 0xFF, 0x80, 0x81, 0x12])
    text, text_bytes = table.dump(data)
    assert text == "<$A0>い\nあい[END]\n<$80>h<$12>\n"
    assert text_bytes == 5
    assert table.insert(text) == data
    # As an editor may save it: a BOM, CRLF, no final line break.
    saved = b"\xef\xbb\xbf" + text.rstrip("\n").replace("\n", "\r\n").encode()
    assert table.insert(saved) == data
    assert table.insert(bytearray(saved)) == data


def test_round_trip_on_random_bytes():
    table = vorlane_gbc.TextTable(TABLE)
    rng = random.Random(27)
    for _ in range(200):
        data = bytes(rng.choice([0xA0, 0xA1, 0xB0, 0x80, 0x81, 0x82, 0xFE, 0xFF, 0x3C, 0x24])
                     for _ in range(rng.randrange(30)))
        assert table.insert(table.dump(data)[0]) == data


def test_refusals_carry_their_place():
    with pytest.raises(vorlane_gbc.TableError) as refused:
        vorlane_gbc.TextTable(b"A0=a\nA0=b\n")
    assert (refused.value.line, refused.value.column) == (2, 0)
    assert refused.value.reason == "A0 is listed twice (first on line 1)"
    assert str(refused.value) == "Table error: 2: A0 is listed twice (first on line 1)"

    table = vorlane_gbc.TextTable(TABLE)
    with pytest.raises(vorlane_gbc.TextError) as refused:
        table.insert("あい[END]\nいう")
    assert (refused.value.line, refused.value.column) == (2, 2)
    assert refused.value.reason == "the character 'う' (U+3046) is in no entry of the table"
    assert isinstance(refused.value, vorlane_gbc.Error)
