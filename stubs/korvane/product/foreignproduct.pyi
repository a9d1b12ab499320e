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
    def __init__(self) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: ClassVar[None]  # type: ignore[assignment]
    __match_args__ = ()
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
    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: ClassVar[None]  # type: ignore[assignment]
    __match_args__ = ('exchange', 'symbol', 'type', 'name', 'shortname', 'country', 'currency')
