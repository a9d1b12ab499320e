"""HomeDesk.order and replace_order: the checks in their order, the order
message each request becomes on the wire, signing, and failures while sending."""
import base64
import dataclasses
import decimal
import types

import pytest

from korvane.core.common import Common
from korvane.core.error import Error
from korvane.core.tcpclient import Raw, ServiceSpec
from korvane.trade.homerecs import DReplaceObject
from fixtures.homedesk import desk_account, desk_log, desk_order, desk_wait_for
from sim.homedesk import MESSAGE_FIELDS
from sim.webapi import signed_content

OWN = "1234567"


def change(**values):
    values.setdefault("actno", OWN)
    values.setdefault("note", "chg")
    return DReplaceObject(**values)


class Refusing:
    def check_count_by_minute(self):
        return False


class StubSocket:
    def __init__(self, fail=None):
        self.sent, self.fail = [], fail

    def sendall(self, frame):
        if self.fail:
            raise ConnectionError(self.fail)
        self.sent.append(frame)


def reports_of(desk):
    reports = []
    desk.on_error = reports.append
    return reports


def tracked(desk, orderno="A0001", **values):
    """An order the codec knows by its order number, as a reply would leave it."""
    record = desk._replylogic._ordernoData.setdefault(orderno, types.SimpleNamespace())
    record.__dict__.update(dict(productkind="1", brokerid="F002000", subact="S1", productid="TXFF5", bs="S",
                                ordertype="L", price=21700.0, orderqty=5, ordercondition="R"), **values)
    return record


# ---------------------------------------------------------------- checks

def unconnected(desk):
    desk._tcpclient.close()


def rate_refused(desk):
    desk._limmiter = Refusing()


def other_accounts(desk):
    desk._usersettings.accounts = {"7654321": desk_account("7654321", alloworder=False),
                                   "5555555": desk_account("5555555", alloworder=None)}


# Each row: a change to a started session, the request's account, and the expected
# errorcode, errormsg, whether the request's note was taken and whether the begin line is logged.
REFUSALS = [
    ("rate", rate_refused, OWN, "MSG012", Error.MSG012, False),
    ("not-connected", unconnected, OWN, "MSG014", Error.MSG014, True),
    ("unknown-account", None, "0000000", "MSG005", Error.MSG005, True),
    ("order-not-allowed", other_accounts, "7654321", "MSG016", "不允許下單", True),
]


@pytest.mark.parametrize("operation", ["order", "replace_order"])
@pytest.mark.parametrize("prepare, actno, code, message, note_taken", [r[1:] for r in REFUSALS],
                         ids=[r[0] for r in REFUSALS])
def test_refusals(homedesk_session, operation, prepare, actno, code, message, note_taken):
    desk, sim = homedesk_session()
    tracked(desk)
    if prepare:
        prepare(desk)
    assert desk_wait_for(lambda: desk._tcpclient.connected == (prepare is not unconnected))
    reports = reports_of(desk)
    request = desk_order(actno=actno) if operation == "order" else change(replacetype="4", orderno="A0001",
                                                                           actno=actno)
    serial = desk._replylogic._order_current_serial

    answer = getattr(desk, operation)(request)
    desk.close()

    assert (answer.errorcode, answer.errormsg, answer.issend, answer.seq) == (code, message, False, "")
    assert answer.note == (request.note if note_taken else "")
    assert reports == [f"{operation} - {message}"]
    assert desk_log()[-1] == f"{operation} {request} begin"
    assert desk._replylogic._order_current_serial == serial
    assert sim.orders() == []


@pytest.mark.parametrize("operation", ["order", "replace_order"])
@pytest.mark.parametrize("state", ["never-started", "not-permitted", "closed"])
def test_not_permitted(operation, state):
    from korvane.trade.homedesk import HomeDesk
    from fixtures.homedesk import desk_settings
    desk = HomeDesk()
    if state != "never-started":
        desk._usersettings = desk_settings(auth_homedesk=state == "closed")
        desk.start()
    if state == "closed":
        desk.close()
    reports = reports_of(desk)
    request = desk_order() if operation == "order" else change(replacetype="4", orderno="A0001")

    answer = getattr(desk, operation)(request)
    desk.close()

    assert (answer.errorcode, answer.errormsg, answer.issend, answer.note) == ("MSG011", Error.MSG011, False, "")
    assert reports == [f"{operation} - {Error.MSG011}"]
    if state != "never-started":
        assert not [line for line in desk_log() if line.startswith(operation)]


def test_an_account_without_order_permission_flag_may_order(homedesk_session):
    desk, sim = homedesk_session()
    other_accounts(desk)
    assert desk.order(desk_order(actno="5555555")).issend is True


class Answering:
    def __init__(self, answer):
        self.answer = answer

    def check_count_by_minute(self):
        return self.answer


