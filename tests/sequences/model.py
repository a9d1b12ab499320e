"""What a user of one facade should observe: logged in or not, which servers are down, what each
feed keeps subscribed (and so registers again on a new connection), the frames each server should
have received, and the orders placed with the state their replies and fills leave them in."""
from dataclasses import dataclass, field

from korvane.core.common import Common

# The domestic feed's lists per subscribe operation, in the order it keeps them, with the request
# kind each list is registered under.
HOME_LISTS = {
    "trade_bid_offer": ["i020", "i080", "i022", "i082"],
    "high_low": ["i021"],
    "open": ["i023"],
    "settle": ["i072"],
    "index_data": ["i060"],
}
LIST_KIND = {"i020": "20", "i080": "80", "i022": "22", "i082": "82", "i021": "21", "i023": "23", "i072": "72",
             "i060": "60"}
# The stock feed's operations: the kind they register an item as, and how many codes each sends.
EQUITY_KINDS = {"stock": 3, "otc": 3, "index": 1, "otc_index": 1}

STATUS = {"ordered": "0000", "reduced": "0001", "cancelled": "0002", "part": "0003", "filled": "0004",
          "repriced": "0006"}
# What sending a cancel, reduction or price change sets: status code and text.
SENDING = {"4": ("0002", "取消中"), "5": ("STAR", "減量中"), "m": ("0006", "改價中")}
STATUS_TEXT = {"0000": "委託成功", "0001": "減量成功", "0002": "刪單成功", "0003": "部份成交", "0004": "完全成交",
               "0006": "改價成功"}


@dataclass
class Order:
    seq: str
    orderno: str
    orderqty: int
    matchqty: int = 0
    delqty: int = 0
    statuscode: str = STATUS["ordered"]
    price: float = 17250.0
    sending: str | None = None  # the status text a change's sending set, while it stands
    marks_reset: bool = False   # a cancel or price change was sent: the marks hold no "2" from then on
    filled_early: bool = False  # a fill came while they held none: later replies take the second table

    def set_status(self, code, sending=None):
        self.statuscode, self.sending = code, sending

    @property
    def open(self):
        return self.orderqty - self.matchqty - self.delqty

    def payload(self):
        return ("reply", self.seq, self.orderno, self.statuscode, self.sending or STATUS_TEXT[self.statuscode], self.price,
                self.orderqty, self.matchqty, self.open, self.delqty)


@dataclass
class Model:
    logged_in: bool = False
    wired: bool = False                                  # a login has passed the sessions' reports on
    down: set = field(default_factory=set)               # servers refusing connections
    home: dict = field(default_factory=lambda: {name: [] for name in LIST_KIND})
    index_kinds: dict = field(default_factory=dict)
    foreign: list = field(default_factory=list)          # contract keys (exchange, symbol, ym, cp, strike)
    equity: dict = field(default_factory=dict)           # item -> kinds it was registered as, in order
    registrations: dict = field(default_factory=lambda: {"homefeed": 0, "overseasfeed": 0, "equityfeed": 0})
    unregistrations: dict = field(default_factory=lambda: {"homefeed": 0, "overseasfeed": 0, "equityfeed": 0})
    orders: list = field(default_factory=list)
    accepted: int = 0                                    # orders the order service numbered
    fills: list = field(default_factory=list)            # (order, execid, qty) delivered
    serial: int = 0                                      # replies of untracked orders pushed
    execs: int = 0                                       # fills pushed
    desk_registrations: int = 0                          # account registrations the order service got
    outages: list = field(default_factory=list)          # servers taken down since the last login, in order
    lost: set = field(default_factory=set)               # sessions that have lost a connection
    dead: set = field(default_factory=set)               # account services pointed at a dead address
    mark: int = 0                                        # the events seen before the running step
    heard_from: int = 0                                  # the events seen before the last login
    connections: dict = field(default_factory=lambda: dict.fromkeys(
        ("homefeed", "overseasfeed", "equityfeed", "homedesk"), 0))   # each server's accepted connections
    callbacks: dict = field(default_factory=lambda: dict.fromkeys(
        ("homefeed", "overseasfeed", "equityfeed"), "record"))        # each feed's push callback: record, none, raising
    holds_logger: bool = False                           # a refused login left the facade a log file open
    sharing: object = None                               # the model of a facade logging to the same folder

    def connected(self, session):
        return self.logged_in and session not in self.down

    def logs_settled(self):
        """No other facade may be writing to this one's log folder."""
        return self.sharing is None or not self.sharing.logged_in

    def forget_subscriptions(self):
        """close(): every feed's kept entries are dropped."""
        self.home = {name: [] for name in LIST_KIND}
        self.index_kinds.clear()
        self.foreign.clear()
        self.equity.clear()

    def home_again(self):
        """The domestic requests a new connection registers again: (kind, productkind, id)."""
        again = []
        for name, entries in self.home.items():
            for entry in entries:
                kind = self.index_kinds[entry] if name == "i060" else Common.get_productkind(entry)
                again.append((LIST_KIND[name], kind, entry))
        return sorted(again)

    def equity_again(self):
        return sum(EQUITY_KINDS[kind] for kinds in self.equity.values() for kind in kinds)
