"""Writes the fuzz targets' seed corpora (cpp/fuzz/corpus/<target>/) from the
frames the simulator sends, so the checked-in seeds can be made again:

    cd tests && ../.venv/bin/python -m sim.fuzz_seeds [target ...]

Without a target it writes every target whose seeds come out the same on every
run (the frames and fixed inputs); crypto_certificate's are made with a new key
each time, so only when named.
"""
import argparse
import hashlib
import pathlib
import struct
import subprocess
import tempfile

from sim import equityfeed, homefeed, overseasfeed
from sim.equityfeed import EquityFeedSim
from sim.homedesk import HomeDeskSim
from sim.homefeed import HomeFeedSim
from sim.overseasfeed import OverseasFeedSim

CORPUS = pathlib.Path(__file__).resolve().parents[2] / "cpp" / "fuzz" / "corpus"


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


def home_frames():
    sim = HomeFeedSim()
    try:
        push = sim.build("QR", "|".join(["lead", "21" + homefeed.trade("TXFA4"), "22" + homefeed.book("TXFA4"),
                                         "25" + homefeed.high_low("TXFA4"), "X060" + homefeed.index("IX0001"),
                                         "33" + homefeed.settle("TXFA4"), ""]))
        return [push, *sim.answer_frames("26", [homefeed.open_price("TXFA4")]),
                sim.build("QQ", "27" + homefeed.before_trade("TXFA4"))]
    finally:
        sim.close()


def overseas_frames():
    sim = OverseasFeedSim()
    try:
        records = [kind() for kind in overseasfeed.ALL_KINDS]
        push = sim.build("FR", "|".join(["lead", overseasfeed.package(overseasfeed.contract(), *records), "PT0"]))
        return [push, sim.answer_frame(overseasfeed.contract(), records[:3]), sim.answer_frame(overseasfeed.contract(), [])]
    finally:
        sim.close()


def equity_frames():
    sim = EquityFeedSim()
    try:
        return [sim.build("SR", "|".join([equityfeed.tick(), equityfeed.index()])),
                sim.build("SP", "|".join([equityfeed.base(), equityfeed.otc_base(), equityfeed.open_close()]))]
    finally:
        sim.close()


def order_frames():
    sim = HomeDeskSim()
    try:
        reply = dict(orderno="A0001", investoracno="1234567", oriseq="ABCDE0001", exectype="0", orderqty="2",
                     leavesqty="2", price="17250.5", ordercondition="R")
        fill = dict(execid="X1", orderno="A0001", exectype="1", matchqty="1", leavesqty="1", cumqty="1",
                    matchprice="17250")
        return [sim.reply(**reply), sim.reply(transformed=True, **reply), sim.fill(**fill),
                sim.fill(transformed=True, **fill), sim.answer("ABCDE0001", "E001", "價格超出漲跌幅")]
    finally:
        sim.tcp.close()


def stream(chunks, frames, tail=b""):
    """A transport stream input: chunk choices, then (head choice, body) pairs."""
    out = bytes([len(chunks)]) + bytes(chunks)
    for head, body in frames:
        out += bytes([head, len(body)]) + body
    return out + (b"\xf0" + tail if tail else b"")


def certificate_seeds():
    with tempfile.TemporaryDirectory() as folder:
        key, cert, pfx = (f"{folder}/{name}" for name in ("key.pem", "cert.pem", "bundle.pfx"))
        run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
            "-out", cert, "-subj", "/CN=fuzz", "-days", "1")
        der = run("x509", "-in", cert, "-outform", "DER").stdout
        run("pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout", "pass:fuzz")
        return [b"\x00" + der, b"\x01" + pathlib.Path(pfx).read_bytes(), b"\x02" + pathlib.Path(key).read_bytes()]


def fixed_seeds():
    """Each target's seeds that every run makes alike."""
    home, overseas, equity, orders = home_frames(), overseas_frames(), equity_frames(), order_frames()
    body = home[0][30:]
    return {
        "frames_header": home[:2] + overseas[:1] + equity[:1] + orders[:1],
        "homefeed_packages": home,
        "overseasfeed_packages": overseas,
        "equityfeed_packages": equity,
        "text_cp950": [frame[30:-1] for frame in equity] + ["價格超出漲跌幅".encode("cp950")],
        "codec_replies": orders,
        "convert_numbers": [b"17250.5", b"-12", b" 3 ", b"1e3", b"12.00", b"", b"+0.25", b"9223372036854775807"],
        "crypto_base64": [b"a29ydmFuZQ==", b"a29y\ndmFu ZQ", b"\x00\xff\x10"],
        "transport_stream": [
            stream([0, 1, 2, 3], [(0, body[:200]), (4, b"skip"), (1, b"x|PT0")]),
            stream([], [(2, b"\x01\x02"), (3, b"")], tail=b"QR" + b" " * 24 + struct.pack(">I", 5) + b"par"),
            stream([7], [(0, b"ok")], tail=b"qr garbage header" + b" " * 20),
        ],
    }


MADE_WHEN_NAMED = {"crypto_certificate": certificate_seeds}


def main():
    fixed = fixed_seeds()
    known = [*fixed, *MADE_WHEN_NAMED]
    parser = argparse.ArgumentParser(description="Writes the fuzz targets' seeds.")
    parser.add_argument("targets", nargs="*", metavar="target",
                        help=f"one of {', '.join(known)} (default: {', '.join(fixed)})")
    targets = parser.parse_args().targets
    if unknown := [target for target in targets if target not in known]:
        parser.error(f"no such target: {', '.join(unknown)}")
    for target in targets or fixed:
        write(target, fixed[target] if target in fixed else MADE_WHEN_NAMED[target]())


if __name__ == "__main__":
    main()
