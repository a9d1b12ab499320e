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
from korvane.core.tcpspec import (
    EquityFeedSpec as EquityFeedSpec,
    QuoteSpec as QuoteSpec,
    Raw as Raw,
    Server as Server,
    ServiceSpec as ServiceSpec
)


class FrameSocket:
    def sendall(self, data: object) -> None: ...

class TCPClient:
    def __init__(self, host: object | None, port: object | None, alive: object | None, heads: object | None, on_connected: object | None = None, on_disonnected: object | None = None, on_alive: object | None = None, on_message: object | None = None, on_error: object | None = None, *, alive_interval: float = 10.0, write_timeout: float = 10.0) -> None: ...

    @property
    def host(self) -> Any: ...

    @host.setter
    def host(self, value: object | None) -> None: ...

    @property
    def port(self) -> Any: ...

    @port.setter
    def port(self, value: object | None) -> None: ...

    @property
    def connected(self) -> bool: ...

    @property
    def socket(self) -> FrameSocket: ...

    def connect(self) -> None: ...

    def sendall(self, data: object) -> None: ...

    def close(self) -> None: ...