def stub_connection(connected):
    def prepare(desk):
        real = desk._tcpclient
        desk._tcpclient = types.SimpleNamespace(connected=connected, socket=StubSocket(), close=real.close)
    return prepare


# The guards compare with False by equality: 0 turns a request down as False does, while None
# and an empty text let it through. Each row: a change to a started session and the errorcode
# expected ("" when the request goes out).
EQUALITY_GUARDS = [
    ("permission-zero", lambda desk: setattr(desk, "_enabled", 0), "MSG011"),
    ("permission-none", lambda desk: setattr(desk, "_enabled", None), ""),
    ("limiter-zero", lambda desk: setattr(desk, "_limmiter", Answering(0)), "MSG012"),
    ("limiter-none", lambda desk: setattr(desk, "_limmiter", Answering(None)), ""),
    ("connected-zero", stub_connection(0), "MSG014"),
    ("connected-none", stub_connection(None), ""),
    ("alloworder-zero", lambda desk: setattr(desk._usersettings.accounts[OWN], "alloworder", 0), "MSG016"),
    ("alloworder-empty", lambda desk: setattr(desk._usersettings.accounts[OWN], "alloworder", ""), ""),
]


@pytest.mark.parametrize("operation", ["order", "replace_order"])
@pytest.mark.parametrize("prepare, code", [r[1:] for r in EQUALITY_GUARDS], ids=[r[0] for r in EQUALITY_GUARDS])
def test_guards_compare_by_equality(homedesk_session, operation, prepare, code):
    desk, sim = homedesk_session()
    tracked(desk)
    prepare(desk)
    request = desk_order() if operation == "order" else change(replacetype="4", orderno="A0001")

    answer = getattr(desk, operation)(request)

    assert (answer.errorcode, answer.issend) == (code, code == "")


# ---------------------------------------------------------------- new orders on the wire

DAY_TRADE = [("Y", "0", "2"), ("N", "0", "0"), ("y", "1", "1")]


@pytest.mark.parametrize("flag, requested, sent", DAY_TRADE, ids=["day-trade", "plain", "lower-case-y"])
def test_new_order_message(homedesk_session, flag, requested, sent):
    desk, sim = homedesk_session()
    reports = reports_of(desk)

    answer = desk.order(desk_order(homedesk=flag, opencloseflag=requested, note="mine"))

    assert (answer.issend, answer.seq, answer.errorcode, answer.errormsg, answer.note) == (
        True, "ABCDE0003", "", "", "mine")
    message = sim.wait_orders(1)[0]
    assert message.seq == "ABCDE0003"
    assert message.fields == dict(
        exectype="0", orderno="", productkind=Common.get_productkind("TXFF5"), brokerid="F002000",
        investoracno=OWN, subact="", productid="TXFF5", bs="B", ordertype="L", price="21730", orderqty="2",
        ordercondition="R", opencloseflag=sent, ae="", odrsrc="s", odrmedia="", order_src="A", infor_src="999",
        device="", flowgroup="", tradedate="", ip="", id="N", oridata="", signdata="", note="", op="", aeflag="0",
        loginid="A123456789")
    desk.close()
    lines = desk_log()
    assert lines[-2] == f"order {desk_order(homedesk=flag, opencloseflag=requested, note='mine')} begin"
    assert lines[-1].startswith("order -seq ABCDE0003 data 0\\x01\\x01")
    assert reports == []


# Each row: a sub-account, and so a message field, of another kind of text. The sent line shows
# the body as the log shows bytes: control bytes (the separators too) escaped, UTF-8 as it is.
@pytest.mark.parametrize("subactno", ["S01", "子帳", "a\tb"], ids=["plain", "beyond-ascii", "control-byte"])
def test_the_sent_line_shows_the_body_sent(homedesk_session, subactno):
    desk, sim = homedesk_session()

    answer = desk.order(desk_order(subactno=subactno))

    code = ServiceSpec.HOMEDESK_ORDER.encode()
    body = sim.tcp.wait_frame(Raw.HEAD_VIPMSG, lambda frame: frame.function == code).body.decode()
    desk.close()
    shown = "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7f else c for c in body)
    assert desk_log()[-1] == f"order -seq {answer.seq} data {shown}"


class Shown(str):
    """A text subclass, written into a line through its str() like any other object."""


