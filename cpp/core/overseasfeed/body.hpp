#pragma once
// Cutting a foreign futures frame into packages and records, without
// touching Python and without allocating. A body is pieces split on "|"
// (the first is not a package); a package is a two-character format code and
// a detail; a detail is an end mark or records split on "@", whose first
// piece names the contract; a record's fields are split on the text separator.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::overseasfeed {

enum class Route { Answer, Push, Other };

struct Frame {
    Route route = Route::Other;
    std::string_view body;
};

// Reads the header and checks the body; on failure returns false with the
// reason in `error`. `bad_utf8` tells that the body is not well-formed UTF-8.
bool open_frame(std::string_view bytes, Frame& out, std::string& error, bool& bad_utf8);

inline constexpr std::size_t kContractFields = 7;

// The row of the kinds table whose code `code` is; -1 for any other text.
int kind_of(std::string_view code);

// A piece of a package that carries a kind code.
struct Record {
    int kind;                // row of the kinds table
    std::string_view piece;  // the kind code, then the fields, split on the text separator
};

// A Fault whose contract piece is too short still holds its detail, the
// contract's bytes and its field 0, so Records finds the kinds it carries.
struct Package {
    enum class Type { Records, End, Skipped, Fault };
    Type type = Type::Skipped;
    std::string fault;                                       // Fault: what is wrong with it
    std::array<std::string_view, kContractFields> contract;  // Records: fields 0 to 6 of the first piece
    std::string_view detail;                                 // Records: the pieces, split on "@"
    std::size_t contract_size = 0;                           // Records: bytes of the first piece
};

// The packages of a body, in order. Answers: a detail starting with "0" is
// an end mark, an empty detail a fault; the format code is not looked at.
// Pushes: packages of another format than "PT" and end markers are skipped.
class Packages {
public:
    Packages(Route route, std::string_view body);
    // The next package into `out` (reused from call to call); false after the last.
    bool next(Package& out);

private:
    Route route_;
    std::string_view rest_;
    bool done_;
};

// The pieces of a Records package's detail (or a Fault's) that carry a kind
// code, in order (the contract piece included, should it carry one: its first
// field is its code, already cut).
class Records {
public:
    explicit Records(const Package& package);
    bool next(Record& out);

private:
    std::string_view contract_;
    int contract_kind_;  // -1 once handed out, or when it carries no code
    std::string_view rest_;
    bool done_;
};

}  // namespace korvane::overseasfeed
