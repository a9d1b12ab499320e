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


class ErrCode:
    VX_RTN_SUCCESS: int = 0

    VX_RTN_ERROR: int = 1

    VX_RTN_CERT_NOT_FOUND: int = 2

    VX_RTN_INVALID_CERT: int = 3

    VX_RTN_INVALID_PARAM: int = 4