# Each row: request values that the begin line must show exactly as str() of the request does.
BEGIN_VALUES = [
    ("quotes-and-controls", dict(note="it's \"x\"\t\\\n\x00\x7f")),
    ("one-quote", dict(note="it's")),
    ("double-quotes", dict(note='say "hi"', subactno="~ ")),
    ("long", dict(note="n" * 62, productid="p" * 63)),
    ("non-ascii", dict(note="委託\u00a0\u200b\U0001f600\x85")),
    ("lone-surrogate", dict(note="\ud800")),
    ("numbers-and-flags", dict(price=21730.5, orderqty=True, subactno=None)),
    ("big-and-negative", dict(price=-(10 ** 30), orderqty=-1)),
    ("64-bit-bounds", dict(price=2 ** 63 - 1, orderqty=-(2 ** 63))),
    ("past-64-bits", dict(price=2 ** 63, orderqty=-(2 ** 63) - 1)),
    ("empty-false-none", dict(note="", orderqty=False, price=None)),
    ("past-a-kilobyte", dict(note="n" * 1100)),
    ("container", dict(note=["a", 1])),
    ("text-subclass", dict(note=Shown("x"))),
]


@pytest.mark.parametrize("values", [r[1] for r in BEGIN_VALUES], ids=[r[0] for r in BEGIN_VALUES])
def test_begin_line_shows_the_request_as_str_does(homedesk_session, values):
    desk, sim = homedesk_session()
    request = desk_order(**values)

    desk.order(request)
    desk.close()

    assert f"order {request} begin" in desk_log()


@pytest.mark.parametrize("method", ["__repr__", "__str__"])
def test_begin_line_follows_a_replaced_text_form(homedesk_session, monkeypatch, method):
    desk, sim = homedesk_session()
    monkeypatch.setattr(type(desk_order()), method, lambda self: f"replaced {self.note}")

    desk.order(desk_order(note="n1"))
    desk.close()

    assert "order replaced n1 begin" in desk_log()


class ModeText(str):
    pass


# Only the whole texts "1" and "2" sign: one that starts with them, a digit
# that is not ASCII, or a number does not.
@pytest.mark.parametrize("checkmode", ["0", "", 1, 2, None, "12", "2 ", "\uff11"])
def test_unsigned_modes_do_not_call_the_signer(homedesk_session, checkmode):
    # ca_path is empty: a call of the signer would fail the order.
    desk, sim = homedesk_session(checkmode=checkmode)
    assert desk.order(desk_order()).issend is True
    fields = sim.wait_orders(1)[0].fields
    assert (fields["id"], fields["oridata"], fields["signdata"]) == ("N", "", "")


@pytest.mark.parametrize("checkmode", ["1", "2", ModeText("1")])
def test_certificate_mode_signs_the_message(homedesk_session, certs, checkmode):
    desk, sim = homedesk_session(checkmode=checkmode, signid="S123", ca_path=str(certs.rsa.pfx),
                                 ca_password=certs.rsa.password)

    assert desk.order(desk_order()).issend is True

    fields = sim.wait_orders(1)[0].fields
    assert fields["id"] == "S123"
    assert fields["oridata"] == "".join(fields[name] + " " for name in MESSAGE_FIELDS
                                        if name not in ("oridata", "signdata"))
    assert fields["oridata"].endswith(" S123   0 A123456789 ")
    content, _ = signed_content(base64.b64decode(fields["signdata"]))
    assert content == fields["oridata"].encode()


@pytest.mark.parametrize("operation", ["order", "replace_order"])
def test_signing_failure_sends_nothing(homedesk_session, tmp_path, operation):
    desk, sim = homedesk_session(checkmode="1", ca_path=str(tmp_path / "missing.pfx"), ca_password="x")
    tracked(desk)
    reports = reports_of(desk)
    serial = desk._replylogic._order_current_serial
    request = desk_order() if operation == "order" else change(replacetype="4", orderno="A0001")

    answer = getattr(desk, operation)(request)
    desk.close()

    prefix = "orderSend" if operation == "order" else "replace_order"
    assert answer.errorcode == "MSG016" and answer.issend is False
    assert answer.errormsg.startswith(f"{prefix} -sign error ") and len(answer.errormsg) > len(prefix) + 13
    assert reports == [f"{operation} - {answer.errormsg}"]
    assert desk_log()[-1] == answer.errormsg
    assert desk._replylogic._order_current_serial == serial
    assert sim.orders() == []


@pytest.mark.parametrize("operation", ["order", "replace_order"])
def test_write_failure_uses_up_the_sequence_number(homedesk_session, operation):
    desk, sim = homedesk_session()
    tracked(desk)
    reports = reports_of(desk)
    real = desk._tcpclient
    desk._tcpclient = types.SimpleNamespace(connected=True, socket=StubSocket("broken pipe"), close=real.close)
    serial = desk._replylogic._order_current_serial
    request = desk_order() if operation == "order" else change(replacetype="4", orderno="A0001")

    answer = getattr(desk, operation)(request)
    desk.close()

    prefix = "orderSend" if operation == "order" else "replace_order"
    assert (answer.errorcode, answer.errormsg, answer.issend, answer.seq) == (
        "MSG016", f"{prefix} -Exception broken pipe", False, "")
    assert reports == [f"{operation} - {prefix} -Exception broken pipe"]
    lines = desk_log()
    assert lines[-2].startswith(f"{operation} -seq ABCDE{serial + 1:04d} data ")
    assert lines[-1] == f"{prefix} -Exception broken pipe"
    assert desk._replylogic._order_current_serial == serial + 1


