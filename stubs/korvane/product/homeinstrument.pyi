from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)


class HomeInstruments:
    HomeInstruments: dict = {}

    def __init__(self) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

class HomeInstrument:
    kind_id: str
    name: str
    stock_id: str
    subtype: str
    contract_size: float
    strike_price_decimal_locator: int
    def __init__(self, data: dict): ...

    def __repr__(self): ...

    def __eq__(self, other): ...
