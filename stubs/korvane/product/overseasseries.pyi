from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)


class OverseasSeries:
    exchange: str
    symbol: str
    type: str
    monthyear: str
    strikeprice: str
    cp: str
    lasttradedate: str
    def __init__(self, data: dict): ...

    def __repr__(self): ...

    def __eq__(self, other): ...