# Every field a change message may set on the order it concerns.
MARKED = ("rawstatus", "statuscode", "orderstatus", "note", "ordertype", "ordercondition", "price")


def marked_fields(record):
    return {field: getattr(record, field) for field in MARKED}


def accepted_order(desk):
    """The codec's record of an order the service accepted."""
    replies = []
    desk.on_reply = replies.append
    desk.order(desk_order(orderqty=3))
    assert desk_wait_for(lambda: replies)
    desk.on_reply = None
    return replies[0]


def unwritable(desk, socket):
    real = desk._tcpclient
    desk._tcpclient = types.SimpleNamespace(connected=True, socket=socket, close=real.close)
    return real


@pytest.mark.parametrize("values", [
    dict(replacetype="4"),
    dict(replacetype="5", orderqty=1),
    dict(replacetype="m", ordertype="M", price=0, ordercondition="I"),
], ids=["cancel", "reduction", "price-change"])
def test_a_change_whose_frame_is_not_written_leaves_its_order_as_it_was(homedesk_session, values):
    desk, sim = homedesk_session(accept=True)
    record = accepted_order(desk)
    before = marked_fields(record)
    real = unwritable(desk, StubSocket("broken pipe"))

    answer = desk.replace_order(change(orderno="A0001", **values))

    assert (answer.issend, answer.errormsg) == (False, "replace_order -Exception broken pipe")
    assert marked_fields(record) == before
    # A later change is built from the order as it is, not from the change that never went out.
    desk._tcpclient = real
    assert desk.replace_order(change(orderno="A0001", replacetype="5", orderqty=1)).issend is True
    sent = sim.wait_orders(2)[1].fields
    assert [sent[f] for f in ("ordertype", "price", "ordercondition")] == [
        str(before[f]) for f in ("ordertype", "price", "ordercondition")]


class ReplyWhileWriting(StubSocket):
    """A write that fails after a reply on the receive thread changed the order meanwhile."""

    def __init__(self, record):
        super().__init__("connection lost")
        self.record = record

    def sendall(self, frame):
        self.record.statuscode = "0003"
        super().sendall(frame)


def test_an_order_changed_while_the_change_was_written_keeps_what_it_holds(homedesk_session):
    desk, sim = homedesk_session(accept=True)
    record = accepted_order(desk)
    unwritable(desk, ReplyWhileWriting(record))

    desk.replace_order(change(orderno="A0001", replacetype="4"))

    assert (record.statuscode, record.orderstatus, record.rawstatus) == ("0003", "取消中", "1")


def test_request_without_an_attribute_raises():
    from korvane.trade.homedesk import HomeDesk
    from fixtures.homedesk import desk_settings
    desk = HomeDesk()
    desk._usersettings = desk_settings()
    desk.start()
    desk._tcpclient.close()
    desk._tcpclient = types.SimpleNamespace(connected=True, close=lambda: None)
    with pytest.raises(AttributeError):
        desk.order(types.SimpleNamespace(note="n", actno=OWN))
    desk.close()


def test_a_logger_replaced_between_orders_gets_the_next_order_s_lines(homedesk_session):
    # An order reads its session's logger once; the next order reads it again.
    desk, sim = homedesk_session()
    desk.order(desk_order())
    lines = []
    desk.logger = types.SimpleNamespace(log=lines.append, close=lambda: None)
    request = desk_order()

    answer = desk.order(request)

    assert len(lines) == 2
    assert lines[0] == f"order {request} begin"
    assert lines[1].startswith(f"order -seq {answer.seq} data ")
    desk.close()


def plain_object(desk, **class_values):
    """The settings as an object of a plain class of their own, as the facade's are (their values
    kept in the object itself), with `class_values` on the class in place of the object's."""
    settings = type("PlainSettings", (), class_values)()
    for key, value in vars(desk._usersettings).items():
        if key not in class_values:
            setattr(settings, key, value)
    desk._usersettings = settings


def userid_read_anew(desk):
    plain_object(desk, userid=property(lambda settings: next(settings.userids)))
    desk._usersettings.userids = iter(["U000000001", "U000000002"])


def own_account(desk):
    return desk._usersettings.accounts[OWN]


def with_userid_property(desk):
    type(desk._usersettings).userid = property(lambda settings: "C333333333")


def class_swapped(desk):
    desk._usersettings.__class__ = type("OtherSettings", (), {"userid": property(lambda settings: "D444444444")})


