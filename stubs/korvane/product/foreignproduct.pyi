from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)


class ForeignProducts:
    ForeignProducts: dict = {}

    def __init__(self) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

class ForeignProduct:
    exchange: str
    symbol: str
    type: str
    name: str
    shortname: str
    country: str
    currency: str
    def __init__(self, data: dict): ...

    def __repr__(self): ...

    def __eq__(self, other): ...
