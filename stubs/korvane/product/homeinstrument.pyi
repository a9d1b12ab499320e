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


class HomeInstruments:
    HomeInstruments: dict = {}

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ()
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __replace__(self) -> HomeInstruments: ...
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

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('kind_id', 'name', 'stock_id', 'subtype', 'contract_size', 'strike_price_decimal_locator')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self): ...

    def __eq__(self, other): ...
