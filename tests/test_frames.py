"""The frame specifications: constants, header records, builders and Server."""
import dataclasses
import struct

import pytest

from korvane.core import tcpspec
from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw, Server, ServiceSpec

SPECS = [QuoteSpec, EquityFeedSpec, ServiceSpec]
SEP = QuoteSpec.SPLIT_CODE


def unpack(frame, spec=QuoteSpec):
    header = spec.Header(*struct.unpack(spec.HEADER_FORMAT, frame[:Raw.HEADER_LENGTH]))
    return header, frame[Raw.HEADER_LENGTH:]


def test_published_constants_fit_together():
    assert struct.calcsize(QuoteSpec.HEADER_FORMAT) == Raw.HEADER_LENGTH
    assert {spec.HEADER_FORMAT for spec in SPECS} == {QuoteSpec.HEADER_FORMAT}
    assert isinstance(Raw.END, bytes) and isinstance(QuoteSpec.SPLIT_CODE, str)
    assert QuoteSpec.SPLIT_CODE not in ("|", "@") and EquityFeedSpec.SPLIT_CODE == QuoteSpec.SPLIT_CODE
    assert not hasattr(Raw, "Header") and not hasattr(Raw, "HEADER_FORMAT")
    heads = [Raw.HEAD_CONNECTED, Raw.HEAD_VIPMSG, Raw.HEAD_LOGIN, Raw.HEAD_ALIVE,
             QuoteSpec.HEAD_REAL, QuoteSpec.HEAD_QUERY, QuoteSpec.REG_ITEM, QuoteSpec.UNREG_ITEM,
             QuoteSpec.FHEAD_REAL, QuoteSpec.FHEAD_QUERY, QuoteSpec.FREG_ITEM, QuoteSpec.FUNREG_ITEM,
             EquityFeedSpec.HEAD_REAL, EquityFeedSpec.HEAD_REPLY, EquityFeedSpec.HEAD_QUERY,
             EquityFeedSpec.REG_ITEM, EquityFeedSpec.UNREG_ITEM]
    assert len(set(heads)) == len(heads) and all(isinstance(h, bytes) and len(h) == 2 for h in heads)
    codes = [ServiceSpec.HOMEDESK_ORDER, ServiceSpec.HOMEDESK_RERLY, ServiceSpec.HOMEDESK_MATCH, "SU1"]
    assert len(set(codes)) == 4 and all(isinstance(c, str) and len(c) == 3 for c in codes)
    trans = [getattr(EquityFeedSpec.TransCode, name) for name in
             ("Data01", "Data06", "Data10", "Data12", "OTC_Data01", "OTC_Data06", "OTC_Data11", "OTC_Data12")]
    assert len(set(trans)) == 8
    assert tcpspec.QuoteSpec is QuoteSpec


def test_header_record_reads_every_field():
    frame, _ = ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, b"ABCDE1234567", b"x\x01")
    header, body = unpack(frame, ServiceSpec)
    assert header.head == Raw.HEAD_VIPMSG
    assert header.seq.decode("utf-8").strip() == "ABCDE1234567"
    assert header.encode.decode("utf-8") == "0"
    assert header.function.decode("utf-8") == ServiceSpec.HOMEDESK_ORDER
    assert header.returnCode.decode("utf-8").strip() == ""
    assert header.length == len(body) and body == b"x\x01" + Raw.FRAME_TAIL
    assert header._fields == ("head", "seq", "encode", "function", "returnCode", "length")
    with pytest.raises(struct.error):
        struct.unpack(ServiceSpec.HEADER_FORMAT, frame[:Raw.HEADER_LENGTH - 1])


BUILT = [
    (lambda: QuoteSpec.alive("API"), QuoteSpec, Raw.HEAD_ALIVE, b"API"),
    (lambda: QuoteSpec.connecting("user1"), QuoteSpec, Raw.HEAD_LOGIN, b"user1"),
    (lambda: QuoteSpec.data("u", QuoteSpec.HEAD_QUERY, "21", "1", "TXFF5"), QuoteSpec, QuoteSpec.HEAD_QUERY,
     SEP.join(["u", "21", "1", "TXFF5"]).encode()),
    (lambda: QuoteSpec.xdata("u", QuoteSpec.REG_ITEM, "X020", "1", "TXFXF5"), QuoteSpec, QuoteSpec.REG_ITEM,
     SEP.join(["u", "X020", "1", "TXFXF5"]).encode()),
    (lambda: QuoteSpec.overseasrecs("u", QuoteSpec.FUNREG_ITEM, "PT", "CME", "ES", "202512", "C", "5000"),
     QuoteSpec, QuoteSpec.FUNREG_ITEM, SEP.join(["u", "PT", "CME", "ES", "202512", "C", "5000"]).encode()),
    (lambda: EquityFeedSpec.alive("API"), EquityFeedSpec, Raw.HEAD_ALIVE, b"API" + Raw.FRAME_TAIL),
    (lambda: EquityFeedSpec.connecting("user1"), EquityFeedSpec, Raw.HEAD_LOGIN, b"user1" + Raw.FRAME_TAIL),
    (lambda: EquityFeedSpec.data("u", EquityFeedSpec.REG_ITEM, EquityFeedSpec.TransCode.OTC_Data06, "台積電"),
     EquityFeedSpec, EquityFeedSpec.REG_ITEM,
     SEP.join(["u", EquityFeedSpec.TransCode.OTC_Data06, "台積電"]).encode("cp950") + Raw.FRAME_TAIL),
    (lambda: ServiceSpec.alive(), ServiceSpec, Raw.HEAD_ALIVE, Raw.FRAME_TAIL),
    (lambda: ServiceSpec.connecting("user1".encode()), ServiceSpec, Raw.HEAD_LOGIN, b"user1" + Raw.FRAME_TAIL),
    (lambda: ServiceSpec.msg("SU1", b"ABCDE0001", b"F001\x01123\x01\x01*")[0], ServiceSpec, Raw.HEAD_VIPMSG,
     b"F001\x01123\x01\x01*" + Raw.FRAME_TAIL),
]


