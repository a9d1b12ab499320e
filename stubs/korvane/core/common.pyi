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


class Common:
    def __init__(self) -> None: ...

    @staticmethod
    def get_productkind(productid: object | None) -> str: ...

    @staticmethod
    def check_symbol(exchange: object | None, symbol: object | None) -> bool: ...

    @staticmethod
    def parse_number(value: object | None) -> object: ...

    @staticmethod
    def parse_float(value: object | None) -> float: ...

    @staticmethod
    def get_productid(product: object | None, spare1: object | None, month: object | None, spare2: object | None, call_put: object | None, spare3: object | None, strike_price: object | None, spare4: object | None, spare5: object | None, spare6: object | None) -> tuple[str, str]: ...

    @staticmethod
    def bit_array_to_shift_right(header_length: object | None, frame: object | None) -> bytes: ...
