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


class EXCHANGES:
    EXCHANGES: dict = {}

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    def __init__(self) -> None: ...

    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: ClassVar[None]  # type: ignore[assignment]
    __match_args__ = ()
class EXCHANGE:
    exchange: str
    name: str
    country: str
    currency: str
    shortname: str
    def __init__(self, data: dict): ...

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    def __repr__(self): ...

    def __eq__(self, other): ...

    __hash__: ClassVar[None]  # type: ignore[assignment]
    __match_args__ = ('exchange', 'name', 'country', 'currency', 'shortname')
