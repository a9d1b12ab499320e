import json
import re
import subprocess
import sys

import pytest

from fixtures.certs import openssl
from korvane.sealkit.error_code import ErrCode
from korvane.sealkit.sealengine import SealEngine


def key_text(pem):
    return openssl("pkey", "-noout", "-text", input=pem.encode()).decode()


@pytest.mark.parametrize("key_length, expected", [
    (256, "NIST CURVE: P-256"),
    (384, "NIST CURVE: P-384"),
    (521, "NIST CURVE: P-521"),
    (512, "NIST CURVE: P-521"),
    (1024, "Private-Key: (1024 bit, 2 primes)"),
    (2048, "Private-Key: (2048 bit, 2 primes)"),
])
def test_key_pair_loads_with_openssl_and_halves_match(key_length, expected):
    text = SealEngine.generate_key_pair(key_length)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
    pair = json.loads(text)
    assert list(pair) == ["private_key", "public_key"]
    assert pair["private_key"].startswith("-----BEGIN PRIVATE KEY-----\n")  # PKCS#8, not encrypted
    assert expected in key_text(pair["private_key"])
    assert openssl("pkey", "-pubout", input=pair["private_key"].encode()).decode() == pair["public_key"]
    if key_length >= 1024:
        assert "publicExponent: 65537" in key_text(pair["private_key"])
    # The writer's plain form: ", " and ": " separators, escaped line breaks, no escaped solidus.
    assert text == '{"private_key": %s, "public_key": %s}' % (
        json.dumps(pair["private_key"]), json.dumps(pair["public_key"]))


@pytest.mark.parametrize("args", [(), (None,), (128,), (8192,), (0,), (-256,), (2 ** 100,)])
def test_key_lengths_not_offered(args):
    assert SealEngine.generate_key_pair(*args) == ""
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_INVALID_PARAM


class Number(int):
    pass


@pytest.mark.parametrize("operation, kwargs, name", [
    ("generate_key_pair", {"key_length": True}, "key_length must be int or None, not bool"),
    ("generate_key_pair", {"key_length": 256.0}, "key_length must be int or None, not float"),
    ("generate_key_pair", {"key_length": Number(256)}, "key_length must be int or None, not Number"),
    ("generate_csr", {"key_length": "256"}, "key_length must be int or None, not str"),
    ("generate_csr", {"key_length": 256, "hash_algorithm": b"sha256"}, "hash_algorithm must be str or None, not bytes"),
    ("generate_csr", {"key_length": 256, "hash_algorithm": "sha256", "subject": type("D", (dict,), {})()},
     "subject must be dict or None, not D"),
    ("generate_csr", {"key_length": 256, "hash_algorithm": "sha256", "subject": [("COMMON_NAME", "x")]},
     "subject must be dict or None, not list"),
])
def test_argument_types_keep_the_previous_code(operation, kwargs, name):
    SealEngine.generate_key_pair(128)
    with pytest.raises(TypeError, match=f"^{re.escape(name)}$"):
        getattr(SealEngine, operation)(**kwargs)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_INVALID_PARAM


def csr_view(request_text, tmp_path):
    request = json.loads(request_text)
    assert list(request) == ["private_key", "public_key", "csr"]
    path = tmp_path / "req.pem"
    path.write_text(request["csr"])
    openssl("req", "-in", path, "-noout", "-verify")  # fails unless the self-signature verifies
    subject = openssl("req", "-in", path, "-noout", "-subject", "-nameopt", "oneline,-esc_msb").decode().strip()
    public = openssl("req", "-in", path, "-noout", "-pubkey").decode()
    return request, subject, public


