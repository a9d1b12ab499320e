import types
from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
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
    def alive(text): ...

    @staticmethod
    def connecting(userid): ...

    @staticmethod
    def data(userid, head, kind, productkind, productid): ...

    @staticmethod
    def xdata(userid, head, kind, productkind, productid): ...

    @staticmethod
    def overseasrecs(userid, head, format, exchange, symbol, ym, cp, strike): ...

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
    def alive(text): ...

    @staticmethod
    def connecting(userid): ...

    @staticmethod
    def data(userid, head, code, item): ...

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
    def alive(): ...

    @staticmethod
    def connecting(userid): ...

    @staticmethod
    def msg(code, seq, body): ...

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
