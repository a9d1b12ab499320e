"""Steps of the feeds' history bars, asked of the web service the login names: answered, refused by
the service, or turned down by the feed itself."""
import datetime

from sim import homefeed, overseasfeed
from sim.http import Reply

from sequences.checks import expect
from sequences.step import NOT_PERMITTED

START = datetime.datetime(2024, 1, 2, 9, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
DAY = datetime.timedelta(days=1)
SERVICE_REFUSAL = "無權限"
# Requests the feed turns down before asking: interval, span, count and the refusal.
TURNED_DOWN = {
    "letters": ("D", DAY, "abc", "查詢筆數請輸入數字"),
    "over-100": ("D", DAY, "101", "查詢不可超過100筆"),
    "days": ("D", datetime.timedelta(days=101), "5", "查詢日K時指定的日期範圍超過100天"),
    "minutes": ("1K", datetime.timedelta(minutes=101), "5", "查詢分K時指定的日期範圍超過100分鐘"),
}
# Per feed: the service's route, the product id its bars carry, a bar, and the asking.
BAR_FEEDS = {
    "homefeed": ("/Bar", "TXFG5", homefeed.bar,
                 lambda feed, interval, end, count: feed.get_history_bardata(interval, START, end, "1", "TXFG5", count)),
    "overseasfeed": ("/Bar_fmarket", "CME|ES|202512|F|", overseasfeed.bar,
                     lambda feed, interval, end, count: feed.get_history_bardata(
                         interval, START, end, "1", "CME", "ES", "202512", "F", "", count)),
}


def plan_bars(model, rng):
    case = rng.choice(["answered"] * 4 + ["refused"] + sorted(TURNED_DOWN))
    return (rng.choice(sorted(BAR_FEEDS)), case, rng.randint(0, 4), rng.choice([0, 1, 3, 100]))


def run_bars(world, model, outcome, feed, case, served, count):
    """served: the bars the service holds; count: the bars asked for."""
    route, product, bar, ask = BAR_FEEDS[feed]
    answer = ({"success": False, "message": SERVICE_REFUSAL} if case == "refused" else
              {"success": True, "message": "", "data": [bar(n, product) for n in range(served)]})
    world.web.route("GET", route, Reply(json=answer))
    asked = len(world.web.requests_to(route))
    interval, span, count_text, refusal = TURNED_DOWN.get(case, ("D", DAY, str(count), None))
    got = ask(getattr(world.k, feed), interval, START + span, count_text)
    sent = world.web.requests_to(route)[asked:]
    if not model.logged_in or refusal:
        refusal = refusal if model.logged_in else NOT_PERMITTED
        outcome.reported(feed, refusal)
        expect((got.ok, got.error, got.data) == (False, refusal, None), f"bars answered {got}")
        expect(not sent, f"bars turned down, yet asked of the service: {sent}")
        return
    expect([r.query["productid"] for r in sent] == [[product]], f"bars asked {[r.raw_path for r in sent]}")
    if case == "refused":
        outcome.reported(feed, f"get_history_bardata -Error {SERVICE_REFUSAL}")
        expect((got.ok, got.error, got.data) == (False, SERVICE_REFUSAL, None), f"bars answered {got}")
        return
    wanted = min(served, max(count, 1))  # a count of 0 still takes one bar
    expect(got.ok and [(b.productId, b.volume) for b in got.data] == [(product, n) for n in range(wanted)],
           f"{wanted} of {served} bars asked, answered {got}")
