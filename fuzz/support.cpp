// What the harnesses share: reporting a broken invariant and taking the fuzzer's input apart.
#include "fuzz/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace vqd4k18::fuzz {

void fail(const char *target, const char *what) {
    std::fprintf(stderr, "fuzz %s: invariant broken: %s\n", target, what);
    // Aborting raises SIGABRT, which libFuzzer reports as a crash, keeping the input that caused
    // it.
    std::abort();
}

// The separator is consumed but not returned: with ';' on "ab;cd" this gives "ab" and the next
// read starts at 'c'. A leading separator gives an empty part, as does an input already used up.
std::string_view Input::until(std::uint8_t separator) {
    const std::size_t begin = pos_;
    while (pos_ < size_ && data_[pos_] != separator) ++pos_;
    const std::string_view part(reinterpret_cast<const char *>(data_) + begin, pos_ - begin);
    if (pos_ < size_) ++pos_;
    return part;
}

std::string_view Input::rest() {
    const std::size_t begin = pos_ < size_ ? pos_ : size_;
    pos_ = size_;
    return {reinterpret_cast<const char *>(data_) + begin, size_ - begin};
}

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, since protection works by page: with 4096-byte pages, 1 and 4096
    // both give 4096, and 4097 gives 8192. A size of 0 gives 0, so the two guard pages meet and
    // nothing is writable.
    const std::size_t inner = (size + page - 1) / page * page;
    map_size_ = inner + 2 * page;
    map_ = ::mmap(nullptr, map_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) fail("support", "mmap of a guarded buffer");
    auto *base = static_cast<unsigned char *>(map_);
    if (inner > 0 && ::mprotect(base + page, inner, PROT_READ | PROT_WRITE) != 0)
        fail("support", "mprotect of a guarded buffer");
    // The region ends where the trailing guard page begins; a read or write one byte past it faults.
    data_ = base + page + inner - size;
}

GuardedBuffer::~GuardedBuffer() { ::munmap(map_, map_size_); }

ViStatus ReplayTransport::write_all(const unsigned char *data, std::size_t count, bool) {
    const std::size_t taken = written_->size();
    // The bytes already in written_ serve as the count of what the line has taken. With a limit of
    // 10 and 8 taken, a write of 5 records 2 and fails; each later non-empty write records nothing
    // and fails too.
    if (taken + count > script_.fail_write_after) {
        const std::size_t room = script_.fail_write_after > taken ? script_.fail_write_after - taken : 0;
        written_->append(reinterpret_cast<const char *>(data), room);
        return VI_ERROR_IO;
    }
    written_->append(reinterpret_cast<const char *>(data), count);
    return VI_SUCCESS;
}

ViStatus ReplayTransport::read_some(unsigned char *dst, std::size_t max, int, std::size_t *got, bool *end) {
    *got = 0;
    *end = false;
    const std::size_t left = script_.answer.size() - sent_;
    if (left == 0) return script_.hang_up_at_end ? VI_ERROR_CONN_LOST : VI_ERROR_TMO;
    std::size_t count = left < max ? left : max;
    if (!script_.pieces.empty()) {
        // piece_ advances on each read that has data left, even when max or the end of the answer
        // cuts the piece short; the uncut remainder is not carried into the next read.
        const std::size_t piece = script_.pieces[piece_++ % script_.pieces.size()];
        if (piece < count) count = piece;
    }
    std::memcpy(dst, script_.answer.data() + sent_, count);
    sent_ += count;
    *got = count;
    *end = script_.end_after_answer && sent_ == script_.answer.size();
    return VI_SUCCESS;
}

ReplaySession::ReplaySession(Script script, ViUInt16 interface_type, bool raw_socket) {
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) fail("support", "no resource manager");
    // The transport records into this object's own string, so the session must be closed before
    // written is destroyed.
    auto transport = std::make_unique<ReplayTransport>(std::move(script), interface_type, &written);
    platform::NetworkEndpoint socket;
    socket.socket = true;
    socket.address = "127.0.0.1";
    socket.port = 5025;
    if (platform::open_session_on(rm, std::move(transport), "REPLAY::INSTR", 0, &vi, raw_socket ? &socket : nullptr) !=
        VI_SUCCESS)
        fail("support", "no replay session");
    viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r');
    // A serial session stops at the carriage return through ASRL_END_IN below, so the general
    // switch is on only for a raw socket.
    viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, raw_socket ? VI_TRUE : VI_FALSE);
    if (interface_type == VI_INTF_ASRL) {
        viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR);
        viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE);
    }
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0);
    viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, kReplayBufferSize);
    viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
    viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
}

// Closing the resource manager also closes the sessions opened through it, vi included; written is
// still alive here, as members go after this body.
ReplaySession::~ReplaySession() { viClose(rm); }

ViUInt32 ReplaySession::timeout() const {
    ViUInt32 value = 0;
    viGetAttribute(vi, VI_ATTR_TMO_VALUE, &value);
    return value;
}

ViUInt16 ReplaySession::end_in() const {
    ViUInt16 value = 0;
    viGetAttribute(vi, VI_ATTR_ASRL_END_IN, &value);
    return value;
}

std::vector<std::size_t> piece_sizes(std::uint8_t seed, std::size_t max_piece) {
    // An empty list means unsplit delivery to a Script, and returning early also keeps the modulo
    // below from dividing by zero.
    if (seed == 0 || max_piece == 0) return {};
    std::vector<std::size_t> sizes(8);
    unsigned state = seed;
    for (std::size_t &size : sizes) {
        state = state * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat quickly. Seed 1
        // with max_piece 16 gives state 1103527590, shifted 16838, remainder 6, so a first size of
        // 7.
        size = 1 + (state >> 16) % max_piece;
    }
    return sizes;
}

}  // namespace vqd4k18::fuzz
