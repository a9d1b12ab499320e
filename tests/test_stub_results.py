"""What the stubs declare that members of compiled classes answer holds for what they answer at
run time: a declared result a value does not fit misleads a type checker's users."""
import ast
import importlib
import types
import typing

import pytest

import korvane.trade.homerecs
from korvane.core.tcpclient import TCPClient
from korvane.core.webcaller import WebCaller
from korvane.trade.ordercodec import OrderCodec
from sim.homedesk import FILL_FIELDS, REPLY_FIELDS
from sim.http import Reply
from test_stub_agreement import stub_classes


def declared_result(module_name, class_name, member):
    for node, _ in stub_classes(module_name):
        if node.name == class_name:
            for function in node.body:
                if isinstance(function, ast.FunctionDef) and function.name == member:
                    return ast.unparse(function.returns)
    raise LookupError(f"{class_name}.{member} is not in the stub of {module_name}")


def fits(value, hint):
    if hint is typing.Any:
        return True
    if hint is None or hint is type(None):
        return value is None
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if origin in (typing.Union, types.UnionType):
        return any(fits(value, arg) for arg in args)
    if origin is tuple:
        return isinstance(value, tuple) and len(value) == len(args) and all(map(fits, value, args))
    return isinstance(value, hint)


def order_codec():
    codec = OrderCodec()
    codec._beginseq = "ABCDE"
    return codec


def sent(codec):
    send = OrderCodec.Send200()
    send.exectype = "0"
    return codec.order_send(send)


def fields(names, **values):
    return [values.get(name, "0") for name in names]


def http_answer(http_sim):
    http_sim.route("GET", "/a", Reply(json={"a": 1}))
    return WebCaller(http_sim.url, "/a").get("").data


CASES = [
    ("korvane.core.webcaller", "HttpAnswer", "text", lambda sim: http_answer(sim).text),
    ("korvane.core.webcaller", "HttpAnswer", "content", lambda sim: http_answer(sim).content),
    ("korvane.core.webcaller", "WebCaller", "url", lambda sim: WebCaller(None, "/a").url),
    ("korvane.core.webcaller", "WebCaller", "timeout", lambda sim: WebCaller(sim.url, "/a", "API", 2.5).timeout),
    ("korvane.core.webcaller", "WebCaller", "post", lambda sim: WebCaller(sim.url, "/none").post("", {})),
    ("korvane.core.webcaller", "WebCaller", "get", lambda sim: WebCaller(None, "").get("")),
    ("korvane.core.webcaller", "WebCaller", "query", lambda sim: WebCaller(sim.url, "/none").query("107", {})),
    ("korvane.core.webcaller", "WebCaller", "connect_test", lambda sim: WebCaller(None, "").connect_test()),
    ("korvane.core.tcpclient", "TCPClient", "socket", lambda sim: TCPClient("127.0.0.1", 1, b"", set()).socket),
    ("korvane.core.tcpclient", "TCPClient", "port", lambda sim: TCPClient("127.0.0.1", "1", b"", set()).port),
    ("korvane.trade.ordercodec", "OrderCodec", "order_send", lambda sim: sent(order_codec())),
    ("korvane.trade.ordercodec", "OrderCodec", "getseq", lambda sim: order_codec().getseq()),
    ("korvane.trade.ordercodec", "OrderCodec", "convert_to_str",
     lambda sim: order_codec().convert_to_str(OrderCodec.Send200())),
    ("korvane.trade.ordercodec", "OrderCodec", "parse_reply",
     lambda sim: order_codec().parse_reply(OrderCodec.Response300(fields(REPLY_FIELDS)), "")),
    ("korvane.trade.ordercodec", "OrderCodec", "parse_match",
     lambda sim: order_codec().parse_match(OrderCodec.Response301(fields(FILL_FIELDS, execid="X1")), "")),
    ("korvane.trade.ordercodec", "OrderCodec", "parse_error", lambda sim: order_codec().parse_error("E1", "m", "")),
]


@pytest.mark.parametrize("module_name, class_name, member, answer", CASES,
                         ids=[f"{case[1]}.{case[2]}" for case in CASES])
def test_a_compiled_member_answers_what_its_stub_declares(http_sim, module_name, class_name, member, answer):
    namespace = {**vars(typing), **vars(korvane.trade.homerecs), **vars(importlib.import_module(module_name))}
    hint = eval(declared_result(module_name, class_name, member), namespace)
    value = answer(http_sim)
    assert hint is not object, f"{class_name}.{member} is declared to answer object"
    assert fits(value, hint), f"{class_name}.{member} answered {value!r}, declared {hint}"


def test_a_sent_order_is_matched_to_the_fill_as_the_stub_declares(http_sim):
    codec = order_codec()
    seq, _, _ = sent(codec)
    match = codec.parse_match(OrderCodec.Response301(fields(FILL_FIELDS, execid="X1")), seq)
    hint = eval(declared_result("korvane.trade.ordercodec", "OrderCodec", "parse_match"),
                {**vars(typing), **vars(korvane.trade.homerecs)})
    assert match is not None and fits(match, hint)
