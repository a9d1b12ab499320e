"""Signatures per second: SealEngine against the `cryptography` package doing the
same work (read the PKCS#12 file, decode it, sign), from one thread and from two.

Run: PYTHONPATH=<build>/pkg python bench/sealkit.py [seconds-per-figure]
The comparison is skipped, with a message, where `cryptography` is not installed
(it comes with the project's "bench" extra)."""
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

from korvane.sealkit.sealengine import SealEngine

PASSWORD = "bench-pass"
TEXT = "1234567|TXFF5|B|M|0|5|R|N|ordertest"


def make_pfx(folder):
    key, cert, pfx = folder / "k.pem", folder / "c.pem", folder / "b.p12"
    for args in (["genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key],
                 ["req", "-new", "-x509", "-key", key, "-subj", "/CN=bench", "-days", "1", "-out", cert],
                 ["pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout", f"pass:{PASSWORD}"]):
        subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, timeout=60)
    return pfx


def rate(sign_once, threads, seconds):
    """Signatures per second over all threads together."""
    counts = [0] * threads
    stop = time.perf_counter() + seconds

    def work(index):
        while time.perf_counter() < stop:
            sign_once()
            counts[index] += 1

    workers = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    started = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - started)


def korvane_signers(pfx):
    path = str(pfx)

    def pkcs1():
        if not SealEngine.sign_pkcs1(path, PASSWORD, "sha256", TEXT):
            raise RuntimeError(f"sign_pkcs1 failed with code {SealEngine.get_error_code()}")

    def pkcs7():
        if not SealEngine.sign_pkcs7(path, PASSWORD, "sha256", TEXT):
            raise RuntimeError(f"sign_pkcs7 failed with code {SealEngine.get_error_code()}")

    return pkcs1, pkcs7


def reference_signers(pfx):
    try:
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import padding
        from cryptography.hazmat.primitives.serialization import pkcs12, pkcs7
    except ImportError:
        return None

    def load():
        with open(pfx, "rb") as f:
            return pkcs12.load_key_and_certificates(f.read(), PASSWORD.encode())

    def pkcs1():
        key, _, _ = load()
        key.sign(TEXT.encode(), padding.PKCS1v15(), hashes.SHA256())

    def pkcs7_sign():
        key, cert, _ = load()
        (pkcs7.PKCS7SignatureBuilder().set_data(TEXT.encode()).add_signer(cert, key, hashes.SHA256())
         .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.NoAttributes]))

    return pkcs1, pkcs7_sign


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 2.0
    with tempfile.TemporaryDirectory() as folder:
        pfx = make_pfx(pathlib.Path(folder))
        ours = korvane_signers(pfx)
        theirs = reference_signers(pfx)
        if theirs is None:
            print("cryptography is not installed here: comparison skipped "
                  "(install the project's 'bench' extra to get it)")
        print(f"RSA-2048 PKCS#12, sha256, file read and decoded on every call; {seconds:g} s per figure")
        print(f"{'operation':<10} {'threads':>7} {'korvane/s':>11} {'cryptography/s':>15} {'ratio':>6}")
        for index, name in enumerate(("PKCS#1", "PKCS#7")):
            for threads in (1, 2):
                mine = rate(ours[index], threads, seconds)
                if theirs is None:
                    print(f"{name:<10} {threads:>7} {mine:>11.0f} {'-':>15} {'-':>6}")
                    continue
                other = rate(theirs[index], threads, seconds)
                print(f"{name:<10} {threads:>7} {mine:>11.0f} {other:>15.0f} {mine / other:>6.2f}")


if __name__ == "__main__":
    main()
