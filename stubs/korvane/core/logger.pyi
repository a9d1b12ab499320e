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


class BackgroundLogger:
    def __init__(self, directory: str, log_file_name: str = 'log.txt') -> None: ...

    def log(self, value: object) -> None: ...

    def close(self) -> None: ...

    @property
    def path(self) -> str: ...
