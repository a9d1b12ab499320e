from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)


class EXCHANGES:
    EXCHANGES: dict = {}

    def __init__(self) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

class EXCHANGE:
    exchange: str
    name: str
    country: str
    currency: str
    shortname: str
    def __init__(self, data: dict): ...

    def __repr__(self): ...

    def __eq__(self, other): ...
