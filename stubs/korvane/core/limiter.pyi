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


class Limiter:
    def __init__(self, count: object | None, window: object | None) -> None: ...

    @property
    def count(self) -> int: ...

    @property
    def window(self) -> int: ...

    def check_count_by_minute(self) -> bool: ...
