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
from korvane.quote.homerecs import (
    BarData as BarData,
    BarDataResponse as BarDataResponse,
    DIndexData as DIndexData,
    DIndexDataResponse as DIndexDataResponse,
    DTickDataBeforeBidOffer as DTickDataBeforeBidOffer,
    DTickDataBeforeBidOfferResponse as DTickDataBeforeBidOfferResponse,
    DTickDataBeforeTrade as DTickDataBeforeTrade,
    DTickDataBeforeTradeResponse as DTickDataBeforeTradeResponse,
    DTickDataBidOffer as DTickDataBidOffer,
    DTickDataBidOfferResponse as DTickDataBidOfferResponse,
    DTickDataHighLow as DTickDataHighLow,
    DTickDataHighLowResponse as DTickDataHighLowResponse,
    DTickDataOpen as DTickDataOpen,
    DTickDataOpenResponse as DTickDataOpenResponse,
    DTickDataSettle as DTickDataSettle,
    DTickDataSettleResponse as DTickDataSettleResponse,
    DTickDataTrade as DTickDataTrade,
    DTickDataTradeResponse as DTickDataTradeResponse
)


SystemCodeMapping: list = ...

def map_return_code_to_contents(return_code: object | None) -> object: ...

class HomeFeed:
    on_error: Optional[Callable[[Any], None]] = ...
    on_connected: Optional[Callable[[], None]] = ...
    on_disonnected: Optional[Callable[[], None]] = ...
    on_tick_data_trade: Optional[Callable[[DTickDataTrade], None]] = ...
    on_tick_data_high_low: Optional[Callable[[DTickDataHighLow], None]] = ...
    on_index_data: Optional[Callable[[DIndexData], None]] = ...
    on_tick_data_bid_offer: Optional[Callable[[DTickDataBidOffer], None]] = ...
    on_tick_data_before_trade: Optional[Callable[[DTickDataBeforeTrade], None]] = ...
    on_tick_data_before_bid_offer: Optional[Callable[[DTickDataBeforeBidOffer], None]] = ...
    on_tick_data_open: Optional[Callable[[DTickDataOpen], None]] = ...
    on_tick_data_settle: Optional[Callable[[DTickDataSettle], None]] = ...
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def get_current_server(self) -> Tuple[Any, Any]: ...

    def get_server_list(self) -> Dict[str, Server] | Tuple[bool, str]: ...

    def set_sever_by_name(self, servername: str) -> Tuple[bool, str]: ...

    def get_subscribe_trade_bid_offer(self) -> List[str]: ...

    def get_subscribe_highlow(self) -> List[str]: ...

    def get_subscribe_index_data(self) -> List[str]: ...

    def get_subscribe_open(self) -> List[str]: ...

    def query_tick_data_trade(self, productid: str) -> DTickDataTradeResponse: ...

    def query_tick_data_high_low(self, productid: str) -> DTickDataHighLowResponse: ...

    def query_tick_data_before_trade(self, productid: str) -> DTickDataBeforeTradeResponse: ...

    def query_tick_data_open(self, productid: str) -> DTickDataOpenResponse: ...

    def query_index_data(self, productid: str) -> DIndexDataResponse: ...

    def query_tick_data_bid_offer(self, productid: str) -> DTickDataBidOfferResponse: ...

    def query_tick_data_before_bid_offer(self, productid: str) -> DTickDataBeforeBidOfferResponse: ...

    def query_tick_data_settle(self, productid: str) -> DTickDataSettleResponse: ...

    def subscribe_trade_bid_offer(self, productid: str) -> Tuple[bool, str]: ...

    def unsubscribe_trade_bid_offer(self, productid: str) -> Tuple[bool, str]: ...

    def subscribe_high_low(self, productid: str) -> Tuple[bool, str]: ...

    def unsubscribe_high_low(self, productid: str) -> Tuple[bool, str]: ...

    def subscribe_open(self, productid: str) -> Tuple[bool, str]: ...

    def unsubscribe_open(self, productid: str) -> Tuple[bool, str]: ...

    def subscribe_index_data(self, kind: str, index: str) -> Tuple[bool, str]: ...

    def unsubscribe_index_data(self, kind: str, index: str) -> Tuple[bool, str]: ...

    def subscribe_settle(self, productid: str) -> Tuple[bool, str]: ...

    def unsubscribe_settle(self, productid: str) -> Tuple[bool, str]: ...

    def get_history_bardata(self, interval: str, startdate: datetime, enddate: datetime, productkind: str, productid: str, count: int) -> BarDataResponse: ...

    def _tcpclient_on_message(self, message: object | None) -> None: ...

    def _callback(self, callback: object | None, *args: object) -> None: ...

    def close(self) -> None: ...

class Format:
    I020_HEAD: set = ...

    I021_HEAD: set = ...

    I022_HEAD: set = ...

    I023_HEAD: set = ...

    I060_HEAD: set = ...

    I080_HEAD: set = ...

    I082_HEAD: set = ...

    I072_HEAD: set = ...

    I020: str = '20'

    I021: str = '21'

    I022: str = '22'

    I023: str = '23'

    I060: str = '60'

    I080: str = '80'

    I082: str = '82'

    X010: str = 'X010'

    X020: str = 'X020'

    X021: str = 'X021'

    X060: str = 'X060'

    X080: str = 'X080'

    I072: str = '72'
