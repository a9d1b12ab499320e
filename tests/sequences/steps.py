"""Every step a sequence is drawn from, with its weight in the draw."""
from sequences import bar_steps as bars
from sequences import callback_steps as callbacks
from sequences import concurrent_steps as concurrent
from sequences import facade_steps as facade
from sequences import feed_steps as feeds
from sequences import order_steps as orders
from sequences.step import Step, connected, plan_any


def apply(world, model, outcome, name, args):
    """Runs one step, naming in `outcome` the callbacks it expects."""
    STEPS[name].run(world, model, outcome, *args)


STEPS = {
    "login": Step(facade.plan_login, facade.run_login, 2),
    "logout": Step(plan_any, facade.run_logout, 1.5),
    "accounts": Step(plan_any, facade.run_accounts),
    "contracts": Step(plan_any, facade.run_contracts),
    "tables": Step(plan_any, facade.run_tables, 0.5),
    "take_down": Step(facade.plan_take_down, facade.run_take_down, 2,
                      lambda model, session: session not in model.down and len(model.outages) < 6),
    "bring_back": Step(facade.plan_bring_back, facade.run_bring_back, 3, lambda model, session: session in model.down),
    "switch": Step(facade.plan_switch, facade.run_switch, 1),
    "ledger_switch": Step(facade.plan_ledger_switch, facade.run_ledger_switch, 1),
    "home_subscription": Step(feeds.plan_home_subscription, feeds.run_home_subscription, 6),
    "home_getter": Step(feeds.plan_home_getter, feeds.run_home_getter, 2),
    "home_query": Step(feeds.plan_home_query, feeds.run_home_query, 2),
    "home_push": Step(feeds.plan_home_push, feeds.run_home_push, 2, connected("homefeed")),
    "close_during_query": Step(concurrent.plan_during_query, concurrent.run_close_during_query, 0.5,
                               lambda model, name: model.connected(name)),
    "outage_during_query": Step(concurrent.plan_during_query, concurrent.run_outage_during_query, 0.5,
                                lambda model, name: model.connected(name) and len(model.outages) < 6),
    "queries_at_once": Step(concurrent.plan_queries_at_once, concurrent.run_queries_at_once, 1),
    "subscriptions_at_once": Step(concurrent.plan_subscriptions_at_once, concurrent.run_subscriptions_at_once, 1,
                                  concurrent.subscriptions_fit),
    "logout_while_pushing": Step(concurrent.plan_logout_while_pushing, concurrent.run_logout_while_pushing, 0.5,
                                 concurrent.pushing_fits),
    "orders_at_once": Step(concurrent.plan_orders_at_once, concurrent.run_orders_at_once, 1),
    "act_at_login": Step(concurrent.plan_act_at_login, concurrent.run_act_at_login, 2,
                         lambda model: not model.logged_in and not model.down),
    "foreign_subscription": Step(feeds.plan_foreign_subscription, feeds.run_foreign_subscription, 4),
    "foreign_getter": Step(plan_any, feeds.run_foreign_getter),
    "foreign_query": Step(feeds.plan_foreign_key, feeds.run_foreign_query, 2),
    "foreign_push": Step(feeds.plan_foreign_push, feeds.run_foreign_push, 2, connected("overseasfeed")),
    "equity_subscription": Step(feeds.plan_equity_subscription, feeds.run_equity_subscription, 4),
    "equity_getter": Step(plan_any, feeds.run_equity_getter),
    "equity_query": Step(feeds.plan_item, feeds.run_equity_query, 2),
    "equity_push": Step(feeds.plan_equity_push, feeds.run_equity_push, 2, connected("equityfeed")),
    "order": Step(orders.plan_order, orders.run_order, 5),
    "fill": Step(orders.plan_fill, orders.run_fill, 5, lambda model, index, qty: model.connected("homedesk")
                 and index < len(model.orders) and 0 < qty <= model.orders[index].open),
    "filled_early": Step(orders.plan_filled_early, orders.run_filled_early, 1.5),
    "fill_again": Step(orders.plan_fill_again, orders.run_fill_again, 1.5,
                       lambda model, index: model.connected("homedesk") and index < len(model.fills)),
    "change": Step(orders.plan_change, orders.run_change, 4),
    "order_query": Step(plan_any, orders.run_order_query),
    "ledger": Step(orders.plan_ledger, orders.run_ledger, 2),
    "sign": Step(orders.plan_sign, orders.run_sign, 0.5),
    "bars": Step(bars.plan_bars, bars.run_bars, 2),
    "ftrade": Step(facade.plan_ftrade, facade.run_ftrade, 1),
    "replace_callback": Step(callbacks.plan_replace_callback, callbacks.run_replace_callback, 1.5,
                             lambda model, feed, mode: model.connected(feed)),
}
