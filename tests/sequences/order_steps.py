"""Steps of orders and the account services: new orders and changes with the replies and fills the
order service sends, the order queries, margin and positions, and signing."""
from fixtures.certs import CERT_PASSWORD
from korvane.core.error import Error
from korvane.core.sign import Sign
from korvane.trade.homerecs import DOrderObject, DReplaceObject

from fixtures.waiting import poll_until
from sequences.checks import connection_refused, expect
from sequences.model import SENDING, STATUS, Order
from sequences.step import ACCOUNT, NO_ORDERS, NOT_CONNECTED, NOT_PERMITTED, UNKNOWN, USERID, pushing
from sequences.world import certificate

# ---------------------------------------------------------------- orders

def new_order(actno, qty):
    return DOrderObject(actno=actno, subactno="", productid="TXFG5", bs="B", ordertype="L", price=17250.0,
                        orderqty=qty, ordercondition="R", opencloseflag="0", homedesk="N", note="seq")


def refused_order(model, outcome, operation, answer, actno, tracked=True):
    """The refusals every order and change meets first; True when one applied."""
    code = None
    if not model.logged_in:
        code, text = "MSG011", NOT_PERMITTED
    elif not model.connected("homedesk"):
        code, text = "MSG014", NOT_CONNECTED
    elif actno == UNKNOWN:
        code, text = "MSG005", Error.MSG005
    elif actno == NO_ORDERS:
        code, text = "MSG016", "不允許下單"
    elif not tracked:
        code, text = "MSG016", "委託單不存在"
    if code is None:
        return False
    expect((answer.issend, answer.errorcode, answer.errormsg) == (False, code, text), f"{operation} answered {answer}")
    outcome.reported("homedesk", f"{operation} - {text}")
    return True


def plan_order(model, rng):
    return (rng.choice([ACCOUNT] * 6 + [NO_ORDERS, UNKNOWN]), rng.randint(1, 5))


def run_order(world, model, outcome, actno, qty):
    answer = world.k.homedesk.order(new_order(actno, qty))
    if refused_order(model, outcome, "order", answer, actno):
        return
    expect(answer.issend is True and answer.errorcode == "", f"order answered {answer}")
    check_signature(world, answer.seq)
    model.accepted += 1
    order = Order(answer.seq, f"A{model.accepted:04d}", qty)
    model.orders.append(order)
    outcome.add(("homedesk", "reply", order.payload()))


def check_signature(world, seq):
    """The order message carries the signer and a signature of its text exactly when the login
    asked for the certificate check."""
    sim = world.sims["homedesk"]
    expect(sim.tcp.wait_frame(predicate=lambda f: f.seq == seq.encode()) is not None, f"no message {seq} was sent")
    fields = next(m.fields for m in sim.orders() if m.seq == seq)
    signed = (fields["id"], bool(fields["oridata"]), bool(fields["signdata"]))
    expect(signed == ((USERID, True, True) if world.signed else ("N", False, False)),
           f"message {seq} carries id, text and signature {signed}")


def plan_sign(model, rng):
    return (rng.random() < 0.8,)


def run_sign(world, model, outcome, right_password):
    """Signing with the user's certificate file, the session state aside."""
    got = Sign().sign(USERID, "sequence", certificate(), CERT_PASSWORD if right_password else "wrong")
    wanted = (True, "") if right_password else (False, "CERT_PASSWORD")
    expect((got.isok, got.errorcode) == wanted and bool(got.sign_data) == right_password, f"sign answered {got}")


def open_orders(model):
    return [i for i, order in enumerate(model.orders) if order.open > 0]


def plan_fill(model, rng):
    orders = open_orders(model)
    if not orders or not model.connected("homedesk"):
        return None
    index = rng.choice(orders)
    return (index, rng.randint(1, model.orders[index].open))


