from datetime import datetime
import types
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

import korvane.account.homeledger
from korvane.account.homeledger import HomeLedger as HomeLedger
from korvane.account.homerecs import (
    DMargin as DMargin,
    DMarginResponse as DMarginResponse,
    DPosition as DPosition,
    DPositionResponse as DPositionResponse,
    DUnliquidation as DUnliquidation,
    DUnliquidationResponse as DUnliquidationResponse,
    Response as Response
)
import korvane.account.overseasledger
from korvane.account.overseasledger import (
    OverseasLedger as OverseasLedger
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
from korvane.product.exchange import (
    EXCHANGE as EXCHANGE,
    EXCHANGES as EXCHANGES
)
from korvane.product.foreignproduct import (
    ForeignProduct as ForeignProduct,
    ForeignProducts as ForeignProducts
)
from korvane.product.homeinstrument import (
    HomeInstrument as HomeInstrument,
    HomeInstruments as HomeInstruments
)
from korvane.product.homeseries import HomeSeries as HomeSeries
from korvane.product.overseasseries import (
    OverseasSeries as OverseasSeries
)
import korvane.quote.equityfeed
from korvane.quote.equityfeed import EquityFeed as EquityFeed
import korvane.quote.homefeed
from korvane.quote.homefeed import HomeFeed as HomeFeed
from korvane.quote.homerecs import DTickDataTrade as DTickDataTrade
import korvane.quote.overseasfeed
from korvane.quote.overseasfeed import OverseasFeed as OverseasFeed
from korvane.quote.overseasrecs import (
    FTickDataTrade as FTickDataTrade
)
import korvane.trade.ftrade
from korvane.trade.ftrade import FTrade as FTrade
import korvane.trade.homedesk
from korvane.trade.homedesk import HomeDesk as HomeDesk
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

@final
class LoginResponse:
    def __repr__(self, /): ...

    def __lt__(self, value, /): ...

    def __le__(self, value, /): ...

    def __eq__(self, value, /): ...

    def __ne__(self, value, /): ...

    def __gt__(self, value, /): ...

    def __ge__(self, value, /): ...

    def __init__(self, ok: bool, error: str | Exception) -> None: ...
    __reduce__: types.MethodDescriptorType = ...

    __getstate__: types.MethodDescriptorType = ...

    __setstate__: types.MethodDescriptorType = ...

    ok: bool = ...
    error: str | Exception = ...
    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('ok', 'error')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __replace__(self, *, ok: bool = ..., error: str | Exception = ...) -> LoginResponse: ...
@final
class HomeSeriesResponse:
    def __repr__(self, /): ...

    def __lt__(self, value, /): ...

    def __le__(self, value, /): ...

    def __eq__(self, value, /): ...

    def __ne__(self, value, /): ...

    def __gt__(self, value, /): ...

    def __ge__(self, value, /): ...

    def __init__(self, ok: bool, error: str | Exception, data: Any) -> None: ...
    __reduce__: types.MethodDescriptorType = ...

    __getstate__: types.MethodDescriptorType = ...

    __setstate__: types.MethodDescriptorType = ...

    ok: bool = ...
    error: str | Exception = ...
    data: Any = ...
    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('ok', 'error', 'data')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __replace__(self, *, ok: bool = ..., error: str | Exception = ..., data: Any = ...) -> HomeSeriesResponse: ...
@final
class OverseasSeriesResponse:
    def __repr__(self, /): ...

    def __lt__(self, value, /): ...

    def __le__(self, value, /): ...

    def __eq__(self, value, /): ...

    def __ne__(self, value, /): ...

    def __gt__(self, value, /): ...

    def __ge__(self, value, /): ...

    def __init__(self, ok: bool, error: str | Exception, data: Any) -> None: ...
    __reduce__: types.MethodDescriptorType = ...

    __getstate__: types.MethodDescriptorType = ...

    __setstate__: types.MethodDescriptorType = ...

    ok: bool = ...
    error: str | Exception = ...
    data: Any = ...
    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('ok', 'error', 'data')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __replace__(self, *, ok: bool = ..., error: str | Exception = ..., data: Any = ...) -> OverseasSeriesResponse: ...
class Korvane:
    login_status_flag: bool
    test_mode: bool
    homedesk: korvane.trade.homedesk.HomeDesk
    on_error: Optional[Callable[[Any], None]]
    ftrade: korvane.trade.ftrade.FTrade = ...

    homefeed: korvane.quote.homefeed.HomeFeed = ...

    overseasfeed: korvane.quote.overseasfeed.OverseasFeed = ...

    equityfeed: korvane.quote.equityfeed.EquityFeed = ...

    homeledger: korvane.account.homeledger.HomeLedger = ...

    overseasledger: korvane.account.overseasledger.OverseasLedger = ...

    def __init__(self) -> None: ...

    def login(self, url: str, userid: str, password: str, ca_path: str, ca_password: str) -> LoginResponse: ...

    def logout(self) -> None: ...

    def homedesk_on_error(self, error: Any, *args: Any) -> None: ...

    def ftrade_on_error(self, error: Any, *args: Any) -> None: ...

    def homefeed_on_error(self, error: Any, *args: Any) -> None: ...

    def overseasfeed_on_error(self, error: Any, *args: Any) -> None: ...

    def equityfeed_on_error(self, error: Any, *args: Any) -> None: ...

    def homeledger_on_error(self, error: Any, *args: Any) -> None: ...

    def overseasledger_on_error(self, error: Any, *args: Any) -> None: ...

    def get_domestic_products(self) -> dict[str, HomeInstrument] | None: ...

    def get_foreign_products(self) -> dict[str, ForeignProduct] | None: ...

    def get_exchanges(self) -> dict[str, EXCHANGE] | None: ...

    def get_domestic_contracts(self, symbol: str, type: str) -> HomeSeriesResponse: ...

    def get_foreign_contracts(self, exchange: str, symbol: str, type: str) -> OverseasSeriesResponse: ...

    def get_accounts(self) -> list[str] | None: ...

def parse_version(version_str: object | None) -> object: ...

class LoginData:
    userid: str
    password: str
class account:
    def __init__(self, data: dict) -> None: ...

class UserSettings:
    def __init__(self, data: dict) -> None: ...
