"""The broker's login web API under /QZTR_webapi, on an HttpSim (standard library only).

    api = WebApi(http_sim)                # registers every route on the simulator
    k.login(api.url, api.userid, api.password, pfx_path, pfx_password)
    api.answer["checkmode"] = "1"         # the /login answer, a dict to change per test
    api.point("homefeed", host, port)     # a session's default address (None: no address)
    api.products, api.foreign_products, api.exchanges   # rows of /K56, /symboldata, /exchange
    api.futures["TXF"], api.options["TXO"]              # rows of /K54MF and /K54M by kind_id
    api.tickers                                         # rows of /tickerlisting, filtered by its query
    api.override("/K56", Reply(status=500))             # any route answers something else
    api.verified                                        # texts whose signature /VA accepted

/login answers 401 with "帳號或密碼錯誤" unless "Userid" and the base64-decoded "Password"
match `userid` and `password`. /VA URL-unquotes "ori_data" and "sign_data", checks with the
openssl command that sign_data is a PKCS#7 SignedData (base64 of DER) carrying exactly
ori_data, that ori_data starts with the answer's signid and, when `signer_cert` is set, that the
signer's certificate is that one; otherwise it answers 400 with "簽章驗證失敗".
/symboldata and /tickerlisting answer 400 "查無帳號" unless brokerid and actno name one of
the answer's accounts.
"""
import base64
import copy
import subprocess
import tempfile
import urllib.parse

from sim.http import Reply

PREFIX = "/QZTR_webapi"
SESSIONS = ("homeledger", "overseasledger", "homefeed", "overseasfeed", "equityfeed", "homedesk", "ftrade")
# The answer keys of two server lists carry the service's own spelling.
SERVER_LIST_KEYS = {"homefeed": "hoemfeed_server_list", "overseasfeed": "oversaesfeed_server_list"}

USERID = "A123456789"
PASSWORD = "p@ss+word="


def accounts_rows():
    return [
        {"company": "F002000", "actno": "1234567", "signid": USERID, "alloworder": True, "groupno": "G01"},
        {"company": "F002000", "actno": "7654321", "signid": USERID, "alloworder": False, "groupno": "G02"},
    ]


def login_answer(web_url):
    """A login answer granting every session, with no default address: sessions
    with permission report that they may not connect until `point` gives one."""
    answer = {"userid": USERID, "checkmode": "0", "signid": USERID}
    for session in SESSIONS:
        answer[f"auth_{session}"] = True
    answer.update({
        "homedesk_limit_counts": 10, "ftrade_limit_counts": 10, "homeledger_limit_counts": 10,
        "overseasledger_limit_counts": 10, "hoemfeed_max_reg_counts": 50, "oversaesfeed_max_reg_counts": 50,
        "accounts": accounts_rows(),
    })
    for session in SESSIONS:
        if session == "equityfeed":
            continue
        key = SERVER_LIST_KEYS.get(session, f"{session}_server_list")
        ip = web_url if session.endswith("ledger") else "127.0.0.1"
        answer[key] = [{"name": f"{session}-1", "ip": ip, "port": 1}, {"name": f"{session}-2", "ip": ip, "port": 2}]
    for session in SESSIONS:
        answer[f"{session}_default_serverip"] = None
        answer[f"{session}_default_serverport"] = None
    answer.update({
        "api_intervalseconds": 5, "api_currenversion": "1.0.0", "test_mode": False,
        "technical_analysis_ip": web_url, "technical_analysis_token": "bar-token",
    })
    return answer


PRODUCTS = [
    {"kind_id": "TXF", "name": "臺指", "stock_id": "", "subtype": "I", "contract_size": 200,
     "strike_price_decimal_locator": 0},
    {"kind_id": "MXF", "name": "小臺指", "stock_id": "", "subtype": "I", "contract_size": 50,
     "strike_price_decimal_locator": 0},
]
FOREIGN_PRODUCTS = [
    {"exchange": "CME", "symbol": "NQ", "type": "F", "name": "小那斯達克", "shortname": "NQ", "country": "USA",
     "currency": "USD"},
    {"exchange": "CBT", "symbol": "YM", "type": "F", "name": "小道瓊", "shortname": "YM", "country": "USA",
     "currency": "USD"},
]
EXCHANGES = [
    {"exchange": "CME", "name": "芝加哥商業交易所", "country": "USA", "currency": "USD", "shortname": "CME"},
    {"exchange": "CBT", "name": "芝加哥期貨交易所", "country": "USA", "currency": "USD", "shortname": "CBT"},
]
FUTURES = {
    "TXF": [
        {"prod_id": "TXFG5", "month": "202507", "cp": None, "stikeprice": 0, "maxprice": 24200, "minprice": 19700,
         "premium": 22000},
        {"prod_id": "TXFH5", "month": "202508", "cp": None, "stikeprice": 0, "maxprice": 23933, "minprice": 19583,
         "premium": 21758},
    ],
}
OPTIONS = {
    "TXO": [
        {"prod_id": "TXO22000G5", "month": "202507", "cp": "C", "stikeprice": 22000, "maxprice": 2400,
         "minprice": 0.1, "premium": 350},
    ],
}
TICKERS = [
    {"exchange": "CME", "symbol": "NQ", "type": "F", "monthyear": "202506", "strikeprice": "0.0000000", "cp": "",
     "lasttradedate": "20250620"},
    {"exchange": "CME", "symbol": "ADO", "type": "O", "monthyear": "202507", "strikeprice": "1600.0000000",
     "cp": "C", "lasttradedate": "20250703"},
]


