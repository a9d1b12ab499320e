"""The foreign order session as the facade drives it: build, wire, start, close."""
from korvane.trade.ftrade import FTrade


def test_life_cycle_connects_and_reports_nothing():
    reports = []
    session = FTrade()
    assert (session.on_error, session._usersettings) == (None, None)
    settings = object()
    session.on_error = reports.append
    session._usersettings = settings
    assert session.start() is None
    assert session.close() is None
    assert session.close() is None
    assert session.start() is None
    assert reports == []
    assert session._usersettings is settings


def test_close_without_start_and_objects_are_independent():
    first, second = FTrade(), FTrade()
    first.on_error = print
    assert second.on_error is None
    assert first.close() is None
