from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)


class FTrade:
    def __init__(self) -> None: ...

    def start(self) -> None: ...

    def close(self) -> None: ...
