"""Steps of the three feeds: subscriptions and their lists, snapshot queries and pushed quotes."""
from korvane.core.error import Error
from korvane.quote.overseasrecs import FContract
from sim import equityfeed, homefeed, overseasfeed

from sequences.checks import expect
from sequences.model import EQUITY_KINDS, HOME_LISTS
from sequences.step import CONTRACTS, INDICES, ITEMS, NOT_CONNECTED, NOT_PERMITTED, PRODUCTS, delivered, pushing

# ---------------------------------------------------------------- domestic feed

def plan_home_subscription(model, rng):
    operation = rng.choice(sorted(HOME_LISTS))
    subscribe = rng.random() < 0.6
    if operation == "index_data":
        return (operation, subscribe, rng.choice("ab"), rng.choice(INDICES))
    return (operation, subscribe, None, rng.choice(PRODUCTS))


def home_failure(operation, subscribe):
    if subscribe:
        return "註冊發生失敗 "
    return "反註冊發生錯誤 " if operation == "trade_bid_offer" else "反註冊發生失敗 "


def run_home_subscription(world, model, outcome, operation, subscribe, kind, entry):
    feed = world.k.homefeed
    name = ("subscribe_" if subscribe else "unsubscribe_") + operation
    answer = getattr(feed, name)(*((kind, entry) if kind else (entry,)))
    lists = HOME_LISTS[operation]
    if not model.logged_in:
        outcome.reported("homefeed", NOT_PERMITTED)
        expect(answer == (False, NOT_PERMITTED), f"{name} answered {answer}")
        return
    if subscribe and len(model.home[lists[0]]) >= 3:
        outcome.reported("homefeed", Error.MSG013)
        expect(answer == (False, Error.MSG013), f"{name} answered {answer}")
        return
    if not model.connected("homefeed"):
        failure = home_failure(operation, subscribe)
        expect(answer[0] is False and answer[1].startswith(failure), f"{name} answered {answer}")
        exception = answer[1][len(failure):]
        expect(exception == "not connected", f"{name} failed with {exception!r}")
        outcome.events.append(("korvane", "error", lambda text: text.startswith("homefeed_on_error ")
                                and text.endswith(" -Exception not connected")))
        return
    expect(answer == (True, ""), f"{name} answered {answer}")
    for listed in lists:
        entries = model.home[listed]
        if subscribe and entry not in entries:
            entries.append(entry)
        if not subscribe and entry in entries:
            entries.remove(entry)
    if kind:
        if subscribe:
            model.index_kinds[entry] = kind
        else:
            model.index_kinds.pop(entry, None)
    counts = model.registrations if subscribe else model.unregistrations
    counts["homefeed"] += len(lists)


def plan_home_getter(model, rng):
    return (rng.choice([("get_subscribe_trade_bid_offer", "i020"), ("get_subscribe_highlow", "i021"),
                        ("get_subscribe_index_data", "i060"), ("get_subscribe_open", "i023")]),)


def run_home_getter(world, model, outcome, getter):
    name, listed = getter
    got = getattr(world.k.homefeed, name)()
    expect(got == model.home[listed], f"{name} answered {got!r}, expected {model.home[listed]!r}")


def plan_home_query(model, rng):
    return (rng.choice(PRODUCTS),)


def run_home_query(world, model, outcome, product):
    got = world.k.homefeed.query_tick_data_trade(product)
    if not model.logged_in:
        outcome.reported("homefeed", NOT_PERMITTED)
        expect((got.ok, got.error) == (False, NOT_PERMITTED), f"query answered {got}")
    elif not model.connected("homefeed"):
        outcome.reported("homefeed", NOT_CONNECTED)
        expect((got.ok, got.error) == (False, NOT_CONNECTED), f"query answered {got}")
    elif product in PRODUCTS[:2]:
        expect(got.ok and got.data.commodityid == product, f"query of {product} answered {got}")
    else:
        expect((got.ok, got.error, got.data) == (False, "查無資料", None), f"query of {product} answered {got}")


def plan_home_push(model, rng):
    return (rng.choice(PRODUCTS),) if model.connected("homefeed") else None


def run_home_push(world, model, outcome, product):
    pushing(world.sims["homefeed"]).push(homefeed.package("21", homefeed.trade(product)))
    delivered(model, outcome, "homefeed", ("homefeed", "trade", product))


# ---------------------------------------------------------------- foreign feed

def key_record(key):
    exchange, symbol, ym, cp, strike = key
    return FContract(exchange, symbol, ym, strike, cp, 0, 0)


def plan_foreign_subscription(model, rng):
    return (rng.random() < 0.6, rng.choice(CONTRACTS))


def run_foreign_subscription(world, model, outcome, subscribe, key):
    feed = world.k.overseasfeed
    name = "subscribe" if subscribe else "unsubscribe"
    answer = getattr(feed, name)(*key)
    if not model.logged_in:
        outcome.reported("overseasfeed", NOT_PERMITTED)
        expect(answer == (False, NOT_PERMITTED), f"{name} answered {answer}")
        return
    if subscribe and len(model.foreign) >= 3:
        outcome.reported("overseasfeed", Error.MSG013)
        expect(answer == (False, Error.MSG013), f"{name} answered {answer}")
        return
    if subscribe and key == CONTRACTS[-1]:
        expect(answer == (False, "商品不存在"), f"{name} answered {answer}")
        return
    if not model.connected("overseasfeed"):
        failure = "註冊商品發生失敗 " if subscribe else "反註冊發生失敗 "
        expect(answer == (False, failure + "not connected"), f"{name} answered {answer}")
        outcome.reported("overseasfeed", f"{name}_tradebidoffer -Exception not connected")
        return
    expect(answer == (True, ""), f"{name} answered {answer}")
    if subscribe and key not in model.foreign:
        model.foreign.append(key)
    if not subscribe and key in model.foreign:
        model.foreign.remove(key)
    (model.registrations if subscribe else model.unregistrations)["overseasfeed"] += 1