# Each row: how the settings are held, a change made between two orders, and what the second
# order then gives: its errorcode and, when sent, its message's loginid and brokerid.
BETWEEN_ORDERS = [
    ("userid-set", None, lambda desk: setattr(desk._usersettings, "userid", "B222222222"), "",
     ("B222222222", "F002000")),
    ("userid-set-in-plain-object", plain_object, lambda desk: setattr(desk._usersettings, "userid", "B222222222"),
     "", ("B222222222", "F002000")),
    ("settings-replaced", None,
     lambda desk: setattr(desk, "_usersettings", types.SimpleNamespace(**{**vars(desk._usersettings),
                                                                         "userid": "B222222222"})),
     "", ("B222222222", "F002000")),
    ("userid-property-read-anew", userid_read_anew, None, "", ("U000000002", "F002000")),
    ("userid-property-added-to-the-class", plain_object, with_userid_property, "", ("C333333333", "F002000")),
    ("settings-class-swapped", plain_object, class_swapped, "", ("D444444444", "F002000")),
    ("company-set", None, lambda desk: setattr(own_account(desk), "company", "F009999"), "",
     ("A123456789", "F009999")),
    ("order-no-longer-allowed", None, lambda desk: setattr(own_account(desk), "alloworder", False), "MSG016", None),
    ("accounts-replaced", None, lambda desk: setattr(desk._usersettings, "accounts", {}), "MSG005", None),
    ("rate-refused", None, rate_refused, "MSG012", None),
    ("not-enabled", None, lambda desk: setattr(desk, "_enabled", False), "MSG011", None),
    ("settings-dropped", None, lambda desk: setattr(desk, "_usersettings", None), "MSG011", None),
]


@pytest.mark.parametrize("hold, change_made, code, sent", [r[1:] for r in BETWEEN_ORDERS],
                         ids=[r[0] for r in BETWEEN_ORDERS])
def test_what_an_order_reads_is_read_anew_by_the_next(homedesk_session, hold, change_made, code, sent):
    # Each order reads its session's attributes, settings and account as they are then.
    desk, sim = homedesk_session()
    if hold:
        hold(desk)
    assert desk.order(desk_order()).issend is True
    if change_made:
        change_made(desk)

    answer = desk.order(desk_order())

    assert (answer.issend, answer.errorcode) == (sent is not None, code)
    if sent:
        fields = sim.wait_orders(2)[1].fields
        assert (fields["loginid"], fields["brokerid"]) == sent
    desk.close()


def replaced_message_type(monkeypatch):
    """OrderCodec.Send200 replaced by a plain class with the same defaults."""
    from korvane.trade.ordercodec import OrderCodec
    original = OrderCodec.Send200

    class Message:
        def __init__(self):
            self.__dict__.update(dataclasses.asdict(original()))
    monkeypatch.setattr(OrderCodec, "Send200", Message)


def replaced_message_init(monkeypatch):
    from korvane.trade.ordercodec import OrderCodec
    original = OrderCodec.Send200.__init__

    def init(self):
        original(self)
        self.ae = "AE1"
    monkeypatch.setattr(OrderCodec.Send200, "__init__", init)


def replaced_answer_init(monkeypatch):
    import korvane.trade.homedesk as module
    original = module.DOrderResponse.__init__

    def init(self):
        original(self)
        self.errormsg = "made by the replaced __init__"
    monkeypatch.setattr(module.DOrderResponse, "__init__", init)


# Each row: what is replaced, the message field it changes, the answer's errormsg.
REPLACED_RECORDS = [
    ("message-type", replaced_message_type, "", ""),
    ("message-init", replaced_message_init, "AE1", ""),
    ("answer-init", replaced_answer_init, "", "made by the replaced __init__"),
]


@pytest.mark.parametrize("operation", ["order", "replace_order"])
@pytest.mark.parametrize("replace, ae, errormsg", [r[1:] for r in REPLACED_RECORDS],
                         ids=[r[0] for r in REPLACED_RECORDS])
def test_replaced_record_types_are_called(homedesk_session, monkeypatch, operation, replace, ae, errormsg):
    # The session makes its own message and answer in place only while their
    # types are as made; a replaced type or constructor is called as usual.
    desk, sim = homedesk_session()
    tracked(desk, "A0001")
    replace(monkeypatch)
    request = desk_order() if operation == "order" else change(replacetype="4", orderno="A0001")

    answer = getattr(desk, operation)(request)

    assert (answer.issend, answer.seq, answer.errorcode, answer.errormsg) == (True, "ABCDE0003", "", errormsg)
    fields = sim.wait_orders(1)[0].fields
    assert (fields["ae"], fields["odrsrc"], fields["order_src"], fields["infor_src"], fields["id"],
            fields["aeflag"], fields["loginid"]) == (ae, "s", "A", "999", "N", "0", "A123456789")
    assert fields["exectype"] == ("0" if operation == "order" else "4")
    desk.close()


