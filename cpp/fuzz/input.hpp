#pragma once
// Reads a fuzz input as a few choices and texts, so one input can drive a
// builder or a stream. Reading past the end gives zeros and empty texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }

    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    // A text whose length is the next byte (at most what is left).
    std::string_view text() {
        const std::size_t wanted = byte();
        return take(wanted);
    }

    std::string_view take(std::size_t count) {
        const std::string_view taken = rest_.substr(0, count);
        rest_.remove_prefix(taken.size());
        return taken;
    }

    std::string_view rest() {
        const std::string_view all = rest_;
        rest_ = {};
        return all;
    }

private:
    std::string_view rest_;
};

}  // namespace korvane::fuzz
