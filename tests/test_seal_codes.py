import threading

import pytest

import korvane.sealkit.sealengine as sealengine
from korvane.sealkit.error_code import ErrCode
from korvane.sealkit.sealengine import SealEngine

CODE_NAMES = ["VX_RTN_SUCCESS", "VX_RTN_ERROR", "VX_RTN_CERT_NOT_FOUND", "VX_RTN_INVALID_CERT", "VX_RTN_INVALID_PARAM"]


def run_in_thread(work):
    box = {}

    def target():
        try:
            box["value"] = work()
        except BaseException as error:  # reported to the test's thread
            box["error"] = error

    thread = threading.Thread(target=target)
    thread.start()
    thread.join(timeout=60)
    assert not thread.is_alive()
    if "error" in box:
        raise box["error"]
    return box["value"]


def test_codes_are_distinct_plain_integers():
    values = [getattr(ErrCode, name) for name in CODE_NAMES]
    assert all(type(v) is int for v in values) and len(set(values)) == len(values)


def test_module_state_as_loaded():
    assert sealengine.test_mode is False
    assert isinstance(sealengine._local, threading.local)
    assert run_in_thread(lambda: hasattr(sealengine._local, "error_code")) is False


def test_new_thread_answers_error_and_reading_changes_nothing():
    assert run_in_thread(lambda: [SealEngine.get_error_code(), SealEngine.get_error_code()]) == \
        [ErrCode.VX_RTN_ERROR, ErrCode.VX_RTN_ERROR]


def test_each_thread_sees_its_own_code():
    SealEngine.generate_key_pair(128)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_INVALID_PARAM

    def elsewhere():
        before = SealEngine.get_error_code()
        SealEngine.generate_key_pair(256)
        return before, SealEngine.get_error_code()

    assert run_in_thread(elsewhere) == (ErrCode.VX_RTN_ERROR, ErrCode.VX_RTN_SUCCESS)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_INVALID_PARAM


def test_many_threads_signing_at_once_keep_their_own_codes(certs):
    barrier = threading.Barrier(4, timeout=30)
    results = {}

    def work(index):
        barrier.wait()
        for _ in range(5):
            password = certs.rsa.password if index % 2 else "wrong"
            SealEngine.sign_pkcs1(str(certs.rsa.pfx), password, "sha256", "x")
            results.setdefault(index, set()).add(SealEngine.get_error_code())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert results == {0: {ErrCode.VX_RTN_CERT_NOT_FOUND}, 1: {ErrCode.VX_RTN_SUCCESS},
                       2: {ErrCode.VX_RTN_CERT_NOT_FOUND}, 3: {ErrCode.VX_RTN_SUCCESS}}


@pytest.mark.parametrize("stored", ["0", 1.0, True, None])
def test_a_stored_value_that_is_not_an_int_is_a_type_error(stored):
    def read():
        sealengine._local.error_code = stored
        try:
            SealEngine.get_error_code()
        except TypeError as error:
            return str(error)

    assert run_in_thread(read) == f"error_code must be int, not {type(stored).__name__}"


def test_a_later_success_replaces_a_failure():
    SealEngine.generate_csr()
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_INVALID_CERT
    SealEngine.generate_key_pair(256)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS


def test_engine_is_a_class_of_static_operations():
    names = [n for n in vars(SealEngine) if not n.startswith("__")]
    assert names == ["sign_pkcs1", "sign_pkcs7", "parse_cert", "generate_key_pair", "generate_csr", "get_error_code"]
    assert all(isinstance(vars(SealEngine)[n], staticmethod) for n in names)
    assert SealEngine().get_error_code() == SealEngine.get_error_code()
