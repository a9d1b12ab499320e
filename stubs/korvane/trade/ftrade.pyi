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


class FTrade:
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def close(self) -> None: ...
