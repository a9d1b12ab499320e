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


class HomeSeries:
    prod_id: str
    month: str
    cp: Optional[str]
    stikeprice: float
    maxprice: float
    minprice: float
    premium: float
    def __init__(self, data: dict): ...

    __dataclass_fields__: ClassVar[Dict[str, Any]]
    __match_args__ = ('prod_id', 'month', 'cp', 'stikeprice', 'maxprice', 'minprice', 'premium')
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self): ...

    def __eq__(self, other): ...
