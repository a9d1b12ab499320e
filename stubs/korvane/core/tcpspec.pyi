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


class Raw:
    HEADER_LENGTH: int = 30

    END: bytes = ...

    HEAD_CONNECTED: bytes = ...

    HEAD_VIPMSG: bytes = ...

    HEAD_LOGIN: bytes = ...

    HEAD_ALIVE: bytes = ...

    FRAME_TAIL: bytes = ...

    MAX_BODY_LENGTH: int = 16777216

class QuoteSpec:
    HEADER_FORMAT: str = '>2s16s1s3s4sI'

    class Header(NamedTuple):
        head: Any
        seq: Any
        encode: Any
        function: Any
        returnCode: Any
        length: Any
    HEAD_REAL: bytes = ...

    HEAD_QUERY: bytes = ...

    REG_ITEM: bytes = ...

    UNREG_ITEM: bytes = ...

    FHEAD_REAL: bytes = ...

    FHEAD_QUERY: bytes = ...

    FREG_ITEM: bytes = ...

    FUNREG_ITEM: bytes = ...

    SPLIT_CODE: str = '\x01'

    @staticmethod
    def alive(text: object) -> bytes: ...

    @staticmethod
    def connecting(userid: object) -> bytes: ...

    @staticmethod
    def data(userid: object, head: object, kind: object, productkind: object, productid: object) -> bytes: ...

    @staticmethod
    def xdata(userid: object, head: object, kind: object, productkind: object, productid: object) -> bytes: ...

    @staticmethod
    def overseasrecs(userid: object, head: object, format: object, exchange: object, symbol: object, ym: object, cp: object, strike: object) -> bytes: ...

class EquityFeedSpec:
    HEADER_FORMAT: str = '>2s16s1s3s4sI'

    class Header(NamedTuple):
        head: Any
        seq: Any
        encode: Any
        function: Any
        returnCode: Any
        length: Any
    HEAD_REAL: bytes = ...

    HEAD_REPLY: bytes = ...

    HEAD_QUERY: bytes = ...

    REG_ITEM: bytes = ...

    UNREG_ITEM: bytes = ...

    SPLIT_CODE: str = '\x01'

    class TransCode:
        Data01: str = '1'

        Data06: str = '6'

        Data10: str = '10'

        Data12: str = '12'

        OTC_Data01: str = '22'

        OTC_Data06: str = '27'

        OTC_Data11: str = '32'

        OTC_Data12: str = '33'

    @staticmethod
    def alive(text: object) -> bytes: ...

    @staticmethod
    def connecting(userid: object) -> bytes: ...

    @staticmethod
    def data(userid: object, head: object, code: object, item: object) -> bytes: ...

class ServiceSpec:
    HEADER_FORMAT: str = '>2s16s1s3s4sI'

    class Header(NamedTuple):
        head: Any
        seq: Any
        encode: Any
        function: Any
        returnCode: Any
        length: Any
    HOMEDESK_ORDER: str = 'OR1'

    HOMEDESK_RERLY: str = 'RP1'

    HOMEDESK_MATCH: str = 'MT1'

    @staticmethod
    def alive() -> bytes: ...

    @staticmethod
    def connecting(userid: object) -> bytes: ...

    @staticmethod
    def msg(code: object, seq: object, body: object) -> tuple: ...

@final
class Server:
    def __repr__(self, /): ...

    def __lt__(self, value, /): ...

    def __le__(self, value, /): ...

    def __eq__(self, value, /): ...

    def __ne__(self, value, /): ...

    def __gt__(self, value, /): ...

    def __ge__(self, value, /): ...

    def __init__(self, row: object): ...

    __reduce__: types.MethodDescriptorType = ...

    __getstate__: types.MethodDescriptorType = ...

    __setstate__: types.MethodDescriptorType = ...

    name: Any = ...
    ip: Any = ...
    port: Any = ...
    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('name', 'ip', 'port')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __replace__(self, *, name: Any = ..., ip: Any = ..., port: Any = ...) -> Server: ...
