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

from korvane.core.common import Common as Common
from korvane.core.error import Error as Error
from korvane.core.limiter import Limiter as Limiter
from korvane.core.logger import BackgroundLogger as BackgroundLogger
from korvane.core.sign import Sign as Sign, SignResult as SignResult
from korvane.core.tcpclient import (
    FrameSocket as FrameSocket,
    TCPClient as TCPClient
)
from korvane.core.tcpspec import (
    EquityFeedSpec as EquityFeedSpec,
    QuoteSpec as QuoteSpec,
    Raw as Raw,
    Server as Server,
    ServiceSpec as ServiceSpec
)
from korvane.core.webcaller import (
    HttpAnswer as HttpAnswer,
    HttpResponse as HttpResponse,
    WebCaller as WebCaller
)
from korvane.trade.homerecs import (
    DMatchReply as DMatchReply,
    DOrderObject as DOrderObject,
    DOrderReply as DOrderReply,
    DOrderResponse as DOrderResponse,
    DQueryMatchResponse as DQueryMatchResponse,
    DQueryReplyResponse as DQueryReplyResponse,
    DReplaceObject as DReplaceObject
)
from korvane.trade.ordercodec import OrderCodec as OrderCodec


SystemCodeMapping: list = ...

def map_return_code_to_contents(return_code: object | None) -> object: ...

class HomeDesk:
    on_error: Optional[Callable[[Any], None]]
    on_connected: Optional[Callable[[], None]]
    on_disonnected: Optional[Callable[[], None]]
    on_reply: Optional[Callable[[DOrderReply], None]]
    on_match: Optional[Callable[[DMatchReply], None]]
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def get_current_server(self) -> Tuple[Any, Any]: ...

    def get_server_list(self) -> Dict[str, Server] | Tuple[bool, str]: ...

    def set_sever_by_name(self, servername: object | None) -> Optional[bool]: ...

    def _callback(self, callback: object | None, *args: object) -> None: ...

    def order(self, obj: DOrderObject) -> DOrderResponse: ...

    def replace_order(self, obj: DReplaceObject) -> DOrderResponse: ...

    def query_reply(self, actno: str, num_of_query: int, network_id_start: str, network_id_end: str, begin_order_time: str, end_order_time: str) -> DQueryReplyResponse: ...

    def query_match(self, actno: str, num_of_query: int, network_id_start: str, network_id_end: str, begin_match_time: str, end_match_time: str) -> DQueryMatchResponse: ...

    def close(self) -> None: ...
