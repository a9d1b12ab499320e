#pragma once
// What moves from one record to another: fields copied by position from a
// message, reply or fill onto an order or fill record.
#include <cstddef>
#include <span>

#include <nanobind/nanobind.h>

#include "records/native_record.hpp"
#include "trade/ordercodec/records.hpp"
#include "trade/record_fields.hpp"

namespace korvane::bind::trade::ordercodec {

// One field copied (by position) from a message, reply or fill onto a record.
struct Copy {
    std::size_t target;
    std::size_t source;
};

// Inlined where the copies are known, so the compiler can unroll them.
template <class Target, class Source>
[[gnu::always_inline]] inline void copy_fields(const Target& target, const Source& source,
                                               std::span<const Copy> copies) {
    native::Record* const to = target.record();
    native::Record* const from = source.record();
    if (!to || !from) {
        for (const Copy& copy : copies) target.set(copy.target, source[copy.source]);
        return;
    }
    // Native to native: each value handed straight over, read afresh at every
    // field (dropping an old value may run Python code that changes the source).
    // A source out of the collector holds only plain values, so its values
    // need no look before they are written.
#pragma GCC unroll 16
    for (const Copy& copy : copies) {
        PyObject* value = native::cache_of(from)[copy.source];
        if (!value) target.set(copy.target, source[copy.source]);
        else if (from->tracked) korvane::bind::trade::set_slot(to, copy.target, value);
        else korvane::bind::trade::set_plain_slot(to, copy.target, value);
    }
}

// A field copied onto the order record's field of the same name.
#define KV_FROM_MESSAGE(name) \
    Copy { order_index(name), message_index(name) }
#define KV_FROM_REPLY(name) \
    Copy { order_index(name), reply_index(name) }
#define KV_FROM_FILL(name) \
    Copy { order_index(name), fill_index(name) }

// What a new order's record takes unchanged from its message, in three runs
// around the values the codec sets itself.
inline constexpr Copy kNewOrderFromMessage[] = {
    KV_FROM_MESSAGE("orderno"),      KV_FROM_MESSAGE("productkind"),    KV_FROM_MESSAGE("brokerid"),
    KV_FROM_MESSAGE("investoracno"), KV_FROM_MESSAGE("subact"),         KV_FROM_MESSAGE("productid"),
    KV_FROM_MESSAGE("bs"),           KV_FROM_MESSAGE("ordertype"),      KV_FROM_MESSAGE("price"),
    KV_FROM_MESSAGE("orderqty"),     KV_FROM_MESSAGE("ordercondition"), KV_FROM_MESSAGE("opencloseflag"),
};
inline constexpr Copy kNewOrderSources[] = {KV_FROM_MESSAGE("ae"), KV_FROM_MESSAGE("odrmedia"),
                                            KV_FROM_MESSAGE("order_src")};
inline constexpr Copy kNewOrderLogin[] = {KV_FROM_MESSAGE("op"), KV_FROM_MESSAGE("aeflag"), KV_FROM_MESSAGE("loginid"),
                                          KV_FROM_MESSAGE("note")};
inline constexpr Copy kRepricedFromMessage[] = {KV_FROM_MESSAGE("ordertype"), KV_FROM_MESSAGE("ordercondition"),
                                                KV_FROM_MESSAGE("price")};

// Reply fields copied onto the order's record after every reply; opencloseflag
// goes between the two runs, stripped.
inline constexpr Copy kFromReplyFirst[] = {KV_FROM_REPLY("orderno"), KV_FROM_REPLY("ordertime"),
                                           KV_FROM_REPLY("networkid")};
inline constexpr Copy kFromReplyRest[] = {
    KV_FROM_REPLY("ordertype"), KV_FROM_REPLY("ordercondition"),
    KV_FROM_REPLY("orderqty"),  KV_FROM_REPLY("price"),
    KV_FROM_REPLY("ae"),        KV_FROM_REPLY("odrsrc"),
    KV_FROM_REPLY("odrmedia"),  KV_FROM_REPLY("order_src"),
    KV_FROM_REPLY("tradedate"), KV_FROM_REPLY("op"),
    KV_FROM_REPLY("aeflag"),    KV_FROM_REPLY("loginid"),
};
inline constexpr Copy kUntrackedFromReply[] = {
    KV_FROM_REPLY("productkind"), KV_FROM_REPLY("brokerid"),  KV_FROM_REPLY("investoracno"),
    KV_FROM_REPLY("subact"),      KV_FROM_REPLY("productid"), KV_FROM_REPLY("bs"),
};

inline constexpr Copy kMatchFromFill[] = {
    {match_index("brokerid"), fill_index("brokerid")},
    {match_index("investoracno"), fill_index("investoracno")},
    {match_index("networkid"), fill_index("networkid")},
    {match_index("matchtime"), fill_index("matchtime")},
    {match_index("orderno"), fill_index("orderno")},
    {match_index("subact"), fill_index("subact")},
    {match_index("productkind"), fill_index("productkind")},
    {match_index("productid"), fill_index("productid")},
    {match_index("bs"), fill_index("bs")},
    {match_index("matchprice"), fill_index("matchprice")},
    {match_index("matchqty"), fill_index("matchqty")},
    {match_index("matchseq"), fill_index("execid")},
    {match_index("matchpricefoot1"), fill_index("matchprice1")},
    {match_index("matchpricefoot2"), fill_index("matchprice2")},
};
inline constexpr Copy kUntrackedFromFill[] = {
    KV_FROM_FILL("networkid"), KV_FROM_FILL("orderno"),      KV_FROM_FILL("productkind"),
    KV_FROM_FILL("brokerid"),  KV_FROM_FILL("investoracno"), KV_FROM_FILL("subact"),
    KV_FROM_FILL("productid"), KV_FROM_FILL("bs"),           {order_index("price"), fill_index("matchprice")},
};

#undef KV_FROM_MESSAGE
#undef KV_FROM_REPLY
#undef KV_FROM_FILL

}  // namespace korvane::bind::trade::ordercodec