def run_fill(world, model, outcome, index, qty):
    order = model.orders[index]
    model.execs += 1
    execid = f"E{model.execs}"
    fill = world.sims["homedesk"].fill(seq=order.seq, orderno=order.orderno, investoracno=ACCOUNT, brokerid="F002000",
                                       execid=execid, exectype="2" if qty == order.open else "1", productid="TXFG5",
                                       bs="B", matchprice="17250", matchqty=str(qty))
    pushing(world.tcp["homedesk"])
    world.sims["homedesk"].push(fill)
    order.matchqty += qty
    order.set_status(STATUS["part"] if order.open > 0 else STATUS["filled"])
    order.filled_early = order.filled_early or order.marks_reset
    model.fills.append(fill)
    outcome.add(("homedesk", "reply", order.payload()), ("homedesk", "match", ("match", order.orderno, qty, execid)))


def plan_filled_early(model, rng):
    """An order of 2 to 5 and one to three fills before its reply, each with the order's sequence
    number or without it."""
    qty = rng.randint(2, 5)
    fills, left = [], qty
    while left and len(fills) < 3:
        take = rng.randint(1, left)
        fills.append((rng.random() < 0.5, take))
        left -= take
    return (qty, fills)


def run_filled_early(world, model, outcome, qty, fills):
    """The service holds an order's reply back until fills have come, some with the order's sequence
    number (they find the order) and some without (the first makes a record of its own under the
    order number, whose count starts at its cumqty); the reply brings those onto the order, each
    fill counted once."""
    sim = world.sims["homedesk"]
    sim.holding = True
    try:
        answer = world.k.homedesk.order(new_order(ACCOUNT, qty))
        if refused_order(model, outcome, "order", answer, ACCOUNT):
            return
        expect(poll_until(lambda: sim.held), f"the service held no reply for {answer.seq}")
    finally:
        sim.holding = False
    check_signature(world, answer.seq)
    model.accepted += 1
    order = Order(answer.seq, f"A{model.accepted:04d}", qty)
    pushing(world.tcp["homedesk"])
    placed, apart, cumqty = 0, None, 0
    for with_seq, qty_filled in fills:
        model.execs += 1
        execid = f"E{model.execs}"
        cumqty += qty_filled
        fill = sim.fill(seq=order.seq if with_seq else "", orderno=order.orderno, investoracno=ACCOUNT,
                        brokerid="F002000", execid=execid, exectype="2" if cumqty == qty else "1", productid="TXFG5",
                        bs="B", matchprice="17250", matchqty=str(qty_filled), leavesqty=str(qty - cumqty),
                        cumqty=str(cumqty))
        sim.push(fill)
        model.fills.append(fill)
        # (seq, statuscode, matchqty, nomatchqty, delqty) of the record the fill was applied to; a
        # frame without a sequence number carries blanks, which a record it made keeps.
        if with_seq:
            placed += qty_filled
            seen = (order.seq, STATUS["part" if qty > placed else "filled"], placed, qty - placed, 0)
        elif apart is None:
            apart, apart_open = cumqty, qty - cumqty
            seen = ("", "", apart, apart_open, 0)   # a record of an order of 0 lots: no status
        else:
            apart += qty_filled
            seen = ("", STATUS["filled"], apart, apart_open, 0)
        outcome.add(("homedesk", "reply", lambda payload, seen=seen: (
                        (payload[1].strip(), *payload[2:4]) == (seen[0], order.orderno, seen[1]) and payload[7:] == seen[2:])),
                    ("homedesk", "match", ("match", order.orderno, qty_filled, execid)))
    for frame in sim.held.pop():
        sim.push(frame)
    order.matchqty = cumqty
    order.set_status(STATUS["part" if order.open > 0 else "filled"])
    order.filled_early = True
    model.orders.append(order)
    outcome.add(("homedesk", "reply", order.payload()))


def plan_fill_again(model, rng):
    if not model.fills or not model.connected("homedesk"):
        return None
    return (rng.randrange(len(model.fills)),)


def run_fill_again(world, model, outcome, index):
    """A fill delivered already is not delivered again; an untracked order's reply marks the end."""
    sim = world.sims["homedesk"]
    pushing(world.tcp["homedesk"])
    sim.push(model.fills[index])
    model.serial += 1
    orderno = f"Z{model.serial:04d}"
    sim.push(sim.reply(orderno=orderno, investoracno=ACCOUNT, brokerid="F002000", exectype="0", orderqty="1",
                       befsqty="1", leavesqty="1", ordercondition="R"))
    outcome.add(("homedesk", "reply", lambda payload: payload[2:4] == (orderno, STATUS["ordered"])))


