import ast
import base64
import os
import re
import shutil
import subprocess
import sys
import threading
import typing

import pytest

from fixtures.certs import make_pfx, openssl
from korvane.core.sign import Sign
from test_stub_agreement import stub_classes
from test_stub_results import fits


def verify_attached(sign_data, folder):
    """Checks the signature with the openssl command; returns the signed content."""
    der = folder / "signed.der"
    der.write_bytes(base64.b64decode(sign_data, validate=True))
    return openssl("cms", "-verify", "-inform", "DER", "-in", der, "-noverify", "-binary")


def test_signature_verifies_and_carries_the_text(certs, tmp_path):
    text = "1234567|TXFF5|B|M|0|5|R|N|碁"
    result = Sign().sign("A123456789", text, str(certs.rsa.pfx), certs.rsa.password)
    assert (result.isok, result.errorcode, result.errormsg) == (True, "", "")
    assert verify_attached(result.sign_data, tmp_path) == text.encode("utf-8")


def test_signature_has_no_signed_attributes_and_only_the_signer_certificate(certs, tmp_path):
    result = Sign().sign("id", "text", str(certs.leaf.pfx), certs.leaf.password)
    der = tmp_path / "signed.der"
    der.write_bytes(base64.b64decode(result.sign_data))
    structure = openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", der).decode()
    assert re.search(r"\bsignedAttrs:\s*<ABSENT>", structure)
    # OpenSSL 3.0 prints "CN = x", later releases "CN=x"
    subjects = [re.sub(r"\s*=\s*", "=", line) for line in
                openssl("pkcs7", "-inform", "DER", "-in", der, "-print_certs").decode().splitlines()
                if line.startswith("subject=")]
    assert subjects == ["subject=CN=leaf signer"]


def test_file_with_old_ciphers_opens(certs, tmp_path):
    result = Sign().sign("id", "legacy", str(certs.legacy_pfx), certs.rsa.password)
    assert result.isok is True
    assert verify_attached(result.sign_data, tmp_path) == b"legacy"


def test_path_object_is_accepted(certs):
    assert Sign().sign("id", "x", certs.ec.pfx, certs.ec.password).isok is True


# A Chinese name written in the program: the file system's encoding, not the
# caller, decides whether it can be named (ASCII under a C locale without UTF-8 mode).
SIGN_CHINESE_NAME = r"""
import sys
from korvane.core.sign import Sign
result = Sign().sign("id", "x", "\u6191\u8b49 \u6a94.p12", sys.argv[1])
print(sys.getfilesystemencoding(), result.isok, result.errorcode)
"""


