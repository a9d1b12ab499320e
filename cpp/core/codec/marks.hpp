#pragma once
// An order's marks as the rules read and extend them: the text the record
// holds, read in place (whoever reads it keeps it while the marks are in use),
// and the marks the rules append, the only part written anew.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::codec {

class Marks {
public:
    Marks() = default;
    Marks(std::string_view held) : held_(held) {}
    Marks(const char* held) : held_(held) {}
    Marks(std::string&&) = delete;  // the marks would outlive their text

    std::size_t size() const { return held_.size() + added_.size(); }
    char operator[](std::size_t at) const { return at < held_.size() ? held_[at] : added_[at - held_.size()]; }
    bool contains(char mark) const { return count_in(held_, mark, 1) + count_in(added_, mark, 1) != 0; }
    std::size_t count(char mark) const { return count_in(held_, mark) + count_in(added_, mark); }

    void append(std::string_view marks) { added_.append(marks); }
    void push_back(char mark) { added_.push_back(mark); }

    // Reads the record's marks afresh, before the rules append any.
    void hold(std::string_view held) { held_ = held; }
    std::string_view held() const { return held_; }
    std::string_view added() const { return added_; }
    std::string text() const { return std::string(held_).append(added_); }

    friend bool operator==(const Marks& marks, std::string_view text) {
        return text.size() == marks.size() && text.starts_with(marks.held_) &&
               text.substr(marks.held_.size()) == marks.added_;
    }

private:
    // Marks are a few characters: a plain loop, without a call.
    static std::size_t count_in(std::string_view text, char mark, std::size_t enough = std::string_view::npos) {
        std::size_t found = 0;
        for (const char c : text)
            if (c == mark && ++found == enough) break;
        return found;
    }

    std::string_view held_;
    std::string added_;
};

}  // namespace korvane::codec
