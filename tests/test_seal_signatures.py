import base64
import os
import re
import subprocess
import sys

import pytest

import korvane.sealkit.sealengine as sealengine
from fixtures.certs import openssl
from korvane.sealkit.error_code import ErrCode
from korvane.sealkit.sealengine import SealEngine

OPENSSL_DIGEST = {"SHA1": "-sha1", "SHA256": "-sha256", "SHA384": "-sha384", "SHA512": "-sha512",
                  "SHA3_256": "-sha3-256", "SHA512_256": "-sha512-256"}


def b64_to_file(text, path):
    path.write_bytes(base64.b64decode(text, validate=True))
    return path


@pytest.mark.parametrize("hash_name, plaintext", [
    ("sha256", "1234567|TXFF5|B"),
    ("SHA256", "1234567|TXFF5|B"),
    ("Sha256", "中文 與 碁\r\n"),
    ("sha1", "x"),
    ("sha384", "x"),
    ("SHA512", "x"),
    ("sha3_256", "x"),
    ("sha512_256", "x"),
    ("sha256", ""),
])
def test_pkcs1_matches_the_openssl_command_byte_for_byte(certs, tmp_path, hash_name, plaintext):
    signature = SealEngine.sign_pkcs1(str(certs.rsa.pfx), certs.rsa.password, hash_name, plaintext)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
    data = tmp_path / "data"
    data.write_bytes(plaintext.encode("utf-8"))
    flag = OPENSSL_DIGEST[hash_name.upper()]
    assert base64.b64decode(signature) == openssl("dgst", flag, "-sign", certs.rsa.key, data)
    sig = b64_to_file(signature, tmp_path / "sig")
    pub = tmp_path / "pub.pem"
    pub.write_text(certs.rsa.public_key_pem)
    assert b"Verified OK" in openssl("dgst", flag, "-verify", pub, "-signature", sig, data)


def test_pkcs1_opens_a_file_with_old_ciphers(certs):
    assert SealEngine.sign_pkcs1(str(certs.legacy_pfx), certs.rsa.password, "sha256", "x") == \
        SealEngine.sign_pkcs1(str(certs.rsa.pfx), certs.rsa.password, "sha256", "x")


@pytest.mark.parametrize("identity", ["rsa", "ec", "leaf"])
@pytest.mark.parametrize("detached", [False, True, 1, "yes", 0, None, ""])
def test_pkcs7_verifies_with_the_openssl_command(certs, tmp_path, identity, detached):
    files = getattr(certs, identity)
    text = "order 碁|5"
    signed = SealEngine.sign_pkcs7(str(files.pfx), files.password, "sha256", text, detached)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
    der = b64_to_file(signed, tmp_path / "p7.der")
    if detached:
        content = tmp_path / "content"
        content.write_bytes(text.encode("utf-8"))
        openssl("cms", "-verify", "-inform", "DER", "-in", der, "-noverify", "-binary", "-content", content)
        assert "eContent: <ABSENT>" in openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", der).decode()
    else:
        out = openssl("cms", "-verify", "-inform", "DER", "-in", der, "-noverify", "-binary")
        assert out == text.encode("utf-8")
    structure = openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", der).decode()
    assert re.search(r"\bsignedAttrs:\s*<ABSENT>", structure)
    assert structure.count("signerInfos:") == 1 and structure.count("d.issuerAndSerialNumber:") == 1
    # Only the signer's own certificate goes in, never the chain of the file.
    subjects = [line for line in openssl("pkcs7", "-inform", "DER", "-in", der, "-print_certs").decode().splitlines()
                if line.startswith("subject=")]
    assert subjects == [openssl("x509", "-in", files.cert, "-noout", "-subject").decode().strip()]


def test_an_expired_certificate_signs_and_tells_its_end(certs):
    """The validity period is not looked at when signing; parse_cert shows it."""
    files = certs.expired
    for operation in (SealEngine.sign_pkcs1, SealEngine.sign_pkcs7):
        assert operation(str(files.pfx), files.password, "sha256", "x")
        assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
    info = SealEngine.parse_cert(str(files.pfx), files.password)
    assert (info["not_valid_before"], info["not_valid_after"]) == \
        ("2020-01-01T00:00:00+00:00", "2020-02-01T00:00:00+00:00")


