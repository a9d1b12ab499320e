from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)

from korvane.account.homerecs import (
    DMargin as DMargin,
    DMarginResponse as DMarginResponse,
    DPosition as DPosition,
    DPositionResponse as DPositionResponse,
    DUnliquidation as DUnliquidation,
    DUnliquidationResponse as DUnliquidationResponse,
    Response as Response
)
from korvane.core.common import Common as Common
from korvane.core.error import Error as Error
from korvane.core.limiter import Limiter as Limiter
from korvane.core.logger import BackgroundLogger as BackgroundLogger
from korvane.core.webcaller import (
    HttpAnswer as HttpAnswer,
    HttpResponse as HttpResponse,
    WebCaller as WebCaller
)


SystemCodeMapping: list = ...

def map_return_code_to_contents(return_code: object | None) -> object: ...

class HomeLedger:
    on_error: Optional[Callable[[Any], None]]
    on_connected: Optional[Callable[[], None]]
    on_disconnected: Optional[Callable[[], None]]
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def get_current_server(self) -> object: ...

    def get_server_list(self) -> object: ...

    def set_sever_by_name(self, servername: object | None) -> object: ...

    def get_margin(self, actno, currency) -> DMarginResponse: ...

    def get_position(self, actno, groupid = '', trader = '') -> DPositionResponse: ...

    def get_unliquidation(self, actno, currency = '', action = '3', sort = '') -> DUnliquidationResponse: ...

    def get_combine(self, type, actno, comno1, comym1, strikeprice1, callput1, bs1, qty1, comno2, comym2, strikeprice2, callput2, bs2, qty2) -> Response: ...

    def get_net(self, actno) -> Response: ...

    def close(self) -> None: ...