def test_a_message_type_replaced_between_orders_is_used(homedesk_session, monkeypatch):
    # The session keeps OrderCodec.Send200 while the class stays as it is: a
    # replacement is called from the next order on.
    from korvane.trade.ordercodec import OrderCodec
    desk, sim = homedesk_session()
    desk.order(desk_order())
    original = OrderCodec.Send200

    class Marked:
        def __init__(self):
            self.__dict__.update(dataclasses.asdict(original()), ae="AE2")
    monkeypatch.setattr(OrderCodec, "Send200", Marked)

    desk.order(desk_order())

    assert [order.fields["ae"] for order in sim.wait_orders(2)] == ["", "AE2"]
    desk.close()


def replaced_order_send(monkeypatch, desk):
    from korvane.trade.ordercodec import OrderCodec
    called, own = [], OrderCodec.order_send

    def order_send(self, message):
        called.append(message.exectype)
        return own(self, message)
    monkeypatch.setattr(OrderCodec, "order_send", order_send)
    return called


def codec_subclass(monkeypatch, desk):
    from korvane.trade.ordercodec import OrderCodec
    called = []

    class Codec(OrderCodec):
        def order_send(self, message):
            called.append(message.exectype)
            return super().order_send(message)
    codec = Codec()
    codec._beginseq = desk._replylogic._beginseq
    desk._replylogic = codec
    return called


@pytest.mark.parametrize("replace", [replaced_order_send, codec_subclass], ids=["replaced", "subclass"])
def test_a_replaced_order_send_is_called(homedesk_session, monkeypatch, replace):
    # The session's own codec is numbered in C++; any other order_send is called as usual.
    desk, sim = homedesk_session()
    called = replace(monkeypatch, desk)

    answer = desk.order(desk_order())

    assert called == ["0"]
    assert (answer.issend, answer.errorcode) == (True, "")
    assert sim.wait_orders(1)[0].fields["exectype"] == "0"
    desk.close()
    assert desk_log()[-1].startswith(f"order -seq {answer.seq} data ")


@pytest.mark.parametrize("replace", [replaced_order_send, codec_subclass], ids=["replaced", "subclass"])
def test_a_replaced_order_send_is_handed_the_message_the_own_codec_sends(homedesk_session, monkeypatch, replace):
    # The session's own codec takes an unsigned order's values without a message record;
    # any other order_send is handed a record made of the very same values.
    desk, sim = homedesk_session()
    desk.order(desk_order(price=21730.5, note="same"))
    replace(monkeypatch, desk)

    desk.order(desk_order(price=21730.5, note="same"))

    own, handed = (order.fields for order in sim.wait_orders(2))
    assert handed == own
    desk.close()


# ---------------------------------------------------------------- changes on the wire

# Each row: the change request's own values and what the message carries
# (ordertype, price, orderqty, ordercondition).
CHANGES = [
    ("cancel", dict(replacetype="4", orderqty=1, ordertype="M", price=1.0, ordercondition="I"),
     ("L", "21700.0", "5", "R")),
    ("reduce", dict(replacetype="5", orderqty=1, ordertype="M", price=1.0, ordercondition="I"),
     ("L", "21700.0", "1", "R")),
    ("reprice", dict(replacetype="m", orderqty=1, ordertype="M", price=21650.5, ordercondition="I"),
     ("M", "21650.5", "5", "I")),
]


@pytest.mark.parametrize("values, expected", [r[1:] for r in CHANGES], ids=[r[0] for r in CHANGES])
def test_change_message(homedesk_session, values, expected):
    desk, sim = homedesk_session()
    tracked(desk, "A0001")

    answer = desk.replace_order(change(orderno="A0001", **values))

    assert (answer.issend, answer.seq, answer.errorcode, answer.note) == (True, "ABCDE0003", "", "chg")
    fields = sim.wait_orders(1)[0].fields
    assert (fields["ordertype"], fields["price"], fields["orderqty"], fields["ordercondition"]) == expected
    assert {k: fields[k] for k in ("exectype", "orderno", "productkind", "brokerid", "investoracno", "subact",
                                   "productid", "bs", "opencloseflag", "note", "id", "loginid")} == dict(
        exectype=values["replacetype"], orderno="A0001", productkind="1", brokerid="F002000", investoracno=OWN,
        subact="S1", productid="TXFF5", bs="S", opencloseflag="", note="", id="N", loginid="A123456789")
    desk.close()
    assert desk_log()[-1].startswith("replace_order -seq ABCDE0003 data ")