def run_foreign_getter(world, model, outcome):
    got = world.k.overseasfeed.get_subscribe()
    wanted = [key_record(key) for key in model.foreign] if model.logged_in else None
    expect(got == wanted, f"get_subscribe answered {got!r}, expected {wanted!r}")


def plan_foreign_key(model, rng):
    return (rng.choice(CONTRACTS[:3]),)


def run_foreign_query(world, model, outcome, key):
    exchange, symbol, ym, cp, strike = key
    got = world.k.overseasfeed.query_tick_data_trade(exchange, symbol, ym, strike, cp)
    if not model.logged_in:
        outcome.reported("overseasfeed", NOT_PERMITTED)
        expect((got.ok, got.error) == (False, NOT_PERMITTED), f"query answered {got}")
    elif not model.connected("overseasfeed"):
        outcome.reported("overseasfeed", NOT_CONNECTED)
        expect((got.ok, got.error) == (False, NOT_CONNECTED), f"query answered {got}")
    else:
        expect(got.ok and (got.data.symbol, got.data.ym) == (symbol, ym), f"query of {key} answered {got}")


def plan_foreign_push(model, rng):
    return plan_foreign_key(model, rng) if model.connected("overseasfeed") else None


def run_foreign_push(world, model, outcome, key):
    pushing(world.sims["overseasfeed"]).push(overseasfeed.package(overseasfeed.contract_of(key), overseasfeed.trade()))
    delivered(model, outcome, "overseasfeed", ("overseasfeed", "trade", (key[1], key[2])))


# ---------------------------------------------------------------- stock feed

EQUITY_OPERATIONS = {"stock": ("sub_stock", "unsub_stock"), "otc": ("sub_otc", "unsub_otc"),
                     "index": ("sub_index", "unsub_index"), "otc_index": ("sub_otc_index", "unsub_otc_index")}
EQUITY_FAILURES = {"sub_stock": "註冊發生失敗 ", "unsub_stock": "反註冊發生失敗 ", "sub_otc": "註冊發生失敗 ",
                   "unsub_otc": "反註冊發生失敗 ", "sub_index": "註冊商品發生失敗 ", "unsub_index": "反註冊指數發生失敗 ",
                   "sub_otc_index": "註冊商品發生失敗 ", "unsub_otc_index": "反註冊櫃買發生失敗 "}


def plan_equity_subscription(model, rng):
    return (rng.choice(sorted(EQUITY_KINDS)), rng.random() < 0.6, rng.choice(ITEMS))


def run_equity_subscription(world, model, outcome, kind, subscribe, item):
    name = EQUITY_OPERATIONS[kind][0 if subscribe else 1]
    answer = getattr(world.k.equityfeed, name)(item)
    if not model.logged_in:
        outcome.reported("equityfeed", NOT_PERMITTED)
        expect(answer == (False, NOT_PERMITTED), f"{name} answered {answer}")
        return
    if not model.connected("equityfeed"):
        expect(answer == (False, EQUITY_FAILURES[name] + "not connected"), f"{name} answered {answer}")
        outcome.events.append(("korvane", "error", lambda text: text.startswith("equityfeed_on_error ")
                               and text.endswith(" -Exception not connected")))
        return
    expect(answer == (True, ""), f"{name} answered {answer}")
    if subscribe:
        kinds = model.equity.setdefault(item, [])
        if kind not in kinds:
            kinds.append(kind)
    else:
        model.equity.pop(item, None)
    (model.registrations if subscribe else model.unregistrations)["equityfeed"] += EQUITY_KINDS[kind]


def run_equity_getter(world, model, outcome):
    got = world.k.equityfeed.get_subscribe()
    wanted = list(model.equity) if model.logged_in else None
    expect(got == wanted, f"get_subscribe answered {got!r}, expected {wanted!r}")


def plan_item(model, rng):
    return (rng.choice(ITEMS[:2]),)


def run_equity_query(world, model, outcome, item):
    got = world.k.equityfeed.query_tick_data(item)
    if not model.logged_in:
        outcome.reported("equityfeed", NOT_PERMITTED)
        expect((got.ok, got.error) == (False, NOT_PERMITTED), f"query answered {got}")
    elif not model.connected("equityfeed"):
        outcome.reported("equityfeed", NOT_CONNECTED)
        expect((got.ok, got.error) == (False, NOT_CONNECTED), f"query answered {got}")
    else:
        expect(got.ok and got.data.stock_code == item, f"query of {item} answered {got}")


def plan_equity_push(model, rng):
    return plan_item(model, rng) if model.connected("equityfeed") else None


def run_equity_push(world, model, outcome, item):
    pushing(world.sims["equityfeed"]).push(equityfeed.tick(item))
    delivered(model, outcome, "equityfeed", ("equityfeed", "tick", item))
