"""UserSettings and account built from a login answer, and parse_version."""
import collections

import pytest

from korvane.korvane import UserSettings, account, parse_version
from sim.webapi import login_answer


@pytest.fixture
def answer():
    return login_answer("http://127.0.0.1:1")


# Attributes whose answer key is spelled otherwise.
RENAMED = [
    ("intervalSeconds", "api_intervalseconds"),
    ("api_currenvesion", "api_currenversion"),
    ("hoemfeed_max_reg_counts", "hoemfeed_max_reg_counts"),
    ("oversaesfeed_max_reg_counts", "oversaesfeed_max_reg_counts"),
    ("technical_analysis_token", "technical_analysis_token"),
    ("homedesk_default_serverip", "homedesk_default_serverip"),
    ("checkmode", "checkmode"),
]


@pytest.mark.parametrize("attribute, key", RENAMED)
def test_values_are_the_answers_own_objects(answer, attribute, key):
    answer[key] = marker = object()
    assert getattr(UserSettings(answer), attribute) is marker


@pytest.mark.parametrize("key, value", [
    ("homedesk_default_serverport", "9000"),   # a port as text stays text
    ("checkmode", 1),                           # a number is not the text "1"
    ("auth_homefeed", 0),
    ("auth_ftrade", None),
    ("hoemfeed_max_reg_counts", "50"),
])
def test_values_keep_their_type(answer, key, value):
    answer[key] = value
    stored = getattr(UserSettings(answer), key)
    assert stored == value and type(stored) is type(value)


def test_login_values_start_empty(answer):
    settings = UserSettings(answer)
    assert (settings.url, settings.ca_path, settings.ca_password) == ("", "", "")
    assert settings.equityfeed_server_list == {}


def test_accounts_in_answer_order_and_a_repeated_number_keeps_its_place(answer):
    first, second = answer["accounts"]
    again = dict(first, groupno="G99")
    answer["accounts"] = [first, second, again]
    accounts = UserSettings(answer).accounts
    assert list(accounts) == [first["actno"], second["actno"]]
    kept = accounts[first["actno"]]
    assert isinstance(kept, account)
    assert (kept.company, kept.actno, kept.signid, kept.alloworder, kept.groupno) == (
        again["company"], again["actno"], again["signid"], again["alloworder"], "G99")


def test_empty_accounts(answer):
    answer["accounts"] = []
    assert UserSettings(answer).accounts == {}


@pytest.mark.parametrize("attribute, key", [
    ("homeledger_server_list", "homeledger_server_list"),
    ("overseasledger_server_list", "overseasledger_server_list"),
    ("homedesk_server_list", "homedesk_server_list"),
    ("ftrade_server_list", "ftrade_server_list"),
    ("homefeed_server_list", "hoemfeed_server_list"),
    ("overseasfeed_server_list", "oversaesfeed_server_list"),
])
def test_server_lists_map_names_to_servers(answer, attribute, key):
    answer[key] = [{"name": "a", "ip": "10.0.0.1", "port": 1}, {"name": "b", "ip": "10.0.0.2", "port": "2"},
                   {"name": "a", "ip": "10.0.0.3", "port": 3}]
    servers = getattr(UserSettings(answer), attribute)
    assert list(servers) == ["a", "b"]
    assert [(s.name, s.ip, s.port) for s in servers.values()] == [("a", "10.0.0.3", 3), ("b", "10.0.0.2", "2")]


def test_correctly_spelled_feed_list_keys_are_ignored(answer):
    answer["homefeed_server_list"] = [{"name": "x", "ip": "h", "port": 1}]
    answer["overseasfeed_server_list"] = [{"name": "y", "ip": "h", "port": 1}]
    settings = UserSettings(answer)
    assert "x" not in settings.homefeed_server_list and "y" not in settings.overseasfeed_server_list


@pytest.mark.parametrize("missing", [
    ["userid"], ["oversaesfeed_max_reg_counts"], ["accounts"], ["hoemfeed_server_list"],
    ["technical_analysis_token"],
    ["technical_analysis_token", "userid"],   # the first missing in construction order is named
    ["api_intervalseconds", "ftrade_server_list"],
])
def test_missing_key_names_the_first_missing(answer, missing):
    for key in missing:
        answer.pop(key, None)
    order = list(login_answer("http://127.0.0.1:1"))
    expected = min((k for k in missing if k in order), key=order.index)
    with pytest.raises(KeyError) as caught:
        UserSettings(answer)
    assert caught.value.args == (expected,)


@pytest.mark.parametrize("build", [UserSettings, account])
@pytest.mark.parametrize("value", [None, [], "text", collections.OrderedDict()])
def test_only_a_plain_dict_is_accepted(build, value):
    with pytest.raises(TypeError, match="data"):
        build(value)
    with pytest.raises(TypeError, match="data"):
        build(data=value)


def test_account_row_that_is_no_dict_fails_the_settings(answer):
    answer["accounts"] = [["F002000", "1234567"]]
    with pytest.raises(TypeError, match="data"):
        UserSettings(answer)


def test_accounts_that_cannot_be_walked_fail(answer):
    answer["accounts"] = 5
    with pytest.raises(TypeError):
        UserSettings(answer)


# What remains once the dots are gone is read as int() reads decimal text.
@pytest.mark.parametrize("text, number", [("1.2.3", 123), ("2.0.10", 2010), ("1.10.0", 1100), ("1.9.12", 1912),
                                          ("10", 10), ("007", 7), ("1..2", 12), (" 1.0", 10), ("1.2.3\n", 123),
                                          ("-1", -1), ("99999999999999999999", 99999999999999999999)])
def test_parse_version(text, number):
    assert parse_version(text) == number
    assert parse_version(version_str=text) == number


@pytest.mark.parametrize("value, error", [("1.0b", ValueError), ("", ValueError), ("..", ValueError),
                                          ("...", ValueError), ("v1.0", ValueError), ("1,2", ValueError),
                                          (1.0, TypeError), (None, TypeError)])
def test_parse_version_refuses(value, error):
    with pytest.raises(error):
        parse_version(value)
