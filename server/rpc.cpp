/*
 * Reads and writes the ONC RPC messages that the servers exchange with their clients. On a stream,
 * RecordAssembler joins fragments into whole records, decode_call takes a record's header apart
 * and leaves the procedure's arguments, and the reply functions build the header that goes before
 * the results. StreamReply puts the record mark in front of a reply for a stream.
 */
#include "server/rpc.h"

#include "server/xdr.h"

#include <algorithm>

namespace vqd4k18::server {

namespace {

constexpr std::uint32_t kLastFragment = 0x80000000u;
constexpr std::uint32_t kCall = 0;
constexpr std::uint32_t kReply = 1;
constexpr std::uint32_t kAccepted = 0;
constexpr std::uint32_t kDenied = 1;
constexpr std::uint32_t kRpcMismatch = 0;
constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kAuthNone = 0;
constexpr std::size_t kMaxAuthBytes = 400;

void reply_header(XdrWriter &out, std::uint32_t xid) {
    out.u32(xid);
    out.u32(kReply);
}

}  // namespace

// State is kept between calls, so the stream may be split anywhere, even inside a mark. After
// false the assembler is in the middle of a record and the stream cannot be followed further.
bool RecordAssembler::feed(std::string_view bytes, std::vector<std::string> *records) {
    while (!bytes.empty()) {
        if (fragment_left_ == 0 && header_have_ < 4) {
            const std::size_t take = std::min<std::size_t>(4 - header_have_, bytes.size());
            std::copy_n(bytes.data(), take, header_ + header_have_);
            header_have_ += take;
            bytes.remove_prefix(take);
            if (header_have_ < 4) break;
            // The mark is big-endian: 80 00 00 28 is a last fragment of 40 bytes.
            const std::uint32_t mark = std::uint32_t{header_[0]} << 24 | std::uint32_t{header_[1]} << 16 |
                                       std::uint32_t{header_[2]} << 8 | header_[3];
            header_have_ = 0;
            last_fragment_ = (mark & kLastFragment) != 0;
            fragment_left_ = mark & ~kLastFragment;
            // Checked before any of the fragment is stored. The room left is compared, not a sum,
            // so a huge length cannot wrap: with a limit of 100 and 60 held, 41 is refused.
            if (fragment_left_ > max_record_ - std::min(max_record_, record_.size())) return false;
        }
        const std::size_t take = std::min(fragment_left_, bytes.size());
        record_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        fragment_left_ -= take;
        // A last fragment of length 0 completes its record here, in the same pass as its mark.
        if (fragment_left_ == 0 && last_fragment_) {
            records->push_back(std::move(record_));
            record_.clear();
            last_fragment_ = false;
        }
    }
    return true;
}

StreamReply::StreamReply(std::string message, std::string opaque)
    : message_(std::move(message)), opaque_(std::move(opaque)) {
    // The length counts the padding but not the mark's own four bytes; the whole reply goes as one
    // last fragment.
    const std::uint32_t length = static_cast<std::uint32_t>(message_.size() + opaque_.size() + pieces()[3].size());
    XdrWriter mark;
    mark.u32(kLastFragment | length);
    std::copy_n(mark.bytes().data(), sizeof mark_, mark_);
}

// The views point into this object, so it must outlive the sending. XDR pads to multiples of four:
// 5 opaque bytes get 3 zeros, 8 get none.
std::array<std::string_view, 4> StreamReply::pieces() const {
    static constexpr char kPadding[3] = {};
    return {std::string_view(mark_, sizeof mark_), message_, opaque_,
            std::string_view(kPadding, (4 - opaque_.size() % 4) % 4)};
}

CallStatus decode_call(std::string_view record, RpcCall *call) {
    XdrReader in(record);
    std::uint32_t type = 0, rpc_version = 0, flavor = 0;
    std::string_view body;
    if (!in.u32(&call->xid) || !in.u32(&type) || type != kCall || !in.u32(&rpc_version))
        return CallStatus::not_a_call;
    // The xid is already filled in here, so the mismatch reply can carry it.
    if (rpc_version != kRpcVersion) return CallStatus::rpc_mismatch;
    // Credentials and verifier of any flavour are taken as they come: the instrument asks none.
    if (!in.u32(&call->program) || !in.u32(&call->version) || !in.u32(&call->procedure) || !in.u32(&flavor) ||
        !in.opaque(kMaxAuthBytes, &body) || !in.u32(&flavor) || !in.opaque(kMaxAuthBytes, &body))
        return CallStatus::not_a_call;
    call->arguments = in.rest();
    return CallStatus::ok;
}

std::string accepted_reply(std::uint32_t xid, AcceptStatus status, std::string_view results) {
    XdrWriter out;
    reply_header(out, xid);
    out.u32(kAccepted);
    out.u32(kAuthNone);
    out.opaque({});
    out.u32(static_cast<std::uint32_t>(status));
    // Appended as they are: the caller passes results already encoded as XDR.
    out.bytes().append(results);
    return std::move(out.bytes());
}

std::string rpc_mismatch_reply(std::uint32_t xid) {
    XdrWriter out;
    reply_header(out, xid);
    out.u32(kDenied);
    out.u32(kRpcMismatch);
    // Lowest and highest version supported, both 2.
    out.u32(kRpcVersion);
    out.u32(kRpcVersion);
    return std::move(out.bytes());
}

}  // namespace vqd4k18::server
