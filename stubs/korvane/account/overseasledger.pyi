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

from korvane.account.overseasrecs import (
    FMargin as FMargin,
    FMarginResponse as FMarginResponse,
    FPosition as FPosition,
    FPositionResponse as FPositionResponse,
    FUnliquidation as FUnliquidation,
    FUnliquidationResponse as FUnliquidationResponse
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

class OverseasLedger:
    on_error: Optional[Callable[[Any], None]]
    on_connected: Optional[Callable[[], None]]
    on_disconnected: Optional[Callable[[], None]]
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def get_current_server(self) -> Optional[str] | Tuple[bool, str]: ...

    def get_server_list(self) -> Dict[str, Server] | Tuple[bool, str]: ...

    def set_sever_by_name(self, servername: object | None) -> HttpResponse | bool | None: ...

    def get_margin(self, actno: str) -> FMarginResponse: ...

    def get_position(self, actno: str, groupid: str = '', trader: str = '') -> FPositionResponse: ...

    def get_unliquidation(self, actno: str) -> FUnliquidationResponse: ...

    def close(self) -> None: ...
