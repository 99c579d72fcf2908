// The I/O trace and the capture: one line per exchange, written whole, to VQD4K18_TRACE's file (or
// standard error) or VQD4K18_CAPTURE's file.
#include "platform/io_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <sys/time.h>

#include <fcntl.h>
#include <unistd.h>

namespace vqd4k18::platform {

// One trace target, shared by every session that traces to it.
class TraceFile {
public:
    // owned is false for standard error, which the program goes on using after the last trace is
    // gone.
    TraceFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~TraceFile() {
        if (owned_) ::close(fd_);
    }
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // A write() may take only part of the line, so the loop goes on from where it stopped, and an
    // interrupted call is repeated. The lock covers the whole loop: released between parts, it
    // would let another thread's line land in the middle of this one.
    void write_line(const std::string &line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const char *data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a trace that cannot be written is not the session's failure
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    std::mutex mutex_;
    int fd_;
    bool owned_;
};

namespace {

constexpr char kTraceVariable[] = "VQD4K18_TRACE";
constexpr char kCaptureVariable[] = "VQD4K18_CAPTURE";
constexpr std::size_t kTextShown = 1024;  // bytes of one text piece before the rest is only counted
constexpr std::size_t kBlockBytesShown = 8;  // at each end of a piece of block data

// Targets in use by path, so that sessions of one file share its descriptor.
struct TraceFiles {
    std::mutex mutex;
    // Weak, so the map does not keep a file open: its descriptor closes when the last session
    // holding it goes.
    std::map<std::string, std::weak_ptr<TraceFile>> open;
    std::set<std::string> refused;  // files that could not be opened, said once each
};

TraceFiles &trace_files() {
    static TraceFiles files;
    return files;
}

}  // namespace

std::shared_ptr<TraceFile> open_trace_file(const std::string &path, const char *what) {
    TraceFiles &files = trace_files();
    const std::lock_guard<std::mutex> lock(files.mutex);
    // The first use of a path creates an empty entry here, and an expired one stays behind after
    // its sessions end. Both give null from lock(), and the file is then opened anew. The mutex is
    // held throughout, so two sessions opening at once end up with one TraceFile.
    if (std::shared_ptr<TraceFile> file = files.open[path].lock()) return file;
    std::shared_ptr<TraceFile> file;
    if (path == "-") {
        file = std::make_shared<TraceFile>(STDERR_FILENO, false);
    } else {
        // Appended to, never replaced: a trace often spans several runs of a program.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (files.refused.insert(path).second)
                std::fprintf(stderr, "vqd4k18: cannot open %s %s: %s\n", what, path.c_str(), std::strerror(errno));
            return nullptr;
        }
        file = std::make_shared<TraceFile>(fd, true);
    }
    files.open[path] = file;
    return file;
}

namespace {

void append_timestamp(std::string &line) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // The microseconds are padded to six digits, as they are a decimal fraction: 1234 must read
    // .001234, not .1234. n is the length strftime() wrote, so this overwrites its terminating
    // null.
    std::snprintf(text + n, sizeof text - n, ".%06ld", static_cast<long>(now.tv_usec));
    line += text;
}

const char *direction_word(TraceDirection direction) {
    switch (direction) {
    case TraceDirection::write: return "write";
    case TraceDirection::read: return "read";
    case TraceDirection::dropped: return "dropped";
    }
    return "?";
}

void append_status(std::string &line, ViStatus status) {
    if (const char *name = status_name(status)) {
        line += name;
        return;
    }
    char code[16];
    // Error codes are negative, and the cast keeps their bit pattern, giving the form 0xBFFF0015.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    line += code;
}

void append_hex(std::string &line, const unsigned char *data, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) line += ' ';
        line += kDigits[data[i] >> 4];
        line += kDigits[data[i] & 0x0F];
    }
}

}  // namespace

