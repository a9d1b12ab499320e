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


class K54:
    prod_id: str
    month: str
    cp: Optional[str]
    stikeprice: float
    maxprice: float
    minprice: float
    premium: float
    def __init__(self, data: dict): ...
