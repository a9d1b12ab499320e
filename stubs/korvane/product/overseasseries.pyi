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


class OverseasSeries:
    exchange: str
    symbol: str
    type: str
    monthyear: str
    strikeprice: str
    cp: str
    lasttradedate: str
    def __init__(self, data: dict): ...

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('exchange', 'symbol', 'type', 'monthyear', 'strikeprice', 'cp', 'lasttradedate')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self): ...

    def __eq__(self, other): ...