// The quote and the backslash are escaped so that a reader can tell where the text ends and where
// an escape starts. Other unprintable bytes take exactly two hex digits: 0x1B followed by the
// character 3 becomes \x1b3, still readable as two bytes.
void append_escaped_byte(std::string &line, unsigned char byte) {
    switch (byte) {
    case '\r': line += "\\r"; return;
    case '\n': line += "\\n"; return;
    case '"': line += "\\\""; return;
    case '\\': line += "\\\\"; return;
    default: break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
        line += static_cast<char>(byte);
        return;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    line += escaped;
}

namespace {

void append_base64(std::string &line, const unsigned char *data, std::size_t count) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    // Three bytes make 24 bits, written as four 6-bit characters: 4D 61 6E gives the values 19,
    // 22, 5 and 46, so TWFu.
    for (; i + 3 <= count; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        line += kAlphabet[v >> 18];
        line += kAlphabet[(v >> 12) & 63];
        line += kAlphabet[(v >> 6) & 63];
        line += kAlphabet[v & 63];
    }
    // One or two bytes left over are filled up with zero bits and the group with '=': 4D alone
    // gives TQ==, and 4D 61 gives TWE=.
    if (i < count) {
        const bool two = i + 2 == count;
        const unsigned v = (data[i] << 16) | (two ? data[i + 1] << 8 : 0);
        line += kAlphabet[v >> 18];
        line += kAlphabet[(v >> 12) & 63];
        line += two ? kAlphabet[(v >> 6) & 63] : '=';
        line += '=';
    }
}

// Builds the bytes part of a line: quoted text pieces and block pieces in turn.
class Describer {
public:
    // Holds references to the line and the cursor. The cursor belongs to the session and outlives
    // this object, which is how a block is followed from one exchange to the next.
    Describer(std::string &line, BlockCursor &cursor, TraceDetail detail)
        : line_(line), cursor_(cursor), detail_(detail) {}
    // Text at the end of the piece is still open here, so the closing quote, and the count of
    // bytes left out, are written on destruction.
    ~Describer() { close_text(); }

    void describe(const unsigned char *data, std::size_t count) {
        std::size_t i = 0;
        while (i < count) {
            if (cursor_.expect == BlockCursor::Expect::data) {
                // The piece ends with the block or with the buffer, whichever comes first. A
                // 200-byte read that starts with the 8 bytes #6200000 leaves min(200000, 192) =
                // 192 bytes of data.
                const auto left = static_cast<std::size_t>(
                    std::min<std::uint64_t>(cursor_.length - cursor_.offset, count - i));
                block_piece(data + i, left);
                i += left;
                continue;
            }
            // The byte is written before the state moves on, so the whole header, its last length
            // digit included, stands in the quoted text and the data piece starts right after it.
            text_byte(data[i]);
            follow_header(data[i]);
            ++i;
        }
    }

private:
    // The definite-length block header, #<n><n digits of length>, one byte at a time, so that a
    // header split across reads is still followed.
    void follow_header(unsigned char byte) {
        const bool digit = byte >= '0' && byte <= '9';
        switch (cursor_.expect) {
        case BlockCursor::Expect::text:
            if (byte == '#') cursor_.expect = BlockCursor::Expect::digit_count;
            break;
        case BlockCursor::Expect::digit_count:
            // A count of 0 announces no length to follow, so what comes after #0 is treated as
            // plain text.
            if (digit && byte != '0') {
                cursor_.digits_left = static_cast<std::size_t>(byte - '0');
                cursor_.length = 0;
                cursor_.expect = BlockCursor::Expect::length;
            } else {
                // A '#' that breaks off one header may itself begin another, as in ##15, so it is
                // not passed over as text.
                cursor_.expect = byte == '#' ? BlockCursor::Expect::digit_count : BlockCursor::Expect::text;
            }
            break;
        case BlockCursor::Expect::length:
            if (!digit) {
                cursor_.expect = byte == '#' ? BlockCursor::Expect::digit_count : BlockCursor::Expect::text;
                break;
            }
            // digits_left starts at 9 at most, so the length stays below 10^9 and cannot overflow.
            cursor_.length = cursor_.length * 10 + static_cast<std::uint64_t>(byte - '0');
            if (--cursor_.digits_left == 0) {
                cursor_.offset = 0;
                // An empty block, #10, goes straight back to text. In the data state it would
                // produce a piece of no bytes, for which the summary has no last position to give.
                cursor_.expect = cursor_.length > 0 ? BlockCursor::Expect::data : BlockCursor::Expect::text;
            }
            break;
        case BlockCursor::Expect::data: break;
        }
    }

    void text_byte(unsigned char byte) {
        if (!in_text_) {
            separate();
            line_ += '"';
            in_text_ = true;
            text_count_ = 0;
        }
        // Counting goes on past the limit so that close_text() can say how much was left out: 1030
        // bytes of text show 1024 and then <6 more bytes>.
        if (text_count_++ >= kTextShown && detail_ == TraceDetail::summary) return;
        append_escaped_byte(line_, byte);
    }

    void close_text() {
        if (!in_text_) return;
        line_ += '"';
        in_text_ = false;
        if (text_count_ > kTextShown && detail_ == TraceDetail::summary) {
            char more[48];
            std::snprintf(more, sizeof more, " <%zu more bytes>", text_count_ - kTextShown);
            line_ += more;
        }
    }

    void block_piece(const unsigned char *data, std::size_t count) {
        // Ends the quoted header before the data piece begins. It does nothing when the exchange
        // starts in the middle of a block.
        close_text();
        separate();
        if (detail_ == TraceDetail::whole) {
            char head[48];
            std::snprintf(head, sizeof head, "<data %zu: ", count);
            line_ += head;
            append_base64(line_, data, count);
            line_ += '>';
        } else {
            summarise_block_piece(data, count);
        }
        // Moved on only after the piece is written, because the summary gives positions from the
        // old offset: after bytes 0-191, the next 200 are 192-391. Once the length is reached,
        // what follows, such as a line end, is text again.
        cursor_.offset += count;
        if (cursor_.offset == cursor_.length) cursor_.expect = BlockCursor::Expect::text;
    }

    void summarise_block_piece(const unsigned char *data, std::size_t count) {
        char place[96];
        std::snprintf(place, sizeof place, "<block bytes %llu-%llu of %llu: ",
                      static_cast<unsigned long long>(cursor_.offset),
                      static_cast<unsigned long long>(cursor_.offset + count - 1),
                      static_cast<unsigned long long>(cursor_.length));
        line_ += place;
        // Up to 16 bytes are shown in full, since the two ends would meet or overlap. With 17,
        // eight are shown from each end and one is left out.
        if (count <= 2 * kBlockBytesShown) {
            append_hex(line_, data, count);
        } else {
            append_hex(line_, data, kBlockBytesShown);
            line_ += " ... ";
            append_hex(line_, data + count - kBlockBytesShown, kBlockBytesShown);
        }
        line_ += '>';
    }

    void separate() {
        if (pieces_++ > 0) line_ += ' ';
    }

    std::string &line_;
    BlockCursor &cursor_;
    TraceDetail detail_;
    bool in_text_ = false;
    std::size_t text_count_ = 0;
    int pieces_ = 0;
};

}  // namespace

