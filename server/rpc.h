// The server's half of ONC RPC (RFC 5531) over a stream or a datagram: record marking, a call's
// header, and the replies. Written here rather than taken from libtirpc's server side, so that
// every size a peer announces is bounded before anything is kept, and the calls are decoded
// from bytes held whole (see xdr.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::server {

// Record marking: fragments of up to 2^31 - 1 bytes, the last one flagged, make a record.
class RecordAssembler {
public:
    explicit RecordAssembler(std::size_t max_record) : max_record_(max_record) {}
    // Appends the records the bytes complete; false when a record would exceed max_record (the
    // connection is not worth keeping: nothing of it has been allocated).
    bool feed(std::string_view bytes, std::vector<std::string> *records);
    // Part of a record has arrived and waits for the rest.
    bool partial() const { return header_have_ > 0 || !record_.empty() || fragment_left_ > 0; }

private:
    const std::size_t max_record_;
    unsigned char header_[4] = {};
    std::size_t header_have_ = 0;
    std::size_t fragment_left_ = 0;
    bool last_fragment_ = false;
    std::string record_;
};

// One reply as a record for a stream, in the pieces it is sent as: its mark, the message, and
// the bytes of an opaque that ends the results with their padding. A device_read's data goes
// out from where it lies (an answer taken off its queue whole) instead of being copied into the
// message, which then ends with the opaque's length word.
class StreamReply {
public:
    StreamReply() = default;  // no reply at all
    StreamReply(std::string message, std::string opaque = {});
    bool empty() const { return message_.empty(); }
    std::array<std::string_view, 4> pieces() const;

private:
    char mark_[4] = {};
    std::string message_;
    std::string opaque_;
};

struct RpcCall {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    std::string_view arguments;  // into the record
};

enum class CallStatus {
    ok,
    not_a_call,    // garbage, or a reply: nothing is answered
    rpc_mismatch,  // RPC version other than 2: answered with rpc_mismatch_reply
};
CallStatus decode_call(std::string_view record, RpcCall *call);

enum class AcceptStatus : std::uint32_t {
    success = 0,
    program_unavailable = 1,
    program_mismatch = 2,
    procedure_unavailable = 3,
    garbage_arguments = 4,
};
// An accepted reply; results: the procedure's encoded results (or, for program_mismatch, the
// lowest and highest versions).
std::string accepted_reply(std::uint32_t xid, AcceptStatus status, std::string_view results = {});
std::string rpc_mismatch_reply(std::uint32_t xid);

}  // namespace vqd4k18::server