def _failure_inputs(certs, tmp_path):
    big = tmp_path / "big.p12"
    with open(big, "wb") as f:
        f.truncate(11 * 1024 * 1024)
    junk = tmp_path / "junk.p12"
    junk.write_bytes(b"\x30\x03junk")
    rsa, pw = str(certs.rsa.pfx), certs.rsa.password
    return {
        "missing file": (str(tmp_path / "absent.p12"), pw, "sha999", "x"),
        "directory": (str(tmp_path), pw, "sha256", "x"),
        "file over the size cap": (str(big), pw, "sha256", "x"),
        "device": ("/dev/zero", pw, "sha256", "x"),
        "path with a null byte": (rsa + "\0", pw, "sha256", "x"),
        "wrong password": (rsa, "wrong", "sha256", "x"),
        "password without UTF-8 form": (rsa, "\ud800", "sha256", "x"),
        "not PKCS#12": (str(junk), pw, "sha256", "x"),
        "text without UTF-8 form": (rsa, pw, "sha256", "\udfff"),
        "unknown hash": (rsa, pw, "sha999", "x"),
        "empty hash": (rsa, pw, "", "x"),
        "hash that needs parameters": (rsa, pw, "shake128", "x"),
        "hash left off the list": (rsa, pw, "md5", "x"),
        "certificate without key": (str(certs.cert_only_pfx), pw, "sha256", "x"),
        "key without certificate": (str(certs.key_only_pfx), pw, "sha256", "x"),
        "EC key": (str(certs.ec.pfx), pw, "sha256", "x"),
    }


C = ErrCode
FAILURES = [
    # case, pkcs1 code, pkcs7 code (None: succeeds), error raised in test mode
    ("missing file", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, FileNotFoundError),
    ("directory", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, IsADirectoryError),
    ("file over the size cap", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, OSError),
    ("device", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, OSError),
    ("path with a null byte", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, ValueError),  # as open() refuses it
    ("wrong password", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, ValueError),
    ("password without UTF-8 form", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, UnicodeEncodeError),
    ("not PKCS#12", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, ValueError),
    ("text without UTF-8 form", C.VX_RTN_CERT_NOT_FOUND, C.VX_RTN_CERT_NOT_FOUND, UnicodeEncodeError),
    ("unknown hash", C.VX_RTN_INVALID_PARAM, C.VX_RTN_INVALID_PARAM, AttributeError),
    ("empty hash", C.VX_RTN_INVALID_PARAM, C.VX_RTN_INVALID_PARAM, AttributeError),
    ("hash that needs parameters", C.VX_RTN_INVALID_PARAM, C.VX_RTN_INVALID_PARAM, AttributeError),
    ("hash left off the list", C.VX_RTN_INVALID_PARAM, C.VX_RTN_INVALID_PARAM, AttributeError),
    ("certificate without key", C.VX_RTN_INVALID_PARAM, C.VX_RTN_ERROR, None),
    ("key without certificate", None, C.VX_RTN_ERROR, None),
    ("EC key", C.VX_RTN_ERROR, None, None),
]


@pytest.mark.parametrize("operation", ["sign_pkcs1", "sign_pkcs7"])
@pytest.mark.parametrize("case, pkcs1_code, pkcs7_code, raised", FAILURES)
def test_failures_answer_empty_text_and_a_code(certs, tmp_path, operation, case, pkcs1_code, pkcs7_code, raised):
    args = _failure_inputs(certs, tmp_path)[case]
    expected = pkcs1_code if operation == "sign_pkcs1" else pkcs7_code
    result = getattr(SealEngine, operation)(*args)
    if expected is None:
        assert result and SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
    else:
        assert (result, SealEngine.get_error_code()) == ("", expected)


