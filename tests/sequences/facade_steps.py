"""Steps of the facade and the connections: log in and out, accounts and contracts, servers taken
down and brought back, a session switched to a listed server."""
from collections import Counter

from sim.tcp import PATIENCE

from sequences.checks import connection_refused, expect, noise
from sequences.step import ACCOUNT, NO_ORDERS, NOT_CONNECTED, NOT_PERMITTED

# ---------------------------------------------------------------- facade

def plan_login(model, rng):
    return (rng.random() < 0.15,)


def run_login(world, model, outcome, wrong_password=False, meanwhile=None):
    """meanwhile(): run as soon as a login succeeded, before its connections are awaited."""
    answer = world.login("wrong" if wrong_password else None)
    model.holds_logger = True  # every login that passes its URL test makes the facade a logger
    if model.logged_in:
        expect((answer.ok, answer.error) == (False, "已經登入"), f"login again answered {answer}")
        outcome.add(("korvane", "error", "login -已經登入"))
        return
    if wrong_password:
        expect((answer.ok, answer.error) == (False, "帳號或密碼錯誤"), f"login answered {answer}")
        outcome.add(("korvane", "error", "login -帳號或密碼錯誤"))
        return
    expect((answer.ok, answer.error) == (True, ""), f"login answered {answer}")
    model.logged_in = model.wired = True
    model.heard_from = model.mark
    model.outages.clear()  # the new connections start their back-off anew
    world.written["login -OK"] += 1
    model.dead.clear()  # each login points the account services at their default address
    if meanwhile:
        meanwhile()
    outcome.add(("homeledger", "connected", None), ("overseasledger", "connected", None))
    for session in ("homefeed", "overseasfeed", "equityfeed", "homedesk"):
        if session not in model.down:
            outcome.add((session, "connected", None))
            model.connections[session] += 1
    if "homedesk" not in model.down:
        await_account_registrations(world, model)


def await_account_registrations(world, model):
    """The order service's acknowledgement registers both accounts; orders wait for it."""
    model.desk_registrations += 2
    expect(world.sims["homedesk"].wait_registrations(model.desk_registrations) is not None,
           "the order session registered no accounts after connecting")


def run_logout(world, model, outcome, ending=()):
    """ending: the feeds whose snapshot query waits meanwhile; the logout ends it, and its report
    may come while the sessions close, after the logout line."""
    was_in = model.logged_in
    heard = [e[2] for e in world.events.since(model.heard_from) if e[:2] == ("korvane", "error")]
    expect(world.k.logout() is None, "logout answered something")
    model.logged_in = model.holds_logger = False
    model.forget_subscriptions()
    broken = world.broken_log_lines(model.logs_settled())
    expect(not broken, f"log lines cut or run together: {broken[:3]}")
    if was_in:
        lines = world.log_lines("korvane")
        expect("logout" in lines, f"korvane.txt holds no logout: {lines[-3:]}")
        if model.logs_settled():
            # The sessions close after the logout line: a connection's report may still come meanwhile.
            after = lines[len(lines) - lines[::-1].index("logout"):]
            ended = {f"{name}_on_error {NOT_CONNECTED}" for name in ending}
            expect(all(noise(("korvane", "error", line), model.lost) or line in ended for line in after),
                   f"korvane.txt after the logout line: {after}")
        world.written.update(heard + ["logout"])
        missing = world.written - Counter(lines)
        expect(not missing, f"lines logged but not in korvane.txt: {list(missing.elements())}")


def run_accounts(world, model, outcome):
    got = world.k.get_accounts()
    expect(got == ([ACCOUNT, NO_ORDERS] if model.logged_in else None), f"get_accounts answered {got!r}")


def run_contracts(world, model, outcome):
    got = world.k.get_domestic_contracts("TXF", "F")
    if model.logged_in:
        expect(got.ok and [s.prod_id for s in got.data] == ["TXFG5", "TXFH5"], f"contracts answered {got}")
    else:
        expect((got.ok, got.error, got.data) == (False, "尚未登入", None), f"contracts answered {got}")


def run_tables(world, model, outcome):
    """The product tables and foreign contracts the login loaded or looked up."""
    k = world.k
    tables = [k.get_domestic_products(), k.get_foreign_products(), k.get_exchanges()]
    contracts = k.get_foreign_contracts("CME", "NQ", "F")
    if model.logged_in:
        keys = [sorted(t) if t is not None else None for t in tables]
        expect(keys == [["MXF", "TXF"], ["CBT|YM", "CME|NQ"], ["CBT", "CME"]], f"tables {tables}")
        expect(contracts.ok and [c.symbol for c in contracts.data] == ["NQ"], f"contracts answered {contracts}")
    else:
        expect(tables == [None] * 3, f"tables after logout {tables}")
        expect((contracts.ok, contracts.error) == (False, "尚未登入或未有外期權限"), f"contracts answered {contracts}")


def plan_ftrade(model, rng):
    return (rng.choice(["start", "close", "report"]),)


