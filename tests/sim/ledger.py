"""The broker's account service on the web simulator (tests/sim/http.py): the domestic
and foreign account queries and the combination and net-off applications, answered
from per-code tables of rows.

    service = AccountService(http_sim)
    service.rows["107"] = [domestic_margin_row()]        # answer rows of a function code
    service.answers["103"] = Reply(status=500, body="x")  # or any fixed answer (sim.http)
    service.bodies("107")                                 # BODYs received for that code

A code without rows or an answer of its own answers an empty row list.
"""
import threading

DOMESTIC_CODES = ("107", "103", "102", "119", "120")
FOREIGN_CODES = ("009", "002", "021")


class AccountService:
    def __init__(self, http_sim):
        self.sim = http_sim
        self.rows = {}
        self.answers = {}
        self._received = []
        self._lock = threading.Lock()
        for code in DOMESTIC_CODES + FOREIGN_CODES:
            http_sim.function(code, self._handler(code))

    def _handler(self, code):
        def answer(request, body):
            with self._lock:
                self._received.append((code, body))
            if code in self.answers:
                return self.answers[code]
            return self.rows.get(code, [])
        return answer

    def bodies(self, code=None):
        """The request bodies received, in arrival order (of one code, or all as (code, body))."""
        with self._lock:
            if code is None:
                return list(self._received)
            return [body for received, body in self._received if received == code]


def row_of(values):
    """An answer row: the values under "TAG0", "TAG1", ... in order."""
    return {f"TAG{i}": value for i, value in enumerate(values)}


def domestic_margin_row(total=1, current=1, actno="1234567"):
    values = [str(total), str(current), "A00009z103", "F002000", actno, "20250619", "NTT"]
    values += [f"{100 + i}.5" for i in range(7, 48)]
    values[31] = "1118.1"
    values[36], values[37], values[38] = "20250619", "094552", "0"
    values[42] = "RT"
    return row_of(values)


def domestic_position_row(total=1, current=1, product="NY1", month="202507", call_put="", strike="0"):
    values = [str(total), str(current), "A00009z103", "F002000", "1234567", "NTT", product, month, call_put, strike]
    values += [str(i) for i in range(10, 19)]                   # quantities
    values += [f"{i}.25" for i in range(19, 27)]                # balances, costs, margins
    values += ["40000", "21500.5", "-300", "小型美元指數", "1.5", "2.5", "-120.75", "RT"]
    return row_of(values)


def domestic_unliquidation_row(total=1, current=1):
    return row_of([str(total), str(current), "A00009z103", "F002000", "1234567", "NY1G5", "B", "2",
                   "21000.5", "21010", "40", "8", "50", "-18", "F", "202507", "0", "", "B", "21000.5",
                   "", "", "0", "", "", "0", "小型美元指數", "NY1", "", "", "RT"])


def application_row(code="00", message=""):
    return row_of(["F002000", "1234567", code, message])


def foreign_margin_row(total=1, current=1):
    values = [str(total), str(current), "W1", "0001", "USD"] + [f"{i}.5" for i in range(5, 40)]
    values[24] = "20250619094552"
    values[36:40] = ["F", "1234567", "01", "T1"]
    return row_of(values)


def foreign_unliquidation_row(total=1, current=1):
    return row_of([str(total), str(current), "F", "1234567", "CME", "B", "0", "AD", "202506", "", "",
                   "2", "0.6512", "0.6520", "80", "1500", "1200", "USD", "0.6504", "B01", "2500", "5",
                   "0", "75", "2400", "01", "T1", "澳幣", "1", "1"])


def foreign_position_row(total=1, current=1):
    return row_of([str(total), str(current), "W1", "0001", "F", "1234567", "CBT", "0", "CO", "202507", "",
                   "", "1", "0", "1", "0", "1", "0", "0", "0", "00000000", "USD", "425.25", "430.5",
                   "262.5", "0", "0", "01", "T1", "玉米", "4"])

