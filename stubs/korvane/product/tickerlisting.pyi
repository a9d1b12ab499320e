from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)


class TICKERLISTING:
    exchange: str
    symbol: str
    type: str
    monthyear: str
    strikeprice: str
    cp: str
    lasttradedate: str
    def __init__(self, data: dict): ...
