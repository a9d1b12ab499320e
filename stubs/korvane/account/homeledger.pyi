from datetime import datetime
from typing import (
    Any,
    Callable,
    ClassVar,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple,
    final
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
from korvane.core.tcpspec import Server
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

    def get_current_server(self) -> Optional[str] | Tuple[bool, str]: ...

    def get_server_list(self) -> Dict[str, Server] | Tuple[bool, str]: ...

    def set_sever_by_name(self, servername: object | None) -> HttpResponse | bool | None: ...

    def get_margin(self, actno: str, currency: str) -> DMarginResponse: ...

    def get_position(self, actno: str, groupid: str = '', trader: str = '') -> DPositionResponse: ...

    def get_unliquidation(self, actno: str, currency: str = '', action: str = '3', sort: str = '') -> DUnliquidationResponse: ...

    def get_combine(self, type: str, actno: str, comno1: str, comym1: str, strikeprice1: str | float, callput1: str, bs1: str, qty1: str | int, comno2: str, comym2: str, strikeprice2: str | float, callput2: str, bs2: str, qty2: str | int) -> Response: ...

    def get_net(self, actno: str) -> Response: ...

    def close(self) -> None: ...
