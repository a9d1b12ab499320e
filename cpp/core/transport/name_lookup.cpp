#include "transport/name_lookup.hpp"

#include <netdb.h>

#include <new>
#include <system_error>
#include <thread>

namespace korvane::transport {

void look_up(const std::string& host, const std::string& port, LookupDone done) {
    auto run = [host, port, done] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        asio::error_code ec;
        // Asio's own call, so a failure reads as the resolver's errors always did.
        asio::detail::socket_ops::getaddrinfo(host.c_str(), port.c_str(), hints, &found, ec);
        Addresses addresses;
        try {
            if (!ec) addresses = Addresses::create(found, host, port);
        } catch (const std::bad_alloc&) {
            ec = asio::error::no_memory;
        }
        if (found) asio::detail::socket_ops::freeaddrinfo(found);
        // Nothing may leave this thread (the process would end); an answer that
        // cannot be handed over is given up by the attempt's own time limit.
        try {
            done(ec, std::move(addresses));
        } catch (...) {
            try {
                done(asio::error::no_memory, Addresses());
            } catch (...) {
            }
        }
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error& e) {
        done(e.code(), Addresses());
    }
}

}  // namespace korvane::transport