def signed_content(der):
    """The content and signer certificate (PEM) of a PKCS#7 SignedData, checked with
    the openssl command; None when it does not verify."""
    with tempfile.TemporaryDirectory() as folder:
        signer = f"{folder}/signer.pem"
        done = subprocess.run(["openssl", "cms", "-verify", "-inform", "DER", "-noverify", "-binary",
                               "-signer", signer], input=der, capture_output=True, timeout=30)
        if done.returncode != 0:
            return None
        with open(signer, "rb") as f:
            return done.stdout, f.read()


def certificate_der(pem):
    return subprocess.run(["openssl", "x509", "-outform", "DER"], input=pem, capture_output=True,
                          timeout=30, check=True).stdout


class WebApi:
    def __init__(self, http_sim):
        self.sim = http_sim
        self.url = http_sim.url
        self.userid = USERID
        self.password = PASSWORD
        self.answer = login_answer(http_sim.url)
        self.products = copy.deepcopy(PRODUCTS)
        self.foreign_products = copy.deepcopy(FOREIGN_PRODUCTS)
        self.exchanges = copy.deepcopy(EXCHANGES)
        self.futures = copy.deepcopy(FUTURES)
        self.options = copy.deepcopy(OPTIONS)
        self.tickers = copy.deepcopy(TICKERS)
        self.signer_cert = None
        self.verified = []
        for route, handler in {
            "/login": self._login, "/VA": self._verify, "/K56": lambda r: self.products,
            "/symboldata": self._symboldata, "/exchange": lambda r: self.exchanges,
            "/K54MF": lambda r: self.futures.get(self._one(r, "kind_id"), []),
            "/K54M": lambda r: self.options.get(self._one(r, "kind_id"), []), "/tickerlisting": self._tickerlisting,
        }.items():
            self.override(route, handler)

    def override(self, route, handler):
        """Answers POST <prefix><route> with handler(request) or a fixed Reply."""
        self.sim.route("POST", PREFIX + route, handler)

    def point(self, session, host, port):
        self.answer[f"{session}_default_serverip"] = host
        self.answer[f"{session}_default_serverport"] = port

    def requests_to(self, route):
        return self.sim.requests_to(PREFIX + route)

    @staticmethod
    def _one(request, key):
        return request.query.get(key, [""])[0]

    def _login(self, request):
        body = request.json()
        try:
            password = base64.b64decode(body["Password"], validate=True).decode("utf-8")
        except ValueError:
            password = None
        if body.get("Userid") != self.userid or password != self.password:
            return Reply(status=401, body="帳號或密碼錯誤")
        return self.answer

    def _verify(self, request):
        body = request.json()
        text = urllib.parse.unquote(body["ori_data"])
        try:
            der = base64.b64decode(urllib.parse.unquote(body["sign_data"]), validate=True)
        except ValueError:
            return Reply(status=400, body="簽章驗證失敗")
        checked = signed_content(der)
        if checked is None or checked[0] != text.encode("utf-8") or not text.startswith(str(self.answer["signid"])):
            return Reply(status=400, body="簽章驗證失敗")
        if self.signer_cert is not None and certificate_der(checked[1]) != self.signer_cert:
            return Reply(status=400, body="簽章驗證失敗")
        self.verified.append(text)
        return {"result": "OK"}

    def _account_known(self, request):
        pairs = {(a["company"], a["actno"]) for a in self.answer["accounts"]}
        return (self._one(request, "brokerid"), self._one(request, "actno")) in pairs

    def _symboldata(self, request):
        return self.foreign_products if self._account_known(request) else Reply(status=400, body="查無帳號")

    def _tickerlisting(self, request):
        if not self._account_known(request):
            return Reply(status=400, body="查無帳號")
        wanted = {key: self._one(request, key) for key in ("exchange", "symbol", "type")}
        return [row for row in self.tickers if all(row[key] == value for key, value in wanted.items())]
