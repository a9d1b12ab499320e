"""Every public operation of the package answers inspect.signature and help()
as a Python function does, and its help text starts with its purpose."""
import dataclasses
import importlib
import inspect
import pydoc
import typing

import pytest

from fixtures.package import MODULES
from korvane.quote.homefeed import HomeFeed
from korvane.quote.overseasrecs import FContract


def operations(module_name):
    """(name, operation) of every public function of the module and every
    public method and constructor of the classes it defines."""
    module = importlib.import_module(module_name)
    for attr, value in list(vars(module).items()):
        if attr.startswith("_") or getattr(value, "__module__", None) != module_name:
            continue
        if callable(value) and not isinstance(value, type):
            yield attr, value
        elif isinstance(value, type) and value.__qualname__ == attr:
            yield from members(value)


def members(cls):
    for attr, value in vars(cls).items():
        if isinstance(value, type):
            if value.__qualname__ == f"{cls.__qualname__}.{attr}":
                yield from members(value)
        elif (not attr.startswith("_") or attr == "__init__") and callable(getattr(cls, attr)):
            yield f"{cls.__qualname__}.{attr}", getattr(cls, attr)


@pytest.mark.parametrize("module_name", MODULES)
def test_every_operation_has_a_signature_and_a_purpose_first(module_name):
    for name, operation in operations(module_name):
        inspect.signature(operation)
        assert name.endswith(operation.__name__), name
        if operation.__doc__:
            assert not operation.__doc__.startswith((operation.__name__ + "(", "def ")), name


def public_classes(module_name):
    module = importlib.import_module(module_name)
    return [value for attr, value in vars(module).items()
            if isinstance(value, type) and value.__module__ == module_name and value.__qualname__ == attr]


@pytest.mark.parametrize("module_name", MODULES)
def test_declared_types_resolve_where_users_read_them(module_name):
    """typing.get_type_hints resolves every class's and every operation's declared types, and each
    operation names its own module, as IDEs, documentation tools and pickling expect."""
    for cls in public_classes(module_name):
        typing.get_type_hints(cls)
    for name, operation in operations(module_name):
        typing.get_type_hints(operation)
        assert getattr(operation, "__module__", module_name) == module_name, name  # slot wrappers have none


def test_walk_reaches_the_facade_and_nested_classes():
    names = {name for module in MODULES for name, _ in operations(module)}
    assert {"Korvane.login", "Korvane.__init__", "HomeFeed.subscribe_trade_bid_offer", "TCPClient.connect",
            "OrderCodec.Send200.__init__", "parse_version", "Common.parse_float"} <= names


# The six operations whose help text used to start with a generated signature line.
@pytest.mark.parametrize("name, purpose", [
    ("get_current_server", "目前連結主機"),
    ("get_server_list", "透過可連結主機"),
    ("get_subscribe_trade_bid_offer", "查詢已註冊成交.賣賣價量 商品"),
    ("get_subscribe_highlow", "查詢已註冊最高最低價商品代碼列表"),
    ("get_subscribe_index_data", "查詢已註冊現貨 商品"),
    ("get_subscribe_open", "查詢已註冊開盤價 商品"),
])
def test_help_shows_the_purpose_first(name, purpose):
    method = getattr(HomeFeed, name)
    assert method.__doc__.split("\n", 1)[0] == purpose
    for shown, call in [(method, f"{name}(self)"), (getattr(HomeFeed(), name), f"{name}()")]:
        lines = pydoc.plain(pydoc.render_doc(shown)).splitlines()
        assert lines[2].startswith(call) and lines[3].strip() == purpose


@pytest.mark.parametrize("operation, text", [
    ("korvane.korvane.Korvane.get_domestic_contracts", "(self, symbol, type)"),
    ("korvane.korvane.Korvane.homefeed_on_error", "(self, error, *args)"),
    ("korvane.core.webcaller.WebCaller.get", "(self, route: 'object | None', params: 'object | None' = None, "
                                             "token: 'object | None' = '') -> 'object'"),
    ("korvane.account.homeledger.HomeLedger.get_position", "(self, actno, groupid='', trader='') -> 'DPositionResponse'"),
    ("korvane.trade.homedesk.HomeDesk.order", "(self, obj: 'DOrderObject') -> 'DOrderResponse'"),
])
def test_signature_keeps_kinds_defaults_and_declared_types(operation, text):
    module, _, path = operation.rpartition(".")
    module, cls = module.rsplit(".", 1)
    assert str(inspect.signature(getattr(getattr(importlib.import_module(module), cls), path))) == text


def test_methods_bind_and_call_through():
    feed = HomeFeed()
    assert feed.get_subscribe_open() == [] and HomeFeed.get_subscribe_open(feed) == []
    with pytest.raises(TypeError):
        HomeFeed.get_subscribe_open()


def test_facade_and_every_operation_carry_help():
    from korvane.korvane import Korvane
    assert Korvane.__doc__.startswith("期貨商交易服務的入口\n")
    assert [name for name, operation in members(Korvane) if not operation.__doc__] == []


QUOTE_RECORDS = [cls for module in ("korvane.quote.homerecs", "korvane.quote.overseasrecs", "korvane.quote.sdata")
                 for cls in public_classes(module)
                 if not cls.__name__.endswith("Response") and cls.__name__ not in ("BarData", "FContract")]
# A quote record's positional arguments, by its positional parameters, from one blank text per
# field received (a foreign record's contract values first, its values after the kind code).
FROM_TEXTS = {
    ("fields",): lambda texts: (texts,),
    ("data",): lambda texts: (texts,),
    ("contract", "data"): lambda texts: (FContract("CME", "ES", "202512", "", "F", 1, 1), ["00", *texts[7:]]),
}


@pytest.mark.parametrize("cls", QUOTE_RECORDS, ids=lambda cls: cls.__name__)
def test_quote_record_signature_binds_both_ways_of_making_it(cls):
    """A quote record is made from its field texts or from every field by keyword; its signature
    binds both calls, and both make the same record."""
    signature = inspect.signature(cls)
    positional = tuple(p.name for p in signature.parameters.values() if p.kind is p.POSITIONAL_ONLY)
    arguments = FROM_TEXTS[positional](["" for field in dataclasses.fields(cls) if field.type is not list])
    made = cls(*arguments)
    by_keyword = {field.name: getattr(made, field.name) for field in dataclasses.fields(cls)}
    signature.bind(*arguments)
    signature.bind(**by_keyword)
    assert cls(**by_keyword) == made
