import base64
import binascii
import re
from datetime import datetime, timezone

import pytest

from fixtures.certs import openssl
from korvane.sealkit.error_code import ErrCode
from korvane.sealkit.sealengine import SealEngine

KEYS = ["subject", "issuer", "serial_number", "version", "public_key", "not_valid_before", "not_valid_after",
        "signature_algorithm", "signature_hash_algorithm", "signature"]


def openssl_view(cert):
    """What the openssl command reads out of the certificate, in the description's terms."""
    def field(option):
        return openssl("x509", "-in", cert, "-noout", option, "-nameopt", "RFC2253").decode().strip().split("=", 1)[1]

    def iso(text):
        return datetime.strptime(text, "%b %d %H:%M:%S %Y GMT").replace(tzinfo=timezone.utc).isoformat()

    text = openssl("x509", "-in", cert, "-noout", "-text").decode()
    signature = text.split("Signature Value:")[-1]
    return {
        "subject": field("-subject"),
        "issuer": field("-issuer"),
        "serial_number": int(field("-serial"), 16),
        "version": "v" + re.search(r"Version: (\d)", text).group(1),
        "public_key": openssl("x509", "-in", cert, "-noout", "-pubkey").decode(),
        "not_valid_before": iso(field("-startdate")),
        "not_valid_after": iso(field("-enddate")),
        "signature_algorithm": re.search(r"Signature Algorithm: (\S+)", text).group(1),
        "signature": re.sub(r"[^0-9a-f]", "", signature),
    }


@pytest.mark.parametrize("identity, algorithm, hash_name", [
    ("rsa", "sha256WithRSAEncryption", "sha256"),
    ("ec", "ecdsa-with-SHA256", "sha256"),
    ("leaf", "sha256WithRSAEncryption", "sha256"),
])
def test_description_from_pfx_and_base64_agree_with_openssl(certs, identity, algorithm, hash_name):
    files = getattr(certs, identity)
    info = SealEngine.parse_cert(str(files.pfx), files.password)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
    assert list(info) == KEYS
    expected = openssl_view(files.cert)
    assert {k: info[k] for k in expected} == expected
    assert (info["signature_algorithm"], info["signature_hash_algorithm"]) == (algorithm, hash_name)
    assert SealEngine.parse_cert(base64_cert=files.cert_base64) == info


def test_leaf_of_a_chain_is_described_not_its_ca(certs):
    info = SealEngine.parse_cert(str(certs.leaf.pfx), certs.leaf.password)
    assert (info["subject"], info["issuer"], info["serial_number"]) == ("CN=leaf signer", "CN=fixture ca", 7)


def test_twenty_octet_serial_is_kept_whole(certs):
    b64 = base64.b64encode(openssl("x509", "-in", certs.long_serial_cert, "-outform", "DER")).decode()
    assert SealEngine.parse_cert(base64_cert=b64)["serial_number"] == certs.long_serial


def test_base64_broken_into_lines_reads_as_one_line(certs):
    b64 = certs.rsa.cert_base64
    lines = "\n".join(b64[i:i + 64] for i in range(0, len(b64), 64)) + "\n"
    assert SealEngine.parse_cert(base64_cert=lines) == SealEngine.parse_cert(base64_cert=b64) != {}


def test_file_source_wins_over_base64(certs):
    assert SealEngine.parse_cert(str(certs.rsa.pfx), certs.rsa.password, certs.ec.cert_base64)["subject"] == \
        "CN=rsa signer,O=Korvane Test,C=TW"


