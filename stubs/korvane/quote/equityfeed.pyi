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
from korvane.core.logger import BackgroundLogger as BackgroundLogger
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
from korvane.quote.sdata import (
    BaseData as BaseData,
    BaseDataResponse as BaseDataResponse,
    IndexData as IndexData,
    IndexDataResponse as IndexDataResponse,
    OTCBaseData as OTCBaseData,
    OTCBaseDataResponse as OTCBaseDataResponse,
    TickData as TickData,
    TickDataOpenClose as TickDataOpenClose,
    TickDataOpenCloseResponse as TickDataOpenCloseResponse,
    TickDataResponse as TickDataResponse
)


class EquityFeed:
    on_error: Optional[Callable[[Any], None]]
    on_connected: Optional[Callable[[], None]]
    on_disonnected: Optional[Callable[[], None]]
    on_base_data: Optional[Callable[[BaseData], None]] = ...
    on_tick_data: Optional[Callable[[TickData], None]] = ...
    on_tick_data_open_close: Optional[Callable[[TickDataOpenClose], None]] = ...
    on_index_data: Optional[Callable[[IndexData], None]] = ...
    on_otc_base_data: Optional[Callable[[OTCBaseData], None]] = ...
    on_otc_tick_data: Optional[Callable[[TickData], None]] = ...
    on_otc_tick_data_open_close: Optional[Callable[[TickDataOpenClose], None]] = ...
    on_otc_index_data: Optional[Callable[[IndexData], None]] = ...
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def get_current_server(self) -> Tuple[Any, Any]: ...

    def get_server_list(self) -> Dict[str, Server] | Tuple[bool, str]: ...

    def set_sever_by_name(self, servername: object | None) -> Optional[bool]: ...

    def get_subscribe(self) -> Optional[List[str]]: ...

    def query_base_data(self, item: str) -> BaseDataResponse: ...

    def query_tick_data(self, item: str) -> TickDataResponse: ...

    def query_tick_open_close(self, item: str) -> TickDataOpenCloseResponse: ...

    def query_otc_base_data(self, item: str) -> OTCBaseDataResponse: ...

    def query_otc_tick_data(self, item: str) -> TickDataResponse: ...

    def query_otc_tick_open_close(self, item: str) -> TickDataOpenCloseResponse: ...

    def query_index_data(self, item: str) -> IndexDataResponse: ...

    def query_otc_index_data(self, item: str) -> IndexDataResponse: ...

    def sub_stock(self, item: str) -> Tuple[bool, str]: ...

    def unsub_stock(self, item: str) -> Tuple[bool, str]: ...

    def sub_otc(self, item: str) -> Tuple[bool, str]: ...

    def unsub_otc(self, item: str) -> Tuple[bool, str]: ...

    def sub_index(self, item: str) -> Tuple[bool, str]: ...

    def unsub_index(self, item: str) -> Tuple[bool, str]: ...

    def sub_otc_index(self, item: str) -> Tuple[bool, str]: ...

    def unsub_otc_index(self, item: str) -> Tuple[bool, str]: ...

    def _tcpclient_on_message(self, message: object | None) -> None: ...

    def _callback(self, callback: object | None, *args: object) -> None: ...

    def close(self) -> None: ...

class Format:
    Data01: str = '1'

    Data03: str = '3'

    Data06: str = '6'

    Data10: str = '10'

    Data12: str = '12'

    OTC_Data01: str = '22'

    OTC_Data03: str = '24'

    OTC_Data06: str = '27'

    OTC_Data11: str = '32'

    OTC_Data12: str = '33'
