// Domestic futures frames: header, UTF-8 check, packages, fields and the
// record parse, as the feed session runs them. The field count agrees with the
// cut, the cut with a plain split, and the UTF-8 check with a plain decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "homefeed/frame.hpp"
#include "homefeed/record.hpp"
#include "utf8.hpp"

namespace homefeed = korvane::homefeed;
using korvane::fuzz::check;
using korvane::fuzz::plain_utf8;

namespace {

void check_record(homefeed::Kind kind, std::string_view detail) {
    const std::size_t count = homefeed::count_fields(detail);
    std::vector<std::string_view> fields;
    homefeed::split_fields(detail, fields);
    check(count == fields.size(), "field count agrees with the split");
    std::vector<homefeed::FieldRef> refs(count);
    homefeed::cut_fields(detail, refs.data());
    for (std::size_t i = 0; i < count; ++i)
        check(detail.substr(refs[i].offset, refs[i].size) == fields[i], "cut agrees with the split");

    std::string count_error, parse_error;
    const bool fits = homefeed::field_count_fits(kind, count, count_error);
    homefeed::ParsedRecord parsed;
    const bool parsed_ok = homefeed::parse_record(kind, fields, parsed, parse_error);
    if (parsed_ok) check(fits, "a parsed record has a fitting field count");
    if (!fits) check(!parsed_ok && !count_error.empty(), "a refused count is explained");
    if (!parsed_ok) check(!parse_error.empty(), "a refused record is explained");
    if (!parsed_ok) return;
    const homefeed::KindRow& spec = homefeed::row_of(kind);
    check(parsed.values.size() == spec.fields.size(), "one value per record field");
    const std::size_t pairs = homefeed::pair_count(spec, count);
    check(parsed.reals.size() == (spec.fields.size() == spec.scalar_count ? 0 : pairs), "one price per pair");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(homefeed::valid_utf8(bytes) == plain_utf8(bytes), "UTF-8 check agrees with a plain decoder");
    homefeed::Frame frame;
    std::string error;
    const bool opened = homefeed::open_frame(bytes, frame, error);
    if (!opened) {
        check(!error.empty(), "a refused frame is explained");
        return 0;
    }
    std::vector<std::string_view> packages;
    if (frame.role == homefeed::FrameRole::Answer && !frame.body.empty()) packages.push_back(frame.body);
    if (frame.role != homefeed::FrameRole::Answer) {
        homefeed::PushPackages walk(frame.body);
        std::string_view package;
        while (walk.next(package)) packages.push_back(package);
    }
    for (std::string_view package : packages) {
        if (package.empty()) continue;
        const homefeed::Package cut = homefeed::cut_package(package);
        check(cut.code.size() + cut.detail.size() == package.size(), "code and detail make the package");
        if (cut.kind && !cut.end) check_record(*cut.kind, cut.detail);
    }
    return 0;
}