@pytest.mark.parametrize("orderno, replacetype, message", [
    ("A0404", "X", "委託單不存在"),
    ("A0001", "M", "修改方式不正確"),
    ("A0001", 4, "修改方式不正確"),
    ("A0001", "", "修改方式不正確"),
], ids=["untracked-before-kind", "upper-case-m", "number-4", "empty"])
def test_change_refusals(homedesk_session, orderno, replacetype, message):
    desk, sim = homedesk_session()
    tracked(desk, "A0001")
    reports = reports_of(desk)

    answer = desk.replace_order(change(orderno=orderno, replacetype=replacetype))

    assert (answer.errorcode, answer.errormsg, answer.note) == ("MSG016", message, "chg")
    assert reports == [f"replace_order - {message}"]
    assert sim.orders() == []


def test_change_for_another_account_of_the_login(homedesk_session):
    desk, sim = homedesk_session()
    desk._usersettings.accounts["7654321"].alloworder = True
    tracked(desk, "A0001")

    assert desk.replace_order(change(orderno="A0001", replacetype="4", actno="7654321")).issend is True

    fields = sim.wait_orders(1)[0].fields
    assert (fields["investoracno"], fields["brokerid"]) == ("7654321", "F002000")


def test_order_story_over_the_connection(homedesk_session):
    desk, sim = homedesk_session(accept=True)
    replies = []
    desk.on_reply = replies.append

    placed = desk.order(desk_order(orderqty=3))
    assert desk_wait_for(lambda: replies and replies[-1].orderno == "A0001")
    record = replies[-1]
    assert (record.seq, record.investoracno, record.orderqty) == (placed.seq, OWN, 3)

    cancelled = desk.replace_order(change(orderno="A0001", replacetype="4"))

    assert cancelled.issend is True and cancelled.seq == "ABCDE0004"
    cancel = sim.wait_orders(2)[1]
    assert (cancel.fields["exectype"], cancel.fields["orderno"], cancel.fields["orderqty"]) == ("4", "A0001", "3")


def test_limiter_is_shared_by_orders_changes_and_queries(homedesk_session):
    desk, sim = homedesk_session(homedesk_limit_counts=2)
    tracked(desk)
    assert desk.order(desk_order()).issend is True
    assert desk.replace_order(change(orderno="A0001", replacetype="4")).issend is True
    assert desk.order(desk_order()).errorcode == "MSG012"
    assert desk.query_reply(OWN, 10, "", "", "", "").error == Error.MSG012


# ---------------------------------------------------------------- the signer's answer

class StubSigner:
    """Stands in for Sign: records its arguments and answers `answer`."""

    def __init__(self, answer):
        self.answer, self.calls = answer, []

    def __call__(self):
        return self

    def sign(self, *args):
        self.calls.append(args)
        return types.SimpleNamespace(**self.answer)


# Each row: the signer's answer, and the errormsg expected after the operation's
# sign-error prefix (None: the message goes out signed).
SIGNER_ANSWERS = [
    ("signed", dict(isok=True, sign_data="SIG==", errorcode="", errormsg=""), None),
    ("isok-one", dict(isok=1, sign_data="SIG==", errorcode="", errormsg=""), None),
    ("refused", dict(isok=False, sign_data="", errorcode=7, errormsg="憑證過期"), "7 憑證過期"),
    ("isok-text", dict(isok="True", sign_data="SIG==", errorcode="", errormsg=""), " "),
]


@pytest.mark.parametrize("operation", ["order", "replace_order"])
@pytest.mark.parametrize("answer, failure", [r[1:] for r in SIGNER_ANSWERS], ids=[r[0] for r in SIGNER_ANSWERS])
def test_signer_answer(homedesk_session, monkeypatch, operation, answer, failure):
    import korvane.trade.homedesk as module
    signer = StubSigner(answer)
    monkeypatch.setattr(module, "Sign", signer)
    desk, sim = homedesk_session(checkmode="2", signid="S123", ca_path="/certs/user.pfx", ca_password="pw")
    tracked(desk)
    reports = reports_of(desk)
    serial = desk._replylogic._order_current_serial
    request = desk_order() if operation == "order" else change(replacetype="m", orderno="A0001", ordertype="L",
                                                                price=21650, ordercondition="R")

    sent = getattr(desk, operation)(request)

    [(signid, text, ca_path, ca_password)] = signer.calls
    assert (signid, ca_path, ca_password) == ("S123", "/certs/user.pfx", "pw")
    if failure is None:
        assert (sent.issend, sent.errorcode) == (True, "")
        fields = sim.wait_orders(1)[0].fields
        assert (fields["id"], fields["oridata"], fields["signdata"]) == ("S123", text, "SIG==")
        assert text == "".join(fields[name] + " " for name in MESSAGE_FIELDS if name not in ("oridata", "signdata"))
        assert reports == []
    else:
        prefix = "orderSend" if operation == "order" else "replace_order"
        expected = f"{prefix} -sign error {failure}"
        assert (sent.issend, sent.errorcode, sent.errormsg, sent.seq) == (False, "MSG016", expected, "")
        assert reports == [f"{operation} - {expected}"]
        assert desk._replylogic._order_current_serial == serial
        desk.close()
        assert desk_log()[-1] == expected
        assert sim.orders() == []