@pytest.mark.parametrize("case, code", [
    ("nothing given", ErrCode.VX_RTN_INVALID_PARAM),
    ("file without password", ErrCode.VX_RTN_INVALID_PARAM),
    ("password without file", ErrCode.VX_RTN_INVALID_PARAM),
    ("missing file, base64 not tried", ErrCode.VX_RTN_CERT_NOT_FOUND),
    ("wrong password", ErrCode.VX_RTN_CERT_NOT_FOUND),
    ("password without UTF-8 form", ErrCode.VX_RTN_CERT_NOT_FOUND),
    ("file over the size cap", ErrCode.VX_RTN_CERT_NOT_FOUND),
    ("key without certificate", ErrCode.VX_RTN_CERT_NOT_FOUND),
    ("certificate without key", ErrCode.VX_RTN_CERT_NOT_FOUND),
    ("empty base64", ErrCode.VX_RTN_INVALID_CERT),
    ("base64 of no certificate", ErrCode.VX_RTN_INVALID_CERT),
    ("certificate with bytes after it", ErrCode.VX_RTN_INVALID_CERT),
])
def test_handled_failures_answer_an_empty_dict(certs, tmp_path, case, code):
    big = tmp_path / "big.p12"
    with open(big, "wb") as f:
        f.truncate(11 * 1024 * 1024)
    pw = certs.rsa.password
    args = {
        "nothing given": {},
        "file without password": {"pfx_file": str(certs.rsa.pfx)},
        "password without file": {"pfx_password": pw},
        "missing file, base64 not tried": {"pfx_file": str(tmp_path / "no.p12"), "pfx_password": pw,
                                           "base64_cert": certs.rsa.cert_base64},
        "wrong password": {"pfx_file": str(certs.rsa.pfx), "pfx_password": "wrong"},
        "password without UTF-8 form": {"pfx_file": str(certs.rsa.pfx), "pfx_password": "\ud800"},
        "file over the size cap": {"pfx_file": str(big), "pfx_password": pw},
        "key without certificate": {"pfx_file": str(certs.key_only_pfx), "pfx_password": pw},
        # a certificate belonging to no key in the file is not the file's own
        "certificate without key": {"pfx_file": str(certs.cert_only_pfx), "pfx_password": pw},
        "empty base64": {"base64_cert": ""},
        "base64 of no certificate": {"base64_cert": base64.b64encode(b"\x30\x03abc").decode()},
        "certificate with bytes after it": {"base64_cert": base64.b64encode(certs.rsa.cert_der + b"\0").decode()},
    }[case]
    assert SealEngine.parse_cert(**args) == {}
    assert SealEngine.get_error_code() == code


def test_file_without_password_falls_back_to_base64(certs):
    info = SealEngine.parse_cert(str(certs.rsa.pfx), None, certs.ec.cert_base64)
    assert info["subject"] == "CN=ec signer,C=TW"


@pytest.mark.parametrize("base64_cert, raised", [
    ("QUJ", binascii.Error),         # three characters and no fill
    ("QUJD\u00e9", ValueError),      # a character outside ASCII
])
def test_undecodable_base64_is_raised_with_the_error_code(base64_cert, raised):
    with pytest.raises(raised):
        SealEngine.parse_cert(base64_cert=base64_cert)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_ERROR


def test_signature_without_separate_hash_is_raised(certs):
    b64 = base64.b64encode(openssl("x509", "-in", certs.ed25519_cert, "-outform", "DER")).decode()
    with pytest.raises(AttributeError):
        SealEngine.parse_cert(base64_cert=b64)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_ERROR


class Text(str):
    pass


@pytest.mark.parametrize("kwargs, name", [
    ({"pfx_file": 1}, "pfx_file"),
    ({"pfx_password": b"pw"}, "pfx_password"),
    ({"base64_cert": Text("QUJD")}, "base64_cert"),
    ({"pfx_file": 1, "base64_cert": 2}, "pfx_file"),
])
def test_argument_types_keep_the_previous_code(certs, kwargs, name):
    assert SealEngine.parse_cert(base64_cert=certs.rsa.cert_base64)
    with pytest.raises(TypeError, match=rf"^{name} must be str or None, not "):
        SealEngine.parse_cert(**kwargs)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