@pytest.mark.parametrize("key_length, hash_name, subject, expected_subject", [
    (256, "sha256", None, "subject="),
    (256, "SHA256", {}, "subject="),
    (384, "Sha384", {"common_name": "lower case is not in the table", 5: "x"}, "subject="),
    (256, "sha256", {"COMMON_NAME": "王小明", "COUNTRY_NAME": "TW"}, "subject=CN = 王小明, C = TW"),
    (2048, "sha512", {"COUNTRY_NAME": "TW", "STATE_OR_PROVINCE_NAME": "Taiwan", "LOCALITY_NAME": "Taipei",
                      "ORGANIZATION_NAME": "Org", "ORGANIZATIONAL_UNIT_NAME": "Unit", "COMMON_NAME": "Name",
                      "EMAIL_ADDRESS": "a@example.com"},
     "subject=C = TW, ST = Taiwan, L = Taipei, O = Org, OU = Unit, CN = Name, emailAddress = a@example.com"),
    (1024, "sha1", {"EMAIL_ADDRESS": "x@y.z"}, "subject=emailAddress = x@y.z"),
])
def test_csr_verifies_with_openssl(tmp_path, key_length, hash_name, subject, expected_subject):
    text = SealEngine.generate_csr(key_length, hash_name, subject)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS
    request, subject_line, public = csr_view(text, tmp_path)
    assert subject_line.rstrip() == expected_subject
    assert public == request["public_key"]
    assert openssl("pkey", "-pubout", input=request["private_key"].encode()).decode() == public
    dump = openssl("req", "-in", tmp_path / "req.pem", "-noout", "-text").decode()
    algorithm = f"ecdsa-with-{hash_name.upper()}" if key_length < 1024 else f"{hash_name.lower()}WithRSAEncryption"
    assert re.search(r"Signature Algorithm: (\S+)", dump).group(1) == algorithm
    # No request attributes and so no extensions: the [0] set is empty.
    assert re.search(r"l=\s*0 cons: cont \[ 0 \]", openssl("asn1parse", "-in", tmp_path / "req.pem").decode())


@pytest.mark.parametrize("args, code", [
    ((), ErrCode.VX_RTN_INVALID_CERT),
    ((128, "sha256"), ErrCode.VX_RTN_INVALID_CERT),
    ((256,), ErrCode.VX_RTN_INVALID_PARAM),
    ((1024, "sha999"), ErrCode.VX_RTN_INVALID_PARAM),
    ((256, "md5"), ErrCode.VX_RTN_INVALID_PARAM),
    ((256, ""), ErrCode.VX_RTN_INVALID_PARAM),
])
def test_csr_handled_failures(args, code):
    assert SealEngine.generate_csr(*args) == ""
    assert SealEngine.get_error_code() == code


@pytest.mark.parametrize("subject, raised", [
    ({"COUNTRY_NAME": "TWN"}, ValueError),     # the attribute type takes two letters
    ({"COMMON_NAME": ""}, ValueError),
    ({"COMMON_NAME": 5}, TypeError),
    ({"COMMON_NAME": "\ud800"}, UnicodeEncodeError),
])
def test_refused_subject_values_raise_and_do_not_leave_success(subject, raised):
    with pytest.raises(raised):
        SealEngine.generate_csr(256, "sha256", subject)
    assert SealEngine.get_error_code() == ErrCode.VX_RTN_ERROR


def test_csr_takes_its_key_pair_through_the_class(monkeypatch):
    calls = []

    def not_json(key_length):
        calls.append(key_length)
        return ""

    monkeypatch.setattr(SealEngine, "generate_key_pair", staticmethod(not_json))
    assert SealEngine.generate_csr(256, "sha256") == ""
    assert (calls, SealEngine.get_error_code()) == ([256], ErrCode.VX_RTN_INVALID_CERT)


# The JSON writer fails after the key is made. The library takes the interpreter's
# encoder maker at its first write, so it is replaced before that, in a fresh process.
WRITER_BREAKS = """
import json.encoder
real, broken = json.encoder.c_make_encoder, []
def make_encoder(*args):
    if broken:
        raise RuntimeError("writer broke")
    return real(*args)
json.encoder.c_make_encoder = make_encoder
from korvane.sealkit.error_code import ErrCode
from korvane.sealkit.sealengine import SealEngine
SealEngine.generate_key_pair(256)
codes = [SealEngine.get_error_code() == ErrCode.VX_RTN_SUCCESS]
broken.append(True)
try:
    SealEngine.generate_key_pair(256)
except RuntimeError as error:
    codes.append(str(error))
codes.append(SealEngine.get_error_code() == ErrCode.VX_RTN_ERROR)
print(codes)
"""


def test_a_failure_after_the_key_is_made_does_not_leave_success():
    done = subprocess.run([sys.executable, "-c", WRITER_BREAKS], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, "[True, 'writer broke', True]\n"), done.stderr[-2000:]
