"""A session's start() outside a login: what it needs is said plainly, and nothing is left behind."""
import os

import pytest

from korvane.account.homeledger import HomeLedger
from korvane.account.overseasledger import OverseasLedger
from korvane.quote.equityfeed import EquityFeed
from korvane.quote.homefeed import HomeFeed
from korvane.quote.overseasfeed import OverseasFeed
from korvane.trade.homedesk import HomeDesk

SESSIONS = [HomeDesk, HomeFeed, OverseasFeed, EquityFeed, HomeLedger, OverseasLedger]


@pytest.mark.parametrize("session_type", SESSIONS, ids=[t.__name__ for t in SESSIONS])
def test_start_without_a_login_names_the_missing_settings_and_makes_nothing(session_type):
    session = session_type()
    with pytest.raises(AttributeError) as raised:
        session.start()
    assert str(raised.value) == (f"{session_type.__name__}.start() needs the login's settings in _usersettings, "
                                 "which is None: Korvane.login() sets them and starts the session")
    assert session.logger is None and not os.path.exists("logs")
    session.close()
