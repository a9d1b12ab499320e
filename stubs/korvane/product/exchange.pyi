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
    __match_args__ = ()
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __replace__(self) -> EXCHANGES: ...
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

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('exchange', 'name', 'country', 'currency', 'shortname')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self): ...

    def __eq__(self, other): ...