@pytest.mark.parametrize("operation, case, raised", [
    (operation, case, raised)
    for case, pkcs1_code, pkcs7_code, raised in FAILURES
    for operation, code in (("sign_pkcs1", pkcs1_code), ("sign_pkcs7", pkcs7_code)) if code is not None
])
def test_test_mode_passes_the_failure_on(certs, tmp_path, monkeypatch, operation, case, raised):
    monkeypatch.setattr(sealengine, "test_mode", True)
    args = _failure_inputs(certs, tmp_path)[case]
    with pytest.raises(raised or Exception):
        getattr(SealEngine, operation)(*args)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_ERROR


class Text(str):
    pass


@pytest.mark.parametrize("operation", ["sign_pkcs1", "sign_pkcs7"])
@pytest.mark.parametrize("position, name", list(enumerate(["pfx_file", "pfx_password", "hash_algorithm", "plaintext"])))
@pytest.mark.parametrize("bad", [None, 5, b"bytes", Text("sub")])
def test_argument_types_are_checked_first_and_keep_the_code(certs, operation, position, name, bad):
    args = [str(certs.rsa.pfx), certs.rsa.password, "sha256", "x"]
    assert getattr(SealEngine, operation)(*args)
    args[position] = bad
    with pytest.raises(TypeError, match=rf"^{name} must be str, not {type(bad).__name__}$"):
        getattr(SealEngine, operation)(*args)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS


def test_arguments_by_name_and_wrong_counts(certs):
    kwargs = dict(pfx_file=str(certs.rsa.pfx), pfx_password=certs.rsa.password, hash_algorithm="sha256", plaintext="x")
    assert SealEngine.sign_pkcs1(**kwargs) == SealEngine.sign_pkcs1(*kwargs.values())
    assert SealEngine.sign_pkcs7(**kwargs, detached=True)
    with pytest.raises(TypeError):
        SealEngine.sign_pkcs1(*kwargs.values(), True)
    with pytest.raises(TypeError):
        SealEngine.sign_pkcs7(**kwargs, detach=True)


@pytest.mark.parametrize("operation", ["sign_pkcs1", "sign_pkcs7"])
@pytest.mark.parametrize("secret, raised", [
    ("Sekr3t-Passw0rd", ValueError),
    # bytes of another code page, as a command line decodes them, have no UTF-8 form
    ("Sekr3t-\udca4\udcb1-Passw0rd", UnicodeEncodeError),
])
def test_password_never_reaches_an_error_text(certs, monkeypatch, operation, secret, raised):
    monkeypatch.setattr(sealengine, "test_mode", True)
    with pytest.raises(raised) as caught:
        getattr(SealEngine, operation)(str(certs.rsa.pfx), secret, "sha256", "x")
    shown = str(caught.value) + repr(caught.value) + repr(caught.value.args)
    assert "Sekr3t" not in shown and "\udca4" not in shown and "\\udca4" not in shown


def test_without_the_legacy_provider_only_old_cipher_files_fail(certs, tmp_path):
    script = (
        "import sys\n"
        "import korvane.sealkit.sealengine as se\n"
        "E = se.SealEngine\n"
        "modern = E.sign_pkcs1(sys.argv[1], sys.argv[3], 'sha256', 'x') != ''\n"
        "old = E.sign_pkcs1(sys.argv[2], sys.argv[3], 'sha256', 'x')\n"
        "code = E.get_error_code()\n"
        "se.test_mode = True\n"
        "try:\n"
        "    E.sign_pkcs1(sys.argv[2], sys.argv[3], 'sha256', 'x')\n"
        "except ValueError as error:\n"
        "    message = str(error)\n"
        "print(modern, old == '', code, 'legacy provider' in message)\n"
    )
    env = {**os.environ, "OPENSSL_MODULES": str(tmp_path / "no-modules-here"), "PYTHONPATH": os.pathsep.join(sys.path)}
    done = subprocess.run([sys.executable, "-c", script, str(certs.rsa.pfx), str(certs.legacy_pfx), certs.rsa.password],
                          env=env, capture_output=True, text=True, timeout=60)
    assert done.stdout.split() == ["True", "True", str(ErrCode.VX_RTN_CERT_NOT_FOUND), "True"], done.stderr
