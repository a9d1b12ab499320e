import math

import pytest

from korvane.core.common import Common
from sim.codec import shift_body_left


@pytest.mark.parametrize("value, expected", [
    ("", 0),
    ("   ", 0),
    (None, 0),
    ("0005", 5),
    (" 12 ", 12),
    ("-3", -3),
    ("+7", 7),
    ("40000.00", 40000),
    (12, 12),
    (10 ** 30, 10 ** 30),   # a JSON integer passes unchanged, however large
    (3.0, 3),
])
def test_parse_number_reads(value, expected):
    result = Common.parse_number(value)
    assert result == expected and type(result) is int


@pytest.mark.parametrize("value, error", [
    ("abc", ValueError),
    ("1.5", ValueError),        # a fraction would be lost silently
    ("1,000", ValueError),
    ("12a", ValueError),
    ("99999999999999999999", ValueError),
    (2.5, ValueError),
    (math.nan, ValueError),
    (True, ValueError),
    (b"12", TypeError),
    ([1], TypeError),
    ("1\udc80", ValueError),
])
def test_parse_number_refuses(value, error):
    with pytest.raises(error):
        Common.parse_number(value)


@pytest.mark.parametrize("value, expected", [
    ("", 0.0),
    (None, 0.0),
    ("1118.1", 1118.1),
    (" -0.5 ", -0.5),
    ("18000", 18000.0),
    (".25", 0.25),
    ("1e3", 1000.0),
    (7, 7.0),
    (2.75, 2.75),
])
def test_parse_float_reads(value, expected):
    result = Common.parse_float(value)
    assert result == expected and type(result) is float


@pytest.mark.parametrize("value, error", [
    ("abc", ValueError),
    ("1.2.3", ValueError),
    ("nan", ValueError),
    ("inf", ValueError),
    ("1e999", ValueError),
    (math.inf, ValueError),
    (False, ValueError),
    (b"1.5", TypeError),
    ("1\udc80", ValueError),
])
def test_parse_float_refuses(value, error):
    with pytest.raises(error):
        Common.parse_float(value)


@pytest.mark.parametrize("productid, kind", [
    ("TXFG5", "1"),
    ("NY1G5", "1"),
    ("MXFGX5", "1"),
    ("TXO21000G5", "2"),
    ("TXO21000S5", "2"),
    ("CDO18.5A6", "2"),
    ("IX0001", "1"),
])
def test_get_productkind(productid, kind):
    assert Common.get_productkind(productid) == kind


@pytest.mark.parametrize("productid, error", [("", ValueError), (None, TypeError), (5, TypeError),
                                               ("TXF\udc80", ValueError)])
def test_get_productkind_refuses(productid, error):
    with pytest.raises(error):
        Common.get_productkind(productid)


@pytest.mark.parametrize("product, month, call_put, strike, expected", [
    ("NY1", "202507", "", 0.0, ("1", "NY1G5")),
    ("TXF", "202601", None, 0.0, ("1", "TXFA6")),
    ("TXO", "202507", "C", 21000.0, ("2", "TXO21000G5")),
    ("TXO", "202507", "P", 21000, ("2", "TXO21000S5")),
    ("CDO", "202512", "c", "18.5", ("2", "CDO18.5L5")),
])
def test_get_productid(product, month, call_put, strike, expected):
    kind, productid = Common.get_productid(product, "", month, "", call_put, "", strike, "", "", "")
    assert (kind, productid) == expected
    assert Common.get_productkind(productid) == kind


@pytest.mark.parametrize("args, error", [
    (("TXF", "", "2025-07", "", "", "", 0.0, "", "", ""), ValueError),
    (("TXF", "", "202513", "", "", "", 0.0, "", "", ""), ValueError),
    (("TXO", "", "202507", "", "B", "", 100.0, "", "", ""), ValueError),
    (("TXO", "", "202507", "", "C", "", 0.0, "", "", ""), ValueError),
    (("TXF", "MXF", "202507", "", "", "", 0.0, "", "", ""), ValueError),  # a second leg is not built
    ((None, "", "202507", "", "", "", 0.0, "", "", ""), TypeError),
])
def test_get_productid_refuses(args, error):
    with pytest.raises(error):
        Common.get_productid(*args)


@pytest.mark.parametrize("exchange, symbol, expected", [
    ("CME", "ES", True),
    ("SGX", "CN", True),
    ("CME", "6E", True),
    ("", "ES", False),
    ("CME", "", False),
    ("CME", "E|S", False),
    ("CME", "ES\x01", False),
    ("CME", "ES\udc80", False),
    ("CME\udc80", "ES", False),
    ("CME", None, False),
    (None, "ES", False),
])
def test_check_symbol(exchange, symbol, expected):
    assert Common.check_symbol(exchange, symbol) is expected


HEADER = b"VP" + b"1234567890123456" + b"1" + b"RP1" + b"0   " + b"\x00\x00\x00\x10"


class Length:
    """A header length the program's own __index__ gives."""
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("body", [
    "台指期\x01碁\x01100".encode("cp950") + b"\x04",
    bytes(range(256)) + b"\x04",
    b"\x04",
    b"",
])
def test_bit_array_to_shift_right_undoes_the_senders_transformation(body):
    plain = HEADER + body
    sent = shift_body_left(len(HEADER), plain)
    restored = Common.bit_array_to_shift_right(len(HEADER), sent)
    assert restored == plain and type(restored) is bytes
    assert Common.bit_array_to_shift_right(len(HEADER), bytearray(sent)) == plain
    assert Common.bit_array_to_shift_right(Length(len(HEADER)), sent) == plain
    if len(body) > 1:
        assert sent != plain and sent[:len(HEADER)] == HEADER and sent[-1:] == b"\x04"


def test_bit_array_to_shift_right_refuses_a_frame_shorter_than_its_header():
    with pytest.raises(ValueError):
        Common.bit_array_to_shift_right(len(HEADER), HEADER[:10])


# A header length that is no integer once failed as RuntimeError("std::bad_cast").
@pytest.mark.parametrize("header_length, error, says", [
    (None, TypeError, "NoneType"),
    ("29", TypeError, "str"),
    (29.0, TypeError, "float"),
    (math.nan, TypeError, "float"),
    (-1, ValueError, "negative"),
    (-2 ** 63 - 1, ValueError, "negative"),
    (2 ** 63, ValueError, "longer than any frame"),
    (2 ** 64, ValueError, "longer than any frame"),
])
def test_bit_array_to_shift_right_says_what_is_wrong_with_a_header_length(header_length, error, says):
    with pytest.raises(error, match=says):
        Common.bit_array_to_shift_right(header_length, HEADER + b"\x04")
