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
from korvane.core.webcaller import (
    HttpAnswer as HttpAnswer,
    HttpResponse as HttpResponse,
    WebCaller as WebCaller
)
from korvane.quote.overseasrecs import (
    BarData as BarData,
    BarDataResponse as BarDataResponse,
    FContract as FContract,
    FTickDataBid as FTickDataBid,
    FTickDataBidResponse as FTickDataBidResponse,
    FTickDataHighLow as FTickDataHighLow,
    FTickDataHighLowResponse as FTickDataHighLowResponse,
    FTickDataImplied as FTickDataImplied,
    FTickDataImpliedResponse as FTickDataImpliedResponse,
    FTickDataOffer as FTickDataOffer,
    FTickDataOfferResponse as FTickDataOfferResponse,
    FTickDataOpenclose as FTickDataOpenclose,
    FTickDataOpencloseResponse as FTickDataOpencloseResponse,
    FTickDataSettle as FTickDataSettle,
    FTickDataSettleResponse as FTickDataSettleResponse,
    FTickDataTrade as FTickDataTrade,
    FTickDataTradeResponse as FTickDataTradeResponse
)


SystemCodeMapping: list = ...

def map_return_code_to_contents(return_code: object | None) -> object: ...

class OverseasFeed:
    on_error: Optional[Callable[[Any], None]]
    on_connected: Optional[Callable[[], None]]
    on_disonnected: Optional[Callable[[], None]]
    on_tick_data_trade: Optional[Callable[[FTickDataTrade], None]]
    on_tick_data_bid: Optional[Callable[[FTickDataBid], None]]
    on_tick_data_offer: Optional[Callable[[FTickDataOffer], None]]
    on_tick_data_implied: Optional[Callable[[FTickDataImplied], None]]
    on_tick_data_high_low: Optional[Callable[[FTickDataHighLow], None]]
    on_tick_data_open_close: Optional[Callable[[FTickDataOpenclose], None]]
    on_tick_data_settle: Optional[Callable[[FTickDataSettle], None]]
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def get_current_server(self) -> Tuple[Any, Any]: ...

    def get_server_list(self) -> Dict[str, Server] | Tuple[bool, str]: ...

    def set_sever_by_name(self, servername: object | None) -> Optional[bool]: ...

    def get_subscribe(self) -> Optional[List[FContract]]: ...

    def query_tick_data_trade(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> FTickDataTradeResponse: ...

    def query_tick_data_bid(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> FTickDataBidResponse: ...

    def query_tick_data_offer(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> FTickDataOfferResponse: ...

    def query_tick_data_implied(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> FTickDataImpliedResponse: ...

    def query_tick_data_open_close(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> FTickDataOpencloseResponse: ...

    def query_tick_data_high_low(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> FTickDataHighLowResponse: ...

    def query_tick_data_settle(self, exchange: str, symbol: str, ym: str, strike: str, cp: str) -> FTickDataSettleResponse: ...

    def subscribe(self, exchange: str, symbol: str, ym: str, cp: str, strike: str) -> Tuple[bool, str]: ...

    def unsubscribe(self, exchange: str, symbol: str, ym: str, cp: str, strike: str) -> Tuple[bool, str]: ...

    def get_history_bardata(self, interval: str, startdate: datetime, enddate: datetime, productkind: str, exchange: str, symbol: str, ym: str, cp: str, strike: str, count: int) -> BarDataResponse: ...

    def _tcpclient_on_message(self, message: object | None) -> None: ...

    def _callback(self, callback: object | None, *args: object) -> None: ...

    def close(self) -> None: ...

class Format:
    I020_HEAD: set = ...

    I021_HEAD: set = ...

    I022_HEAD: set = ...

    I060_HEAD: set = ...

    I080_HEAD: set = ...

    I082_HEAD: set = ...

    TICKDATATRADE: str = 'P1'

    TICKDATABID: str = 'P2'

    TICKDATAOFFER: str = 'P3'

    TICKDATAIMPLIED: str = 'P4'

    TICKDATAHIGHLOW: str = 'P5'

    TICKDATAOPENCLOSE: str = 'P6'

    TICKDATASETTLE: str = 'P7'
