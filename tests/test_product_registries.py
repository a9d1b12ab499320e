"""The process-wide registry holders and what each product module exposes."""
import dataclasses
import importlib
import os
import subprocess
import sys

import pytest

# module, names in definition order, registry holder (or None)
MODULES = [
    ("homeinstrument", ["dataclass", "HomeInstruments", "HomeInstrument"], "HomeInstruments"),
    ("homeseries", ["dataclass", "HomeSeries"], None),
    ("overseasseries", ["dataclass", "OverseasSeries"], None),
    ("k56", ["K56S", "K56"], None),
    ("k54", ["K54"], None),
    ("tickerlisting", ["TICKERLISTING"], None),
    ("foreignproduct", ["ForeignProducts", "ForeignProduct"], "ForeignProducts"),
    ("exchange", ["EXCHANGES", "EXCHANGE"], "EXCHANGES"),
]


@pytest.mark.parametrize("module, names, _holder", MODULES, ids=[m[0] for m in MODULES])
def test_module_public_names(module, names, _holder):
    loaded = importlib.import_module(f"korvane.product.{module}")
    assert [k for k in vars(loaded) if not k.startswith("_")] == names
    assert not hasattr(loaded, "__all__")
    assert loaded.__doc__ is None
    if "dataclass" in names:
        assert loaded.dataclass is dataclasses.dataclass


HOLDERS = [(m, h) for m, _names, h in MODULES if h]


@pytest.mark.parametrize("module, holder", HOLDERS, ids=[h for _m, h in HOLDERS])
def test_registry_holder_is_a_field_less_data_class_with_one_shared_dict(module, holder):
    cls = getattr(importlib.import_module(f"korvane.product.{module}"), holder)
    assert dataclasses.is_dataclass(cls) and dataclasses.fields(cls) == ()
    assert type(getattr(cls, holder)) is dict
    assert getattr(importlib.import_module(f"korvane.product.{module}"), holder) is cls


@pytest.mark.parametrize("module, holder", HOLDERS, ids=[h for _m, h in HOLDERS])
def test_registry_replaced_by_assignment_keeps_the_old_dict_apart(module, holder):
    cls = getattr(importlib.import_module(f"korvane.product.{module}"), holder)
    before = getattr(cls, holder)
    try:
        setattr(cls, holder, {"CME|NQ": "new"})
        reloaded = getattr(importlib.import_module(f"korvane.product.{module}"), holder)
        assert getattr(reloaded, holder) == {"CME|NQ": "new"}
        assert getattr(cls, holder) is not before
    finally:
        setattr(cls, holder, before)


def test_registries_are_empty_at_load():
    # A fresh interpreter, so no other test's assignment shows through.
    out = subprocess.run([sys.executable, "-c",
        "from korvane.product.homeinstrument import HomeInstruments\n"
        "from korvane.product.k56 import K56S\n"
        "from korvane.product.foreignproduct import ForeignProducts\n"
        "from korvane.product.exchange import EXCHANGES\n"
        "print(HomeInstruments.HomeInstruments, K56S.K56S, ForeignProducts.ForeignProducts, EXCHANGES.EXCHANGES)"],
        capture_output=True, text=True, timeout=60, env=dict(os.environ), check=True).stdout
    assert out.strip() == "{} {} {} {}"


def test_k56s_is_a_plain_class():
    from korvane.product.k56 import K56S
    assert not dataclasses.is_dataclass(K56S) and K56S.__doc__ is None
