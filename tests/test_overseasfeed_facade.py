"""OverseasFeed as a logged-in user meets it: started by the facade's login against the simulated
feed, streaming a pushed record, reporting through the facade's forwarder, closed by logout."""
from fixtures.feeds import wait_for
from sim.overseasfeed import OverseasFeedSim, contract, package, trade


def test_login_subscribe_push_report_and_logout(facade, webapi):
    sim = OverseasFeedSim()
    try:
        webapi.point("overseasfeed", sim.host, sim.port)
        received = []
        facade.on_error = received.append
        assert facade.login(webapi.url, webapi.userid, webapi.password, "none.p12", "").ok
        feed = facade.overseasfeed
        assert sim.wait_frame("LI") is not None
        wait_for(lambda: feed._tcpclient.connected)

        assert feed.subscribe("CME", "ES", "202512", "F", "") == (True, "")
        assert sim.wait_frame("FG") is not None
        pushed = []
        feed.on_tick_data_trade = pushed.append
        sim.push(package(contract(), trade()))
        wait_for(lambda: pushed)
        assert (pushed[0].symbol, pushed[0].lastprice) == ("ES", 5012.25)

        received.clear()
        feed.timeoutinterval = 0.2
        sim.silence(("CME", "ES", "202512", "F", ""))
        assert feed.query_tick_data_trade("CME", "ES", "202512", "", "F").error == "timeout"
        assert received == ["overseasfeed_on_error query_tickdatatrade -timeout"]

        facade.logout()
        assert feed.subscribes == [] and feed._enabled is False
    finally:
        sim.close()
