"""EquityFeed incoming frames over the simulator: pushes to the callbacks of their codes on the
transport's thread, replies onto the answer queues, packages passed over, code page 950 text, and
failures that are reported while the rest of the frame and later frames still arrive."""
import threading

import pytest

from fixtures.equityfeed import equityfeed_log
from fixtures.feeds import wait_for
from korvane.core.tcpclient import EquityFeedSpec
from korvane.quote import sdata
from sim.equityfeed import CODES, base, index, open_close, otc_base, package, tick
from sim.tcp import PATIENCE

# package code, record type, push callback, answer queue, package maker
ROUTES = [
    (CODES.Data01, "BaseData", "on_base_data", "base_data_queue", base),
    (CODES.OTC_Data01, "OTCBaseData", "on_otc_base_data", "otc_base_data_queue", otc_base),
    (CODES.Data06, "TickData", "on_tick_data", "tick_data_queue", tick),
    (CODES.OTC_Data06, "TickData", "on_otc_tick_data", "tick_data_queue", tick),
    (CODES.Data12, "TickDataOpenClose", "on_tick_data_open_close", "tick_data_open_close_queue", open_close),
    (CODES.OTC_Data11, "TickDataOpenClose", "on_otc_tick_data_open_close", "tick_data_open_close_queue", open_close),
    (CODES.Data10, "IndexData", "on_index_data", "index_data_queue", index),
    (CODES.OTC_Data12, "IndexData", "on_otc_index_data", "index_data_queue", index),
]
IDS = [r[2] for r in ROUTES]


def record_of(record, text):
    return getattr(sdata, record)(text.split(EquityFeedSpec.SPLIT_CODE)[1:])


class Collector:
    """Records, with the thread that delivered them, on every record callback of a feed."""

    def __init__(self, feed, fail_on=None):
        self.got = []
        self.threads = set()
        self.fail_on = fail_on
        for route in ROUTES:
            setattr(feed, route[2], self._callback(route[2]))

    def _callback(self, name):
        def callback(record):
            self.threads.add(threading.current_thread())
            if record == self.fail_on:
                raise ValueError("user fault")
            self.got.append((name, record))
        return callback


def reports_of(feed):
    errors = []
    feed.on_error = errors.append
    return errors


@pytest.mark.parametrize("code, record, callback, queue, maker", ROUTES, ids=IDS)
def test_push_reaches_its_callback_on_the_transport_thread(equityfeed_session, code, record, callback, queue, maker):
    feed, sim = equityfeed_session()
    collected = Collector(feed)
    text = maker(code=code)

    sim.push(text)

    wait_for(lambda: collected.got)
    assert collected.got == [(callback, record_of(record, text))]
    assert threading.main_thread() not in collected.threads
    assert all(getattr(feed, q).empty() for q in {r[3] for r in ROUTES})


def test_reply_puts_every_package_on_its_queue_in_order(equityfeed_session):
    feed, sim = equityfeed_session()
    collected = Collector(feed)
    texts = [maker(code=code) for code, *_, maker in ROUTES]

    sim.reply(*texts)

    queued = {}
    for (code, record, callback, queue, maker), text in zip(ROUTES, texts):
        queued.setdefault(queue, []).append(record_of(record, text))
    for queue, records in queued.items():
        assert [getattr(feed, queue).get(timeout=PATIENCE) for _ in records] == records
        assert getattr(feed, queue).empty()
    assert collected.got == []


@pytest.mark.parametrize(
    "head, body, queued, pushed",
    [
        (EquityFeedSpec.HEAD_REPLY, CODES.Data10, [("index_data_queue", sdata.IndexData([]))], []),
        (EquityFeedSpec.HEAD_REAL, CODES.Data10, [], []),
        (EquityFeedSpec.HEAD_REPLY, "3|24|99||" + package("100", "x") + "|" + package("01", "IX0001", "1", "2"), [], []),
        (EquityFeedSpec.HEAD_REAL, "3|24|99||" + package("100", "x") + "|" + package("01", "IX0001", "1", "2"), [], []),
        (EquityFeedSpec.HEAD_QUERY, index(), [], []),
        (EquityFeedSpec.HEAD_REAL, "", [], []),
    ],
    ids=["reply-code-only", "push-code-only", "reply-unrouted", "push-unrouted", "other-head", "empty-body"],
)
def test_packages_passed_over(equityfeed_session, head, body, queued, pushed):
    feed, sim = equityfeed_session()
    collected = Collector(feed)
    errors = reports_of(feed)

    sim.push_body(body, head=head)
    sim.push(index("IX0099"))   # a marker: everything before it was handled

    wait_for(lambda: collected.got)
    assert collected.got == [("on_index_data", record_of("IndexData", index("IX0099")))]
    for queue, record in queued:
        assert getattr(feed, queue).get_nowait() == record
    assert all(getattr(feed, r[3]).empty() for r in ROUTES)
    assert errors == []


