// The server side's reading of what clients send: RPC records from a stream in any split, the
// call header and every VXI-11 and portmapper argument list decoded from them, and program
// messages framed from a socket's bytes. Whatever the bytes, sizes stay within their bounds, the
// split never changes the result, and nothing is read outside the record.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "server/message_framer.h"
#include "server/rpc.h"
#include "server/vxi11_protocol.h"

#include <string>
#include <vector>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "server_records";
constexpr std::size_t kMaxRecord = 4096;
constexpr std::size_t kMaxData = 1024;
constexpr std::size_t kMaxMessage = 512;

template <class Piece>
void in_pieces(std::string_view bytes, const std::vector<std::size_t> &pieces, Piece &&piece) {
    for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
        const std::size_t size = pieces.empty() ? 1 : pieces[k % pieces.size()];
        piece(bytes.substr(at, size));
        at += size;
    }
}

void decode_arguments(std::string_view record) {
    server::RpcCall call;
    if (server::decode_call(record, &call) != server::CallStatus::ok) return;
    FUZZ_CHECK(kName, call.arguments.data() >= record.data() &&
                          call.arguments.data() + call.arguments.size() == record.data() + record.size());
    const std::string_view in = call.arguments;
    server::vxi11::CreateLinkArgs create;
    if (server::vxi11::decode(in, kMaxData, &create)) FUZZ_CHECK(kName, create.device.size() <= kMaxData);
    server::vxi11::WriteArgs write;
    if (server::vxi11::decode(in, kMaxData, &write)) FUZZ_CHECK(kName, write.data.size() <= in.size());
    server::vxi11::ReadArgs read;
    server::vxi11::decode(in, &read);
    server::vxi11::GenericArgs generic;
    server::vxi11::decode(in, &generic);
    server::vxi11::LockArgs lock;
    server::vxi11::decode(in, &lock);
    server::vxi11::Mapping mapping;
    server::vxi11::decode(in, &mapping);
    std::int32_t link = 0;
    server::vxi11::decode_link(in, &link);
    FUZZ_CHECK(kName, !server::accepted_reply(call.xid, server::AcceptStatus::success, in.substr(0, 64)).empty());
}

}  // namespace

void server_records(const std::uint8_t *data, std::size_t size) {
    Input input(data, size);
    const std::vector<std::size_t> pieces = piece_sizes(input.byte(), 16);
    const std::string_view bytes = input.rest();

    std::vector<std::string> whole, split;
    server::RecordAssembler whole_assembler(kMaxRecord), split_assembler(kMaxRecord);
    const bool whole_ok = whole_assembler.feed(bytes, &whole);
    bool split_ok = true;
    in_pieces(bytes, pieces, [&](std::string_view piece) {
        if (split_ok) split_ok = split_assembler.feed(piece, &split);
    });
    FUZZ_CHECK(kName, whole_ok == split_ok);
    FUZZ_CHECK(kName, whole == split);
    for (const std::string &record : whole) {
        FUZZ_CHECK(kName, record.size() <= kMaxRecord);
        // Decoded from a copy at an odd address: no value may depend on the record's alignment.
        const std::string shifted = " " + record;
        decode_arguments(std::string_view(shifted).substr(1));
    }

    server::MessageFramer whole_framer(kMaxMessage), split_framer(kMaxMessage);
    const std::vector<server::MessageFramer::Message> messages = whole_framer.feed(bytes, true);
    std::vector<server::MessageFramer::Message> pieced;
    in_pieces(bytes, pieces, [&](std::string_view piece) {
        for (auto &m : split_framer.feed(piece, false)) pieced.push_back(std::move(m));
    });
    for (auto &m : split_framer.feed({}, true)) pieced.push_back(std::move(m));
    FUZZ_CHECK(kName, messages.size() == pieced.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        FUZZ_CHECK(kName, messages[i].bytes == pieced[i].bytes && messages[i].too_long == pieced[i].too_long);
        FUZZ_CHECK(kName, messages[i].bytes.size() <= kMaxMessage);
        total += messages[i].bytes.size();
    }
    FUZZ_CHECK(kName, total <= bytes.size());
}

}  // namespace vqd4k18::fuzz