@pytest.mark.parametrize("locale, answer", [
    ({}, "True "),
    ({"LC_ALL": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0"}, "False CERT_FILE"),
])
def test_a_chinese_file_name_under_each_file_system_encoding(certs, tmp_path, locale, answer):
    shutil.copy(certs.rsa.pfx, tmp_path / "憑證 檔.p12")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **locale)
    done = subprocess.run([sys.executable, "-c", SIGN_CHINESE_NAME, certs.rsa.password], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    encoding, outcome = done.stdout.rstrip("\n").split(" ", 1)
    if locale and encoding == "utf-8":
        pytest.skip("this interpreter keeps UTF-8 file names under a C locale")
    assert outcome == answer


@pytest.mark.parametrize("case, code", [
    ("missing file", "CERT_FILE"),
    ("directory", "CERT_FILE"),
    ("file over the size cap", "CERT_FILE"),
    ("device", "CERT_FILE"),
    ("path holding NUL", "CERT_FILE"),  # once "未指定憑證檔", as if no path were given
    ("wrong password", "CERT_PASSWORD"),
    ("not a PKCS#12 file", "CERT_PASSWORD"),
    ("certificate without key", "CERT_CONTENT"),
    ("key without certificate", "CERT_CONTENT"),
    ("no path", "SIGN_ARGUMENT"),
    ("text not a str", "SIGN_ARGUMENT"),
])
def test_failures_answer_isok_false_with_a_code(certs, tmp_path, case, code):
    big = tmp_path / "big.p12"
    with open(big, "wb") as f:
        f.truncate(11 * 1024 * 1024)
    junk = tmp_path / "junk.p12"
    junk.write_bytes(b"not a certificate file")
    path, password, text = {
        "missing file": (tmp_path / "absent.p12", certs.rsa.password, "x"),
        "directory": (tmp_path, certs.rsa.password, "x"),
        "file over the size cap": (big, certs.rsa.password, "x"),
        "device": ("/dev/zero", certs.rsa.password, "x"),
        "path holding NUL": (f"{certs.rsa.pfx}\0", certs.rsa.password, "x"),
        "wrong password": (certs.rsa.pfx, "secret-wrong-pw", "x"),
        "not a PKCS#12 file": (junk, certs.rsa.password, "x"),
        "certificate without key": (certs.cert_only_pfx, certs.rsa.password, "x"),
        "key without certificate": (certs.key_only_pfx, certs.rsa.password, "x"),
        "no path": (None, certs.rsa.password, "x"),
        "text not a str": (certs.rsa.pfx, certs.rsa.password, None),
    }[case]
    result = Sign().sign("id", text, None if path is None else str(path), password)
    assert (result.isok, result.sign_data, result.errorcode) == (False, "", code)
    assert result.errormsg
    assert password not in result.errormsg and password not in repr(result)


def test_a_replaced_file_is_read_again(certs, tmp_path):
    path = tmp_path / "current.p12"
    shutil.copy(certs.rsa.pfx, path)
    first = Sign().sign("id", "x", str(path), certs.rsa.password)
    shutil.copy(certs.ec.pfx, path)
    os.utime(path, ns=(1, 1))  # a different change time even on a coarse clock
    second = Sign().sign("id", "x", str(path), certs.ec.password)
    assert first.isok and second.isok
    for result, cert in ((first, certs.rsa.cert), (second, certs.ec.cert)):
        der = tmp_path / "s.der"
        der.write_bytes(base64.b64decode(result.sign_data))
        signer = openssl("pkcs7", "-inform", "DER", "-in", der, "-print_certs")
        assert openssl("x509", "-noout", "-fingerprint", input=signer) == \
            openssl("x509", "-noout", "-fingerprint", "-in", cert)


def test_a_cached_file_still_checks_the_password(certs, tmp_path):
    path = make_pfx(tmp_path, "again", certs.rsa.key, certs.rsa.cert)
    assert Sign().sign("id", "x", str(path), certs.rsa.password).isok is True
    assert Sign().sign("id", "x", str(path), "another").errorcode == "CERT_PASSWORD"


def test_threads_signing_with_one_cached_file_at_once(certs, tmp_path):
    # Orders from several threads share one decoded file; every signature must still be whole.
    threads, rounds = 4, 10
    barrier = threading.Barrier(threads, timeout=30)
    results = [[] for _ in range(threads)]

    def work(index):
        barrier.wait()
        for n in range(rounds):
            results[index].append(Sign().sign("id", f"{index}-{n}", str(certs.rsa.pfx), certs.rsa.password))

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=60)
    assert not any(w.is_alive() for w in workers)
    for index, answers in enumerate(results):
        assert [r.isok for r in answers] == [True] * rounds
        assert verify_attached(answers[-1].sign_data, tmp_path) == f"{index}-{rounds - 1}".encode()


def declared_parameter(name):
    sign = next(f for node, _ in stub_classes("korvane.core.sign") if node.name == "Sign"
                for f in node.body if isinstance(f, ast.FunctionDef) and f.name == "sign")
    annotation = next(a.annotation for a in sign.args.args if a.arg == name)
    return eval(ast.unparse(annotation), vars(typing))


# A value the stub admits is read; any other is refused as an argument, so a type checker catches
# what signing would refuse.
@pytest.mark.parametrize("parameter, value", [
    ("text", "x"), ("text", b"x"), ("text", None), ("text", 5),
    ("pfx_password", "pw"), ("pfx_password", None), ("pfx_password", b"pw"), ("pfx_password", 5),
])
def test_a_value_the_stub_admits_is_read_and_any_other_refused(certs, parameter, value):
    arguments = {"signid": "id", "text": "x", "pfx_path": str(certs.rsa.pfx), "pfx_password": certs.rsa.password}
    result = Sign().sign(**{**arguments, parameter: value})
    assert (result.errorcode != "SIGN_ARGUMENT") == fits(value, declared_parameter(parameter)), result