def test_last_byte_is_dropped_whatever_it_holds(equityfeed_session):
    feed, sim = equityfeed_session()
    collected = Collector(feed)
    body = index("IX0001", "22003.5").encode("cp950") + b"9"   # the frame's last byte: not text
    frame = sim.build(EquityFeedSpec.HEAD_REAL, body)[:-1]    # without the simulator's own tail
    feed._tcpclient_on_message(frame)
    assert collected.got[0][1].latest_index == 22003.5


def test_callback_none_builds_no_record(equityfeed_session):
    """A package that could not be built goes unnoticed while its callback is None."""
    feed, sim = equityfeed_session()
    collected = Collector(feed)
    feed.on_base_data = None
    errors = reports_of(feed)

    sim.push(package(CODES.Data01, "2330"), index())

    wait_for(lambda: collected.got)
    assert errors == []


@pytest.mark.parametrize(
    "name",
    ["台積電" + " " * 10, "弋弋", "碁石"],
    ids=["big5", "trail-byte-is-a-bar", "code-page-950-only"],
)
def test_names_in_code_page_950(equityfeed_session, name):
    feed, sim = equityfeed_session()
    collected = Collector(feed)
    sim.push(base("2330", name=name))
    wait_for(lambda: collected.got)
    assert collected.got[0][1].product_name == name


def test_failures_are_reported_and_the_rest_still_arrives(equityfeed_session):
    feed, sim = equityfeed_session()
    failing = record_of("IndexData", index("IX0002"))
    collected = Collector(feed, fail_on=failing)
    errors = reports_of(feed)

    sim.push(index("IX0001"), index("IX0002"), package(CODES.Data06, "2330", "x"), index("IX0003"))
    sim.reply(package(CODES.Data10, "IX0004", "t", "garbled"), index("IX0005"))
    sim.push(index("IX0006"))

    wait_for(lambda: len(collected.got) == 3)
    assert [record.index_code for _, record in collected.got] == ["IX0001", "IX0003", "IX0006"]
    # The garbled reply's failure is queued in its place, for the waiting query to answer.
    assert not isinstance(feed.index_data_queue.get(timeout=PATIENCE), sdata.IndexData)
    assert feed.index_data_queue.get(timeout=PATIENCE).index_code == "IX0005"
    assert errors == ["tcpclient_on_message -Exception user fault",
                      "tcpclient_on_message -Exception TickData needs 27 columns, got 2",
                      "tcpclient_on_message -Exception IndexData.latest_index: not a number: 'garbled'"]
    feed.close()
    assert [line for line in equityfeed_log() if "Exception" in line] == errors


@pytest.mark.parametrize(
    "raw, detail",
    [
        (b"SR" + b" " * 10, "shorter than its header"),
        (None, "not a code page 950 character"),
    ],
    ids=["short-frame", "not-code-page-950"],
)
def test_frame_that_cannot_be_read(equityfeed_session, raw, detail):
    feed, sim = equityfeed_session()
    errors = reports_of(feed)
    if raw is None:
        frame = sim.build(EquityFeedSpec.HEAD_REAL, b"10\x01\x80\x01" + b"1")
    else:
        frame = raw
    feed._tcpclient_on_message(frame)
    assert len(errors) == 1 and errors[0].startswith("tcpclient_on_message -Exception ") and detail in errors[0]


def test_on_error_failing_in_a_report_does_not_stop_the_frame(equityfeed_session):
    feed, sim = equityfeed_session()
    collected = Collector(feed, fail_on=record_of("IndexData", index("IX0001")))

    def on_error(text):
        raise RuntimeError("report fault")
    feed.on_error = on_error

    sim.push(index("IX0001"), index("IX0002"))

    wait_for(lambda: collected.got)
    assert [record.index_code for _, record in collected.got] == ["IX0002"]
    feed.close()
    assert "tcpclient_on_message -Exception report fault" in equityfeed_log()


def test_frames_after_close_do_not_fail(equityfeed_session):
    feed, sim = equityfeed_session()
    collected = Collector(feed)
    feed.close()
    frame = sim.build(EquityFeedSpec.HEAD_REPLY, index())
    assert feed._tcpclient_on_message(frame) is None
    assert feed.index_data_queue.get_nowait().index_code == "IX0001"
