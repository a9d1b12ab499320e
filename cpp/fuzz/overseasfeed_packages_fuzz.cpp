// Foreign futures frames: header, UTF-8 check, packages, contract and
// records. One package per "|" after the lead; every record's fields rejoin
// into a piece of its package.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "overseasfeed/body.hpp"
#include "frames/layout.hpp"

namespace overseasfeed = korvane::overseasfeed;
namespace frames = korvane::frames;
using korvane::fuzz::check;

namespace {

std::string joined(const std::vector<std::string_view>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += frames::kSplitCode;
        out += fields[i];
    }
    return out;
}

void check_packages(overseasfeed::Route route, std::string_view body) {
    const std::vector<overseasfeed::Package> packages = overseasfeed::read_packages(route, body);
    const std::size_t bar = body.find('|');
    if (route == overseasfeed::Route::Other || bar == std::string_view::npos) {
        check(packages.empty(), "no packages without a lead");
        return;
    }
    const auto bars = static_cast<std::size_t>(std::count(body.begin() + bar, body.end(), '|'));
    check(packages.size() == bars, "one package per piece after the lead");
    for (const overseasfeed::Package& package : packages) {
        if (package.type == overseasfeed::Package::Type::Fault) check(!package.fault.empty(), "a fault is explained");
        if (package.type != overseasfeed::Package::Type::Records) continue;
        check(package.contract.size() == overseasfeed::kContractFields, "contract has its fields");
        for (const overseasfeed::Record& record : package.records) {
            check(record.kind >= 0 && record.kind < int(overseasfeed::kKindCount), "record kind in range");
            check(!record.fields.empty() && overseasfeed::kind_of(record.fields.front()) == record.kind, "kind code first");
            check(body.find(joined(record.fields)) != std::string_view::npos, "fields rejoin into the body");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    overseasfeed::Frame frame;
    std::string error;
    bool bad_utf8 = false;
    if (!overseasfeed::open_frame(bytes, frame, error, bad_utf8)) {
        check(!error.empty(), "a refused frame is explained");
        return 0;
    }
    check(frame.body.size() + frames::kHeaderLength == bytes.size(), "the body follows the header");
    check_packages(frame.route, frame.body);
    // The other routes over the same body, so answers and pushes both get every shape.
    check_packages(frame.route == overseasfeed::Route::Push ? overseasfeed::Route::Answer : overseasfeed::Route::Push, frame.body);
    return 0;
}
