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


class ForeignProducts:
    ForeignProducts: dict = {}

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ()
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __replace__(self) -> ForeignProducts: ...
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

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('exchange', 'symbol', 'type', 'name', 'shortname', 'country', 'currency')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self): ...

    def __eq__(self, other): ...