// The environment is read at each call, so a change to the variable applies to sessions opened
// later, not to those already open.
std::unique_ptr<SessionTrace> SessionTrace::for_new_session(const std::string &resource_name, TraceDetail detail) {
    const bool whole = detail == TraceDetail::whole;
    const char *path = std::getenv(whole ? kCaptureVariable : kTraceVariable);
    if (!path || !*path) return nullptr;
    // Standard error is for people; a capture is for serving again, so it goes to a file.
    if (whole && std::strcmp(path, "-") == 0) return nullptr;
    std::shared_ptr<TraceFile> file = open_trace_file(path, whole ? "the capture" : "the I/O trace");
    if (!file) return nullptr;
    return std::make_unique<SessionTrace>(std::move(file), resource_name, detail);
}

// There is no session yet, so a dash stands where the handle would be. The target is held just for
// this line; if no session shares it, the file is closed again on return.
void SessionTrace::log_failed_open(const std::string &resource_name, ViStatus status, const char *cause) {
    const char *path = std::getenv(kTraceVariable);
    if (!path || !*path) return;
    const std::shared_ptr<TraceFile> file = open_trace_file(path, "the I/O trace");
    if (!file) return;
    std::string line;
    append_timestamp(line);
    line += " [- ";
    line += resource_name;
    line += "] open ";
    append_status(line, status);
    line += " \"";
    line += cause;
    line += "\"\n";
    file->write_line(line);
}

SessionTrace::SessionTrace(std::shared_ptr<TraceFile> file, const std::string &resource_name, TraceDetail detail)
    : file_(std::move(file)), resource_name_(resource_name), detail_(detail) {}

SessionTrace::~SessionTrace() = default;

// Only the final write is under a lock. line_ and the two cursors have none, so calls on one
// SessionTrace must come one at a time.
void SessionTrace::log(ViSession handle, TraceDirection direction, const unsigned char *data, std::size_t count,
                       ViStatus status) {
    // A new message ends whatever answer was being followed.
    if (direction == TraceDirection::write) received_ = BlockCursor{};
    // Clearing the string normally keeps its storage, which saves allocating again for each
    // exchange.
    line_.clear();
    append_timestamp(line_);
    char head[64];
    std::snprintf(head, sizeof head, " [%lu ", static_cast<unsigned long>(handle));
    line_ += head;
    line_ += resource_name_;
    std::snprintf(head, sizeof head, "] %s %zu ", direction_word(direction), count);
    line_ += head;
    append_status(line_, status);
    // An exchange without bytes, such as a read that timed out, ends after its status, with no
    // empty quotes.
    if (count > 0) {
        line_ += ' ';
        // Dropped bytes move the same cursor as read ones, because they are part of the same
        // answer; otherwise a block partly discarded would be followed from the wrong place. sent_
        // is not reset between writes, so a block sent in several goes on. The temporary Describer
        // is destroyed at the end of this statement, which puts the closing quote ahead of the
        // newline.
        Describer(line_, direction == TraceDirection::write ? sent_ : received_, detail_).describe(data, count);
    }
    line_ += '\n';
    file_->write_line(line_);
}

}  // namespace vqd4k18::platform
