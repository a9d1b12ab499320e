from typing import (
    Any,
    Callable,
    Dict,
    List,
    NamedTuple,
    Optional,
    Tuple
)

from korvane.core.common import Common as Common


class DMargin:
    total_count: int
    current_count: int
    network_id: str
    company: str
    actno: str
    account_date: str
    currency: str
    exrate: float
    lctdab: float
    ltdab: float
    dwamt: float
    osprtlos: float
    prtlos: float
    optosprtlos: float
    optprtlos: float
    tpremium: float
    orignfee: float
    ctaxamt: float
    ordpremium: float
    ctdab: float
    ordiamt: float
    iamt: float
    mamt: float
    ordcexcess: float
    bpremium: float
    spremium: float
    optequity: float
    inirate: float
    matrate: float
    liquidation_ratio: float
    twdoptequity: float
    twdinirate: str
    twdordexcess: float
    securities_payment_amount: float
    tmp1prices: float
    optrate: float
    update_date: str
    update_time: str
    securities_valuation: str
    excerciseprice: float
    transaction_total_quota: float
    excess_margin: float
    data_source_type: str
    night_session_closing_ctdab: float
    night_session_optrate: float
    night_session_optequity: float
    night_session_iamt: float
    night_session_mamt: float
    def __init__(self, data: object): ...

    def __repr__(self): ...

    def __eq__(self, other): ...

class DMarginResponse:
    ok: bool
    error: str
    data: DMargin
    def __init__(self, ok: bool, error: str, data: DMargin) -> None: ...
    def __repr__(self): ...

    def __eq__(self, other): ...

class DPosition:
    total_count: int
    current_count: int
    network_id: str
    company: str
    actno: str
    currency: str
    product: str
    month: str
    call_put: str
    strike_price: float
    ot_qty_b: int
    ot_qty_s: int
    noworder_qty_b: int
    noworder_qty_s: int
    nowmatch_qty_b: int
    nowmatch_qty_s: int
    today_close_position: int
    current_buy_open_position: int
    current_sell_open_position: int
    combined_buy_balance: float
    combined_sell_balance: float
    open_buy_position_average_cost: float
    open_sell_position_average_cost: float
    buyer_IAMT: float
    seller_IAMT: float
    buyer_MAMT: float
    seller_MAMT: float
    product_base_number: int
    reference_realPrice: float
    close_position_pnl: float
    product_name: str
    buy_spread_points: float
    sell_spread_points: float
    floating_pnl: float
    data_source_type: str
    productkind: str
    productid: str
    def __init__(self, data: dict): ...

    def __repr__(self): ...

    def __eq__(self, other): ...

class DPositionResponse:
    ok: bool
    error: str
    data: List[DPosition]
    def __init__(self, ok: bool, error: str, data: List[DPosition]) -> None: ...
    def __repr__(self): ...

    def __eq__(self, other): ...

class DUnliquidation:
    total_count: int
    current_count: int
    network_id: str
    company: str
    actno: str
    productid: str
    bs: str
    totalotqty: int
    avgmatchprice: float
    realprice: float
    reftotalpl: float
    ctaxamt: float
    commission_fee: float
    net_profit_loss: float
    leg1_product_category: str
    leg1_product_date: str
    leg1_strike_price: str
    leg1_call_put: str
    leg1_buy_sell: str
    leg1_average_price: float
    leg2_product_category: str
    leg2_product_date: str
    leg2_strike_price: str
    leg2_call_put: str
    leg2_buy_sell: str
    leg2_average_price: float
    product_name: str
    leg1_productid: str
    leg2_productid: str
    multiname: str
    data_source_type: str
    def __init__(self, data: object): ...

    def __repr__(self): ...

    def __eq__(self, other): ...

class DUnliquidationResponse:
    ok: bool
    error: str
    data: List[DUnliquidation]
    def __init__(self, ok: bool, error: str, data: List[DUnliquidation]) -> None: ...
    def __repr__(self): ...

    def __eq__(self, other): ...

class Response:
    ok: bool
    error: str
    def __init__(self, ok: bool, error: str) -> None: ...
    def __repr__(self): ...

    def __eq__(self, other): ...
