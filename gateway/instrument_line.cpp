#include "gateway/instrument_line.h"

#include "core/driver.h"
#include "gateway/program_message.h"
#include "platform/resource.h"
#include "transfer/transfer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>

namespace vqd4k18::gateway {

namespace {

using server::Response;
using transfer::BinaryTransfer;

constexpr std::size_t kTextPiece = 4096;

bool is_stream(ViSession vi) { return session_kind(vi) != SessionKind::message; }

// How long a stream stays silent between the bytes of one answer, at most: a few characters at
// the line's speed on a serial line (none on a pseudo-terminal, which has no speed), a network's
// delay on a socket.
ViUInt32 settle_ms_of(ViSession vi, const std::string &resource) {
    constexpr ViUInt32 kSocketSettleMs = 2;
    constexpr double kCharactersOfSilence = 3, kBitsPerCharacter = 10;
    if (session_kind(vi) == SessionKind::raw_socket) return kSocketSettleMs;
    platform::Resource parsed;
    platform::OpenTransport open = nullptr;
    char *device = nullptr;
    if (platform::parse_resource_name(resource, &parsed, &open) >= VI_SUCCESS && !parsed.device.empty() &&
        (device = ::realpath(parsed.device.c_str(), nullptr))) {
        const bool pseudo_terminal = std::strncmp(device, "/dev/pts/", 9) == 0;
        std::free(device);
        if (pseudo_terminal) return 0;
    }
    ViUInt32 baud = 0;
    if (viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud) < VI_SUCCESS || baud == 0) baud = 9600;
    return static_cast<ViUInt32>(std::ceil(kCharactersOfSilence * kBitsPerCharacter * 1000.0 / baud));
}

// What is left of the time until deadline, in milliseconds; 0 once it has passed.
ViUInt32 ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<ViUInt32>(std::max<long long>(left, 0));
}

// A read that stopped for want of room: more of the message follows.
bool more_follows(ViStatus status) { return status == VI_SUCCESS_MAX_CNT; }

}  // namespace

InstrumentLine::InstrumentLine(Options options) : options_(std::move(options)) {}

InstrumentLine::~InstrumentLine() {
    if (session_ != VI_NULL) viClose(session_);
    if (resource_manager_ != VI_NULL) viClose(resource_manager_);
}

bool InstrumentLine::open() {
    if (session_ != VI_NULL) return true;
    if (resource_manager_ == VI_NULL && viOpenDefaultRM(&resource_manager_) < VI_SUCCESS) {
        resource_manager_ = VI_NULL;
        return false;
    }
    ViSession vi = VI_NULL;
    const ViStatus status = open_line(resource_manager_, const_cast<ViRsrc>(options_.resource.c_str()), &vi);
    if (status < VI_SUCCESS) return false;
    session_ = vi;
    stream_ = is_stream(vi);
    settle_ms_ = stream_ ? settle_ms_of(vi, options_.resource) : 0;
    stale_ = false;
    if (line_was_lost_) {
        std::fprintf(stderr, "vqd4k18-gateway: the instrument on %s is back\n", options_.resource.c_str());
        line_was_lost_ = false;
    }
    return true;
}

void InstrumentLine::lost() {
    if (session_ != VI_NULL) viClose(session_);
    session_ = VI_NULL;
    if (!line_was_lost_) {
        std::fprintf(stderr, "vqd4k18-gateway: lost the instrument on %s; opening it again at the next request\n",
                     options_.resource.c_str());
        line_was_lost_ = true;
    }
}

ViStatus InstrumentLine::set_timeout_until(Clock::time_point deadline) {
    const ViUInt32 left = ms_until(deadline);
    if (left == 0) return VI_ERROR_TMO;
    return viSetAttribute(session_, VI_ATTR_TMO_VALUE, left);
}

ViStatus InstrumentLine::write_all(std::string_view bytes) {
    ViUInt32 written = 0;
    return viWrite(session_, reinterpret_cast<ViBuf>(const_cast<char *>(bytes.data())),
                   static_cast<ViUInt32>(bytes.size()), &written);
}

Response InstrumentLine::failure(ViStatus status) {
    if (status == VI_ERROR_TMO) {
        stale_ = true;
        return status_only(Response::Status::timed_out);
    }
    lost();
    return status_only(Response::Status::failed);
}

Response InstrumentLine::exchange(std::string_view message, Clock::time_point deadline,
                                  const server::MessageSent &sent) {
    if (!open()) return status_only(Response::Status::failed);
    ViStatus status = VI_SUCCESS;
    if (stale_) {
        // The answer a read gave up on may arrive now; it belongs to nobody. It is read away until
        // the line has been quiet as long as the driver waits on its own lines.
        status = drain_answer(session_, kAnswerQuietMs, ms_until(deadline));
        if (status < VI_SUCCESS && status != VI_ERROR_TMO) return failure(status);
        stale_ = false;
    } else if (stream_ && (status = drop_late_bytes()) < VI_SUCCESS) {
        return failure(status);
    }
    const ProgramMessage scanned = scan_program_message(message);
    std::string out;
    out.reserve(scanned.content.size() + 1);
    out.append(scanned.content).push_back('\r');
    if ((status = set_timeout_until(deadline)) < VI_SUCCESS || (status = write_all(out)) < VI_SUCCESS)
        return failure(status);
    Response response;
    if (!scanned.query) return response;
    if (sent) sent();
    if ((status = read_answer(&response.bytes, deadline)) < VI_SUCCESS) return failure(status);
    return response;
}