# ---------------------------------------------------------------- failures before the send step

def failing_productkind(monkeypatch):
    import korvane.trade.homedesk as module

    class Kinds:
        @staticmethod
        def get_productkind(productid):
            raise ValueError(f"unknown product {productid}")
    monkeypatch.setattr(module, "Common", Kinds)


def failing_signer(monkeypatch):
    import korvane.trade.homedesk as module

    def broken():
        raise RuntimeError("no signer")
    monkeypatch.setattr(module, "Sign", broken)


# Each row: the operation, its request, what breaks, and the exception the caller gets.
RAISING = [
    ("order-lacks-productid", "order", lambda: types.SimpleNamespace(note="n", actno=OWN), None, AttributeError),
    ("change-lacks-orderno", "replace_order", lambda: types.SimpleNamespace(note="n", actno=OWN), None,
     AttributeError),
    ("product-kind", "order", desk_order, failing_productkind, ValueError),
    ("order-signer", "order", desk_order, failing_signer, RuntimeError),
    ("change-signer", "replace_order", lambda: change(replacetype="4", orderno="A0001"), failing_signer,
     RuntimeError),
]


@pytest.mark.parametrize("operation, request_of, breakage, raised", [r[1:] for r in RAISING],
                         ids=[r[0] for r in RAISING])
def test_failures_before_the_send_step_reach_the_caller(homedesk_session, monkeypatch, operation, request_of,
                                                        breakage, raised):
    desk, sim = homedesk_session(checkmode="1")
    tracked(desk)
    if breakage:
        breakage(monkeypatch)
    reports = reports_of(desk)
    serial = desk._replylogic._order_current_serial
    request = request_of()

    with pytest.raises(raised):
        getattr(desk, operation)(request)
    desk.close()

    assert reports == []
    assert desk_log()[-1] == f"{operation} {request} begin"
    assert desk._replylogic._order_current_serial == serial
    assert sim.orders() == []


# ---------------------------------------------------------------- quantities and prices

QTY = "orderqty 必須為整數"
PRICE = "price 必須為數值"

# Each row: the operation, the request's values, and the refusal. A quantity or price goes out
# in its text form: "1.5", "2.0", "True" or "nan" would reach the broker as written.
BAD_NUMBERS = [
    ("fraction-of-a-lot", "order", dict(orderqty=1.5), QTY),
    ("whole-float", "order", dict(orderqty=2.0), QTY),
    ("quantity-text", "order", dict(orderqty="2"), QTY),
    ("quantity-flag", "order", dict(orderqty=True), QTY),
    ("price-text", "order", dict(price="21730"), PRICE),
    ("price-none", "order", dict(price=None), PRICE),
    ("price-nan", "order", dict(price=float("nan")), PRICE),
    ("price-infinite-decimal", "order", dict(price=decimal.Decimal("inf")), PRICE),
    ("reduce-by-fraction", "replace_order", dict(replacetype="5", orderqty=0.5), QTY),
    ("reprice-to-text", "replace_order", dict(replacetype="m", price="21650", ordertype="L", ordercondition="R"),
     PRICE),
]


@pytest.mark.parametrize("operation, values, message", [r[1:] for r in BAD_NUMBERS], ids=[r[0] for r in BAD_NUMBERS])
def test_a_quantity_or_price_that_is_no_such_number_is_refused_before_numbering(homedesk_session, operation,
                                                                               values, message):
    desk, sim = homedesk_session()
    tracked(desk, "A0001")
    reports = reports_of(desk)
    serial = desk._replylogic._order_current_serial
    request = desk_order(**values) if operation == "order" else change(orderno="A0001", **values)

    answer = getattr(desk, operation)(request)

    assert (answer.errorcode, answer.errormsg, answer.issend, answer.seq) == ("MSG016", message, False, "")
    assert reports == [f"{operation} - {message}"]
    assert desk._replylogic._order_current_serial == serial and sim.orders() == []


@pytest.mark.parametrize("price, sent", [(decimal.Decimal("21730.5"), "21730.5"), (21730.5, "21730.5")],
                         ids=["decimal", "float"])
def test_a_price_that_is_a_number_goes_out_as_written(homedesk_session, price, sent):
    desk, sim = homedesk_session()
    assert desk.order(desk_order(price=price)).issend is True
    assert sim.wait_orders(1)[0].fields["price"] == sent