def plan_change(model, rng):
    if model.orders and rng.random() < 0.9:
        index = rng.randrange(len(model.orders))
    else:
        index = None
    return (index, rng.choice("4455m"), rng.choice([ACCOUNT] * 6 + [UNKNOWN, NO_ORDERS]), rng.randint(1, 4))


def run_change(world, model, outcome, index, replacetype, actno, qty):
    order = model.orders[index] if index is not None and index < len(model.orders) else None
    orderno = order.orderno if order else "X9999"
    price = 17250.0 + qty  # a price change's new price
    request = DReplaceObject(replacetype=replacetype, orderno=orderno, actno=actno, note="", orderqty=qty,
                             ordertype="L", price=price, ordercondition="R")
    answer = world.k.homedesk.replace_order(request)
    if refused_order(model, outcome, "replace_order", answer, actno, tracked=order is not None):
        return
    expect(answer.issend is True and answer.errorcode == "", f"replace_order answered {answer}")
    check_signature(world, answer.seq)
    order.set_status(*SENDING[replacetype])
    if replacetype != "5":
        order.marks_reset, order.filled_early = True, False
    if order.open <= 0 or (replacetype == "5" and qty >= order.open):
        return  # sent; the service would refuse it, and this one answers nothing
    taken = {"4": order.open, "5": qty, "m": 0}[replacetype]
    if replacetype == "m":
        order.price = price
    sim = world.sims["homedesk"]
    pushing(world.tcp["homedesk"])
    sim.push(sim.reply(seq=answer.seq, orderno=order.orderno, investoracno=ACCOUNT, brokerid="F002000",
                       exectype=replacetype, productid="TXFG5", bs="B", ordertype="L", price=str(order.price),
                       orderqty=str(order.orderqty), ordercondition="R", befsqty=str(order.open),
                       leavesqty=str(order.open - taken)))
    order.delqty += taken
    if order.filled_early:
        # Orders of condition "R": a cancel or reduction leaves the status its sending set.
        if replacetype == "m":
            order.set_status(STATUS["filled" if 0 < order.matchqty == order.orderqty else "repriced"])
    elif replacetype == "m":
        order.set_status(STATUS["filled" if order.matchqty > 0 and order.open <= 0 else "repriced"])
    elif replacetype == "4" or (order.matchqty <= 0 and order.open == 0):
        order.set_status(STATUS["cancelled"])
    else:
        order.set_status(STATUS["reduced"])
    outcome.add(("homedesk", "reply", order.payload()))


def run_order_query(world, model, outcome):
    got = world.k.homedesk.query_reply(ACCOUNT, 10, "", "", "", "")
    if not model.logged_in:
        outcome.reported("homedesk", f"query_reply - {NOT_PERMITTED}")
        expect((got.ok, got.error) == (False, NOT_PERMITTED), f"query_reply answered {got}")
    else:
        expect((got.ok, got.error, got.data) == (True, "", []), f"query_reply answered {got}")


# ---------------------------------------------------------------- account services

def plan_ledger(model, rng):
    return (rng.choice(["homeledger", "overseasledger"]), rng.choice([ACCOUNT] * 4 + [UNKNOWN]))


def run_ledger(world, model, outcome, service, actno):
    if service == "homeledger":
        got = world.k.homeledger.get_margin(actno, "TWD")
    else:
        got = world.k.overseasledger.get_position(actno)
    if not model.logged_in:
        outcome.reported(service, NOT_PERMITTED)
        expect((got.ok, got.error) == (False, NOT_PERMITTED), f"{service} answered {got}")
    elif actno == UNKNOWN:
        outcome.reported(service, Error.MSG005)
        expect((got.ok, got.error) == (False, Error.MSG005), f"{service} answered {got}")
    elif service in model.dead:
        expect(got.ok is False and connection_refused(got.error), f"{service} answered {got}")
        outcome.reported(service, str(got.error))
    elif service == "homeledger":
        expect(got.ok and got.data.actno == ACCOUNT, f"margin answered {got}")
    else:
        expect(got.ok and [p.client_account for p in got.data] == [ACCOUNT], f"positions answered {got}")
