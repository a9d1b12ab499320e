from korvane.core.error import Error


def test_every_shared_message_is_text():
    for name in ("MSG001", "MSG002", "MSG005", "MSG008", "MSG011", "MSG012", "MSG013", "MSG014"):
        assert isinstance(getattr(Error, name), str) and getattr(Error, name)
