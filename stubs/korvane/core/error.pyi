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


class Error:
    MSG001: str = '使用者帳號不可為空白'

    MSG002: str = '密碼不可為空白'

    MSG005: str = '帳號不存在於登入帳號中'

    MSG008: str = '無國內期貨行情、國外期貨行情、國內下單及國外下單任一權限'

    MSG011: str = '無此服務權限'

    MSG012: str = '超過每分鐘查詢次數限制'

    MSG013: str = '超過訂閱數量上限'

    MSG014: str = '尚未連線'
