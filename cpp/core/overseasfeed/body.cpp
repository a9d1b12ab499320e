#include "overseasfeed/body.hpp"

#include "homefeed/frame.hpp"
#include "frames/layout.hpp"
#include "text/split.hpp"

namespace korvane::overseasfeed {

using text::split;

namespace {

// Bytes of the first `count` characters of well-formed UTF-8 text.
std::size_t characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    while (count-- > 0 && at < text.size()) {
        auto lead = static_cast<unsigned char>(text[at]);
        at += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    }
    return at < text.size() ? at : text.size();
}

void read_records(std::string_view detail, Package& package) {
    std::vector<std::string_view> pieces = split(detail, "@");
    std::vector<std::string_view> contract = split(pieces.front(), frames::kSplitCode);
    if (contract.size() < kContractFields) {
        package.type = Package::Type::Fault;
        package.fault = "contract piece has " + std::to_string(contract.size()) + " fields, needs " +
                        std::to_string(kContractFields);
        return;
    }
    package.type = Package::Type::Records;
    package.contract.assign(contract.begin(), contract.begin() + kContractFields);
    for (std::string_view piece : pieces) {
        std::vector<std::string_view> fields = split(piece, frames::kSplitCode);
        int kind = kind_of(fields.front());
        if (kind >= 0) package.records.push_back({kind, std::move(fields)});
    }
}

Package read_package(Route route, std::string_view text) {
    std::size_t code_size = characters(text, 2);
    std::string_view format = text.substr(0, code_size);
    std::string_view detail = text.substr(code_size);
    Package package;
    if (route == Route::Answer) {
        if (detail.empty()) {
            package.type = Package::Type::Fault;
            package.fault = "answer package without detail";
        } else if (detail.front() == '0') {
            package.type = Package::Type::End;
        } else {
            read_records(detail, package);
        }
        return package;
    }
    if (format != "PT" || detail == frames::kEnd) return package;
    read_records(detail, package);
    return package;
}

}  // namespace

bool open_frame(std::string_view bytes, Frame& out, std::string& error, bool& bad_utf8) {
    bad_utf8 = false;
    if (bytes.size() < frames::kHeaderLength) {
        error = "frame of " + std::to_string(bytes.size()) + " bytes is shorter than its header of " +
                std::to_string(frames::kHeaderLength);
        return false;
    }
    std::string_view head = bytes.substr(frames::kHeadOffset, frames::kHeadLength);
    out.body = bytes.substr(frames::kHeaderLength);
    if (!homefeed::valid_utf8(out.body)) {
        bad_utf8 = true;
        error = "body is not UTF-8";
        return false;
    }
    out.route = head == frames::head::kForeignQuery ? Route::Answer
                : head == frames::head::kForeignReal ? Route::Push
                                                     : Route::Other;
    return true;
}

int kind_of(std::string_view code) {
    if (code.size() != 2 || code[0] != 'P' || code[1] < '1' || code[1] > '7') return -1;
    return code[1] - '1';
}

std::vector<Package> read_packages(Route route, std::string_view body) {
    std::vector<Package> packages;
    std::size_t bar = body.find('|');
    if (route == Route::Other || bar == std::string_view::npos) return packages;
    for (std::string_view text : split(body.substr(bar + 1), "|")) packages.push_back(read_package(route, text));
    return packages;
}

}  // namespace korvane::overseasfeed