def run_ftrade(world, model, outcome, action):
    """The foreign order session: wired by every login, it connects nothing; started or closed by
    the user it changes nothing, and what it reports reaches the user and the facade's log."""
    k, session = world.k, world.k.ftrade
    if model.wired:
        forwarder = session.on_error
        expect((forwarder.__self__, forwarder.__func__) == (k, type(k).ftrade_on_error),
               f"ftrade reports through {forwarder!r}")
    else:
        expect(session.on_error is None, f"ftrade reports through {session.on_error!r} before any login")
    if model.logged_in:
        expect(session._usersettings is k._usersettings, "ftrade holds other settings than the facade")
    if action != "report":
        expect(getattr(session, action)() is None, f"ftrade.{action}() answered something")
    elif model.wired:
        session.on_error("foreign orders closed")
        outcome.reported("ftrade", "foreign orders closed")


# ---------------------------------------------------------------- connections

def plan_take_down(model, rng):
    up = [s for s in ("homefeed", "overseasfeed", "equityfeed", "homedesk") if s not in model.down]
    if not up or len(model.outages) >= 6:
        return None
    return (rng.choice(up),)


def run_take_down(world, model, outcome, session):
    model.outages.append(session)
    model.lost.add(session)
    world.outages[session].take_down()
    if model.logged_in:
        outcome.add((session, "disconnected", None))
    model.down.add(session)


def plan_bring_back(model, rng):
    return (rng.choice(sorted(model.down)),) if model.down else None


def run_bring_back(world, model, outcome, session):
    before = len(world.sims[session].registrations())
    world.outages[session].bring_back()
    model.down.discard(session)
    if model.logged_in:
        reconnected(world, model, outcome, session, before)


def reconnected(world, model, outcome, session, before):
    """A session connected again: the order session registers its accounts, a feed what it keeps."""
    sim = world.sims[session]
    # The back-off after repeated losses may pass PATIENCE; the connection itself is awaited here.
    expect(world.events.wait(lambda seen: (session, "connected", None) in seen[model.mark:], 3 * PATIENCE),
           f"{session} did not connect again")
    outcome.add((session, "connected", None))
    model.connections[session] += 1
    if session == "homedesk":
        await_account_registrations(world, model)
    elif session == "homefeed":
        again = model.home_again()
        model.registrations["homefeed"] += len(again)
        sim.wait_frame(predicate=lambda f: len(sim.registrations()) >= before + len(again))
        sent = sorted((r.kind, r.productkind, r.productid) for r in sim.registrations()[before:])
        expect(sent == again, f"homefeed registered again {sent}, expected {again}")
    elif session == "overseasfeed":
        model.registrations["overseasfeed"] += len(model.foreign)
    else:
        model.registrations["equityfeed"] += model.equity_again()


UNKNOWN_SERVER = {"homefeed": "查無主機", "overseasfeed": "查無主機", "equityfeed": "查無主機", "homedesk": "不存在主機名稱"}
SWITCH_REFUSAL = {"homefeed": NOT_PERMITTED, "overseasfeed": NOT_PERMITTED, "equityfeed": NOT_PERMITTED,
                  "homedesk": "不允許連線"}


def plan_switch(model, rng):
    return (rng.choice(["homefeed", "overseasfeed", "equityfeed", "homedesk"]), rng.random() < 0.8)


def run_switch(world, model, outcome, session, listed):
    """set_sever_by_name: to the server the session already uses ("main", where it is listed)."""
    before = len(world.sims[session].registrations())
    got = getattr(world.k, session).set_sever_by_name("main" if listed else "elsewhere")
    paired = session == "homefeed"  # the domestic feed answers a pair, with the report's text
    if not model.logged_in:
        outcome.reported(session, SWITCH_REFUSAL[session])
        wanted = (False, NOT_PERMITTED) if paired else None
    elif not listed or session == "equityfeed":
        outcome.reported(session, UNKNOWN_SERVER[session])
        wanted = (False, UNKNOWN_SERVER[session]) if paired else False
    else:
        wanted = (True, "") if paired else True
    expect(got == wanted and type(got) is type(wanted), f"set_sever_by_name answered {got!r}, expected {wanted!r}")
    if wanted not in (True, (True, "")):
        return
    if session in model.down:
        return
    outcome.add((session, "disconnected", None))
    model.lost.add(session)
    reconnected(world, model, outcome, session, before)


def plan_ledger_switch(model, rng):
    return (rng.choice(["homeledger", "overseasledger"]), rng.choice(["main", "main", "dead", "elsewhere"]))


def run_ledger_switch(world, model, outcome, service, servername):
    """An account service's set_sever_by_name: its address tested, the callbacks on this thread."""
    got = getattr(world.k, service).set_sever_by_name(servername)
    if not model.logged_in:
        outcome.reported(service, "不允許連線")
        expect(got is None, f"set_sever_by_name answered {got!r}")
    elif servername == "elsewhere":
        outcome.reported(service, "查無主機")
        expect(got is False, f"set_sever_by_name answered {got!r}")
    elif servername == "main":
        model.dead.discard(service)
        outcome.add((service, "connected", None))
        expect((got.ok, got.statuscode) == (True, 200), f"set_sever_by_name answered {got!r}")
    else:
        model.dead.add(service)
        outcome.reported(service, "連線失敗")
        outcome.add((service, "disconnected", None))
        expect(got.ok is False and connection_refused(got.errormessage), f"set_sever_by_name answered {got!r}")
