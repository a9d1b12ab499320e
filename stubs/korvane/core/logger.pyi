from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)


class BackgroundLogger:
    def __init__(self, directory: str, log_file_name: str = 'log.txt') -> None: ...

    def log(self, value: object) -> None: ...

    def close(self) -> None: ...

    @property
    def path(self) -> str: ...
