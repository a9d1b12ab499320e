"""The feeds' frame handler, which the transport calls once a frame: however it is called, it
delivers the frame's packages, and a call without exactly one frame is refused as a Python
function refuses it."""
import pytest

from test_feed_record_reuse import feed_session, values_of  # noqa: F401 (a fixture)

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
