#pragma once
// The one definition of every channel's frame layout. The Python frame
// specifications (Raw, QuoteSpec, EquityFeedSpec, ServiceSpec) publish these
// values; docs/protocol.md describes them.
//
// Every frame on every channel:
//   header (kHeaderLength bytes, struct format ">2s16s1s3s4sI")
//     head        2 bytes   ASCII head value, below
//     seq        16 bytes   order channel: sequence number, ASCII, right-padded with blanks;
//                           in a connect acknowledgement its first five bytes are the
//                           service's sequence prefix; blanks elsewhere
//     encode      1 byte    "1": the body is transformed (order channel); "0" otherwise
//     function    3 bytes   function code, blank-padded; blanks where unused
//     returnCode  4 bytes   order channel: "0" and blanks means no error; blanks elsewhere
//     length      uint32    big-endian count of the bytes after the header
//   body (length bytes). On the order and stock channels the last body byte is
//   kFrameTail and is not part of the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::frames {

inline constexpr std::size_t kHeadLength = 2;
inline constexpr std::size_t kSeqLength = 16;
inline constexpr std::size_t kEncodeLength = 1;
inline constexpr std::size_t kFunctionLength = 3;
inline constexpr std::size_t kReturnCodeLength = 4;
inline constexpr std::size_t kLengthFieldLength = 4;
inline constexpr std::size_t kHeaderLength =
    kHeadLength + kSeqLength + kEncodeLength + kFunctionLength + kReturnCodeLength + kLengthFieldLength;  // 30
inline constexpr std::string_view kHeaderFormat = ">2s16s1s3s4sI";

inline constexpr std::size_t kHeadOffset = 0;
inline constexpr std::size_t kSeqOffset = kHeadOffset + kHeadLength;
inline constexpr std::size_t kEncodeOffset = kSeqOffset + kSeqLength;
inline constexpr std::size_t kFunctionOffset = kEncodeOffset + kEncodeLength;
inline constexpr std::size_t kReturnCodeOffset = kFunctionOffset + kFunctionLength;
inline constexpr std::size_t kLengthOffset = kReturnCodeOffset + kReturnCodeLength;

// A frame whose length field is larger than this is refused and the connection dropped.
inline constexpr std::uint32_t kMaxBodyLength = 16u * 1024u * 1024u;

// Last byte of every order-channel and stock-channel frame; not part of the body text.
inline constexpr char kFrameTail = '\x04';

// Marks the end of a domestic futures query answer: a package whose text after
// the kind code equals this.
inline constexpr std::string_view kEnd = "END";

// Field separator inside bodies (futures packages' foreign fields, stock
// packages, order-channel replies and requests). Distinct from "|" and "@".
inline constexpr std::string_view kSplitCode = "\x01";
// Domestic futures bodies: packages split on "|", fields on "@".
inline constexpr char kPackageSeparator = '|';
inline constexpr char kFieldSeparator = '@';

namespace head {
// Shared by every channel.
inline constexpr std::string_view kLogin = "LI";
inline constexpr std::string_view kAlive = "AL";
// Order channel (Raw).
inline constexpr std::string_view kConnected = "CN";
inline constexpr std::string_view kVipMsg = "VP";
// Domestic futures (QuoteSpec).
inline constexpr std::string_view kReal = "QR";
inline constexpr std::string_view kQuery = "QQ";
inline constexpr std::string_view kRegItem = "QG";
inline constexpr std::string_view kUnregItem = "QU";
// Foreign futures (QuoteSpec).
inline constexpr std::string_view kForeignReal = "FR";
inline constexpr std::string_view kForeignQuery = "FQ";
inline constexpr std::string_view kForeignRegItem = "FG";
inline constexpr std::string_view kForeignUnregItem = "FU";
// Stock (EquityFeedSpec).
inline constexpr std::string_view kStockReal = "SR";
inline constexpr std::string_view kStockReply = "SP";
inline constexpr std::string_view kStockQuery = "SQ";
inline constexpr std::string_view kStockRegItem = "SG";
inline constexpr std::string_view kStockUnregItem = "SU";
}  // namespace head

// Function codes written into the header's function field by the request builders.
namespace function {
inline constexpr std::string_view kData = "DAT";         // QuoteSpec.data
inline constexpr std::string_view kXData = "XDT";        // QuoteSpec.xdata
inline constexpr std::string_view kForeignData = "FPT";  // QuoteSpec.overseasrecs
inline constexpr std::string_view kStockData = "EQD";    // EquityFeedSpec.data
// Order channel (ServiceSpec).
inline constexpr std::string_view kHomedeskOrder = "OR1";
inline constexpr std::string_view kHomedeskReply = "RP1";
inline constexpr std::string_view kHomedeskMatch = "MT1";
inline constexpr std::string_view kRegistration = "SU1";
}  // namespace function

}  // namespace korvane::frames
