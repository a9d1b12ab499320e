import pytest

import korvane.sealkit.sealkit as sealkit
from korvane.sealkit.error_code import ErrCode
from korvane.sealkit.sealengine import SealEngine
from korvane.sealkit.sealkit import SealKit


class Recorder:
    """Stands in for the engine: records each call and answers a set value."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def __getattr__(self, name):
        def operation(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return self.answer
        return operation


@pytest.fixture
def recorder(monkeypatch):
    def install(answer):
        engine = Recorder(answer)
        monkeypatch.setattr(sealkit, "SealEngine", engine)
        return engine
    return install


def test_facade_shape():
    assert SealKit.__bases__ == (object,) and SealKit.__doc__ is None
    names = [n for n in vars(SealKit) if not n.startswith("__")]
    assert names == ["sign_pkcs1", "sign_pkcs7", "parse_cert", "generate_key_pair", "generate_csr", "get_error_code"]
    assert sealkit.SealEngine is SealEngine


class Text(str):
    pass


class Table(dict):
    pass


@pytest.mark.parametrize("call, forwarded", [
    (lambda: SealKit.sign_pkcs1("f", "p", "sha256", "t"), ("sign_pkcs1", ("f", "p", "sha256", "t"))),
    (lambda: SealKit.sign_pkcs1(plaintext="t", hash_algorithm="h", pfx_password="p", pfx_file="f"),
     ("sign_pkcs1", ("f", "p", "h", "t"))),
    (lambda: SealKit.sign_pkcs7("f", "p", "h", "t"), ("sign_pkcs7", ("f", "p", "h", "t", False))),
    (lambda: SealKit.sign_pkcs7("f", "p", "h", "t", 1), ("sign_pkcs7", ("f", "p", "h", "t", 1))),
    (lambda: SealKit.sign_pkcs7("f", "p", "h", "t", detached="yes"), ("sign_pkcs7", ("f", "p", "h", "t", "yes"))),
    (lambda: SealKit.generate_key_pair(), ("generate_key_pair", (None,))),
    (lambda: SealKit().generate_key_pair(256), ("generate_key_pair", (256,))),
    (lambda: SealKit.generate_csr(hash_algorithm="sha1"), ("generate_csr", (None, "sha1", None))),
    (lambda: SealKit.get_error_code(), ("get_error_code", ())),
])
def test_calls_go_on_positionally(recorder, call, forwarded):
    answer = 0 if forwarded[0] == "get_error_code" else ""
    engine = recorder(answer)
    assert call() == answer
    assert engine.calls == [(forwarded[0], forwarded[1], {})]


def test_parse_cert_and_subject_pass_unchanged(recorder):
    engine = recorder({})
    SealKit.parse_cert()
    assert engine.calls == [("parse_cert", (None, None, None), {})]
    engine = recorder("")
    subject = {"COMMON_NAME": "x"}
    SealKit.generate_csr(256, "sha256", subject)
    assert engine.calls[0][1][2] is subject


@pytest.mark.parametrize("call, message", [
    (lambda: SealKit.sign_pkcs1(None, "p", "h", "t"), "pfx_file must be str, not NoneType"),
    (lambda: SealKit.sign_pkcs1("f", "p", None, None), "hash_algorithm must be str, not NoneType"),
    (lambda: SealKit.sign_pkcs7("f", Text("p"), "h", "t"), "pfx_password must be str, not Text"),
    (lambda: SealKit.parse_cert(base64_cert=Text("x")), "base64_cert must be str or None, not Text"),
    (lambda: SealKit.generate_key_pair(True), "key_length must be int or None, not bool"),
    (lambda: SealKit.generate_csr(256, "sha256", Table()), "subject must be dict or None, not Table"),
])
def test_argument_errors_stop_before_the_engine(recorder, call, message):
    engine = recorder("")
    with pytest.raises(TypeError, match=f"^{message}$"):
        call()
    assert engine.calls == []


@pytest.mark.parametrize("call", [
    lambda: SealKit.get_error_code(1),
    lambda: SealKit.sign_pkcs1("f", "p", "h"),
    lambda: SealKit.generate_key_pair(256, key_length=256),
    lambda: SealKit.parse_cert(cert="x"),
])
def test_binding_errors(recorder, call):
    engine = recorder("")
    with pytest.raises(TypeError):
        call()
    assert engine.calls == []


@pytest.mark.parametrize("operation, args, answer, ok", [
    ("sign_pkcs1", ("f", "p", "h", "t"), None, True),
    ("sign_pkcs1", ("f", "p", "h", "t"), b"sig", False),
    ("sign_pkcs1", ("f", "p", "h", "t"), Text("sig"), False),
    ("parse_cert", (), {"a": 1}, True),
    ("parse_cert", (), [], False),
    ("generate_key_pair", (256,), 5, False),
    ("get_error_code", (), True, False),
    ("get_error_code", (), 3, True),
])
def test_results_are_type_checked(recorder, operation, args, answer, ok):
    recorder(answer)
    if ok:
        assert getattr(SealKit, operation)(*args) is answer
    else:
        with pytest.raises(TypeError, match=f"^{operation} must return "):
            getattr(SealKit, operation)(*args)


def test_engine_errors_pass_through_unchanged(recorder, monkeypatch):
    class Failing:
        @staticmethod
        def sign_pkcs1(*args):
            raise KeyError("from the engine")

    monkeypatch.setattr(sealkit, "SealEngine", Failing)
    with pytest.raises(KeyError, match="from the engine"):
        SealKit.sign_pkcs1("f", "p", "h", "t")


def test_real_engine_through_the_facade(certs):
    args = (str(certs.rsa.pfx), certs.rsa.password, "sha256", "x")
    assert SealKit.sign_pkcs1(*args) == SealEngine.sign_pkcs1(*args) != ""
    SealKit.sign_pkcs1(str(certs.rsa.pfx), "wrong", "sha256", "x")
    assert SealKit.get_error_code() == SealEngine.get_error_code() == ErrCode.VX_RTN_CERT_NOT_FOUND
    with pytest.raises(TypeError):
        SealKit.sign_pkcs1(None, "p", "h", "t")
    assert SealKit.get_error_code() == ErrCode.VX_RTN_CERT_NOT_FOUND
