"""The feeds' frame handler, which the transport calls once a frame: however it is called, it
delivers the frame's packages, and a call without exactly one frame is refused as a Python
function refuses it."""
import pytest

from test_feed_record_reuse import FEEDS, feed_session, values_of  # noqa: F401 (a fixture)

CALLS = {
    "by position": lambda session, frame: session._tcpclient_on_message(frame),
    "by keyword": lambda session, frame: session._tcpclient_on_message(message=frame),
    "through the class": lambda session, frame: type(session)._tcpclient_on_message(session, frame),
    "through the class, by keyword": lambda session, frame: type(session)._tcpclient_on_message(session, message=frame),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_every_call_delivers_the_frame(feed_session, call):
    session, callback, make_package, make_frame = feed_session
    seen = []
    setattr(session, callback, lambda record: seen.append(values_of(record)))
    packages = [make_package(n) for n in range(3)]
    assert call(session, make_frame([text for text, _ in packages])) is None
    assert seen == [values for _, values in packages]


@pytest.mark.parametrize("args, keywords", [((), {}), ((b"", b""), {}), ((), {"frame": b""}),
                                            ((b"",), {"message": b""})])
def test_a_call_without_one_frame_is_refused(feed_session, args, keywords):
    session = feed_session[0]
    with pytest.raises(TypeError):
        session._tcpclient_on_message(*args, **keywords)


@pytest.mark.parametrize("feed", FEEDS.values(), ids=FEEDS.keys())
def test_a_callback_that_cannot_be_read_fails_its_record_alone(feed):
    """Every feed delivers each record on its own, a foreign package's records too: the first record's
    callback cannot be read, the second still goes out."""
    session_type, callback, make_package, make_frame = feed
    reads, seen = [], []

    def read(self):
        reads.append(1)
        if len(reads) == 1:
            raise LookupError("no callback yet")
        return lambda record: seen.append(values_of(record))

    # Setting the callback is ignored, so every read comes to the property.
    session = type("Session", (session_type,), {callback: property(read, lambda self, value: None)})()
    errors = []
    session.on_error = errors.append
    (first, _), (second, values) = make_package(1), make_package(2)
    if session_type.__name__ == "OverseasFeed":  # both records in one package, under the first's contract
        texts = [first + "@" + second.split("@", 1)[1]]
        values = make_package(1)[1][:7] + values[7:]
    else:
        texts = [first, second]
    session._tcpclient_on_message(make_frame(texts))
    assert errors == ["tcpclient_on_message -Exception no callback yet"]
    assert seen == [values]
    session.close()