// The answer of one query. A message-based link ends it by END. On a stream it ends at the
// carriage return, unless a definite-length block (IEEE 488.2 8.7.9) begins first -- at the start,
// or after a text header as a trace's -- whose data may hold carriage returns: then the data are
// read by the length its header gives, and what the instrument sends to close the answer until
// the line is quiet.
ViStatus InstrumentLine::read_answer(std::string *answer, Clock::time_point deadline) {
    char piece[kTextPiece];
    for (;;) {
        ViUInt32 got = 0;
        ViStatus status = set_timeout_until(deadline);
        if (status >= VI_SUCCESS) status = viRead(session_, reinterpret_cast<ViBuf>(piece), sizeof piece, &got);
        answer->append(piece, got);
        if (status < VI_SUCCESS) return status;
        if (answer->size() > options_.max_answer) {
            stale_ = true;
            return VI_ERROR_IO;
        }
        if (!stream_) {
            if (!more_follows(status)) return VI_SUCCESS;
            continue;
        }
        const BlockHeader block = find_block_header(*answer);
        if (block.complete) return read_block_rest(answer, block.data_at + block.length, deadline);
        // A header cut by the size of the piece goes on in the next one.
        if (!more_follows(status)) return VI_SUCCESS;
    }
}

// The block's data up to data_end, then the bytes that close the answer.
ViStatus InstrumentLine::read_block_rest(std::string *answer, std::size_t data_end, Clock::time_point deadline) {
    if (data_end > options_.max_answer) {
        stale_ = true;
        return VI_ERROR_IO;
    }
    BinaryTransfer binary(session_, 0);
    if (binary.status() < VI_SUCCESS) return binary.status();
    while (answer->size() < data_end) {
        const std::size_t at = answer->size();
        answer->resize(data_end);
        ViUInt32 got = 0;
        ViStatus status = set_timeout_until(deadline);
        if (status >= VI_SUCCESS)
            status = viRead(session_, reinterpret_cast<ViBuf>(&(*answer)[at]), static_cast<ViUInt32>(data_end - at), &got);
        answer->resize(at + got);
        if (status < VI_SUCCESS) return status;
    }
    const ViStatus status = read_trailer(answer, deadline);
    return status < VI_SUCCESS ? status : binary.end();
}

// What the instrument sends after a block to close the answer (a line end, or a few bytes that
// end in one), in binary mode: each byte as soon as it is there, so that the usual answer costs no
// wait at all; over once the line stays silent -- briefly after a line end, longer before one.
ViStatus InstrumentLine::read_trailer(std::string *answer, Clock::time_point deadline) {
    char piece[256];
    bool line_end = false;
    while (Clock::now() < deadline && answer->size() <= options_.max_answer) {
        ViUInt32 got = 0;
        const ViUInt32 wait = line_end ? settle_ms_ : static_cast<ViUInt32>(options_.quiet.count());
        ViStatus status = viSetAttribute(session_, VI_ATTR_TMO_VALUE, wait);
        if (status >= VI_SUCCESS) status = viRead(session_, reinterpret_cast<ViBuf>(piece), 1, &got);
        if (status == VI_ERROR_TMO && got == 0) return VI_SUCCESS;
        if (status < VI_SUCCESS && status != VI_ERROR_TMO) return status;
        answer->append(piece, got);
        // And whatever has arrived with it.
        status = viSetAttribute(session_, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE);
        if (status >= VI_SUCCESS) status = viRead(session_, reinterpret_cast<ViBuf>(piece), sizeof piece, &got);
        if (status < VI_SUCCESS && status != VI_ERROR_TMO) return status;
        answer->append(piece, got);
        line_end = answer->back() == '\r' || answer->back() == '\n';
    }
    return VI_ERROR_TMO;
}

// Bytes already waiting before a message goes out belong to no one's answer (the end of one that
// outlasted its trailer's silence): they are dropped without a wait.
ViStatus InstrumentLine::drop_late_bytes() {
    BinaryTransfer binary(session_, 0);
    ViStatus status = binary.status();
    if (status >= VI_SUCCESS) status = viSetAttribute(session_, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE);
    char piece[kTextPiece];
    ViUInt32 got = sizeof piece;
    while (status >= VI_SUCCESS && got == sizeof piece) {
        status = viRead(session_, reinterpret_cast<ViBuf>(piece), sizeof piece, &got);
        if (status == VI_ERROR_TMO) status = VI_SUCCESS;
    }
    return status < VI_SUCCESS ? status : binary.end();
}

std::optional<std::uint8_t> InstrumentLine::status_byte(Clock::time_point deadline) {
    if (!open()) return std::nullopt;
    if (!stream_) {
        ViUInt16 byte = 0;
        ViStatus status = set_timeout_until(deadline);
        if (status >= VI_SUCCESS) status = viReadSTB(session_, &byte);
        if (status < VI_SUCCESS) {
            failure(status);
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(byte);
    }
    const Response answer = exchange("*STB?", deadline);
    unsigned value = 0;
    const char *begin = answer.bytes.data();
    const char *end = begin + answer.bytes.size();
    while (begin < end && *begin == ' ') ++begin;
    const auto parsed = std::from_chars(begin, end, value);
    if (answer.status != Response::Status::ok || parsed.ec != std::errc() || value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

void InstrumentLine::device_clear(Clock::time_point deadline) {
    if (!open()) return;
    ViStatus status = set_timeout_until(deadline);
    if (status >= VI_SUCCESS) status = stream_ ? write_all("\r") : viClear(session_);
    if (status >= VI_SUCCESS && stream_)
        status = drain_answer(session_, static_cast<ViUInt32>(options_.quiet.count()), ms_until(deadline));
    if (status < VI_SUCCESS && status != VI_ERROR_TMO) lost();
}

}  // namespace vqd4k18::gateway