@pytest.mark.parametrize("build, spec, head, body", BUILT)
def test_builders_make_whole_frames(build, spec, head, body):
    header, got = unpack(build(), spec)
    assert header.head == head and got == body and header.length == len(body)


def test_sequence_numbers_past_four_digits_fit_the_header():
    seq = "ABCDE" + "12345678901"
    frame, logged = ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, seq.encode(), "委託".encode() + b"\x01\xff")
    header, _ = unpack(frame, ServiceSpec)
    assert header.seq.decode() == seq
    assert logged == "委託\\x01\\xff"


REFUSED = [
    ("quote field with separator", lambda: QuoteSpec.data("u", QuoteSpec.HEAD_QUERY, "21", "1", "TXF" + SEP + "X")),
    ("quote field with bar", lambda: QuoteSpec.data("u|x", QuoteSpec.HEAD_QUERY, "21", "1", "TXFF5")),
    ("quote field with at", lambda: QuoteSpec.xdata("u", QuoteSpec.HEAD_QUERY, "21@", "1", "TXFF5")),
    ("quote field with newline", lambda: QuoteSpec.connecting("us\ner")),
    ("quote head not a request", lambda: QuoteSpec.data("u", QuoteSpec.HEAD_REAL, "21", "1", "TXFF5")),
    ("foreign head on domestic", lambda: QuoteSpec.data("u", QuoteSpec.FREG_ITEM, "21", "1", "TXFF5")),
    ("domestic head on foreign", lambda: QuoteSpec.overseasrecs("u", QuoteSpec.REG_ITEM, "PT", "CME", "ES",
                                                                "202512", "", "0")),
    ("foreign field with separator", lambda: QuoteSpec.overseasrecs("u", QuoteSpec.FHEAD_QUERY, "PT", "CME",
                                                                    "E" + SEP + "S", "202512", "", "0")),
    ("stock head not a request", lambda: EquityFeedSpec.data("u", EquityFeedSpec.HEAD_REPLY,
                                                             EquityFeedSpec.TransCode.Data01, "2330")),
    ("stock item with bar", lambda: EquityFeedSpec.data("u", EquityFeedSpec.HEAD_QUERY,
                                                        EquityFeedSpec.TransCode.Data01, "2330|1")),
    ("stock item outside code page 950", lambda: EquityFeedSpec.data("u", EquityFeedSpec.HEAD_QUERY,
                                                                     EquityFeedSpec.TransCode.Data01, "😀")),
    ("order login with control byte", lambda: ServiceSpec.connecting(b"us\x01er")),
    ("function code too long", lambda: ServiceSpec.msg("OR12", b"1", b"")),
    ("function code empty", lambda: ServiceSpec.msg("", b"1", b"")),
    ("function code with blank", lambda: ServiceSpec.msg("O 1", b"1", b"")),
    ("sequence number too long", lambda: ServiceSpec.msg("OR1", b"1" * 17, b"")),
    ("sequence number with separator", lambda: ServiceSpec.msg("OR1", b"ABC\x01", b"")),
    ("sequence number with blank", lambda: ServiceSpec.msg("OR1", b"ABC 1", b"")),
]


@pytest.mark.parametrize("build", [case[1] for case in REFUSED], ids=[case[0] for case in REFUSED])
def test_builders_refuse_values_that_would_forge_or_lose_fields(build):
    with pytest.raises(ValueError):
        build()


@pytest.mark.parametrize("value", [None, object(), ["u"]])
def test_builders_refuse_non_text_arguments(value):
    with pytest.raises(TypeError):
        QuoteSpec.connecting(value)


def test_order_body_passes_unchanged():
    body = bytes(range(256))
    frame, _ = ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, b"1", body)
    assert frame[Raw.HEADER_LENGTH:-1] == body


def test_server_from_row():
    server = Server({"name": "main", "ip": "10.0.0.1", "port": "8000", "other": 1})
    assert (server.name, server.ip, server.port) == ("main", "10.0.0.1", "8000")
    assert server == Server({"name": "main", "ip": "10.0.0.1", "port": "8000"})
    assert [f.name for f in dataclasses.fields(server)] == ["name", "ip", "port"]
    with pytest.raises(KeyError, match="port"):
        Server({"name": "main", "ip": "10.0.0.1"})


def test_tcpclient_offers_every_name_the_sessions_import_wholesale():
    namespace = {}
    exec("from korvane.core.tcpclient import *", namespace)
    for name in ("TCPClient", "Raw", "QuoteSpec", "ServiceSpec", "EquityFeedSpec", "Server", "Common"):
        assert name in namespace, name
    import korvane.core.common
    assert namespace["Common"] is korvane.core.common.Common
