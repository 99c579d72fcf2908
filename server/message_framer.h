// Where one client's program messages end in the bytes it sends (IEEE 488.2 §7.5): at a line
// feed or a carriage return (a CR LF pair ends one), or at END over VXI-11, but never inside a
// definite-length block, whose length says where it ends. A '#' inside a quoted string starts
// no block; a terminator inside one still ends the message, as the instrument's parser has it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::server {

class MessageFramer {
public:
    // Longest message kept; the bytes of a longer one are dropped up to its end.
    explicit MessageFramer(std::size_t max_message) : max_message_(max_message) {}

    struct Message {
        std::string bytes;       // the message, its terminator included
        bool too_long = false;   // its bytes past max_message were dropped: refuse it
    };

    // Consumes the bytes; end: the last of them carries END. Returns the messages they completed.
    std::vector<Message> feed(std::string_view bytes, bool end);
    // Drops the message being assembled (a device clear).
    void clear();
    bool empty() const { return current_.empty() && !too_long_; }

private:
    enum class Stage { text, string, block_digits, block_length, block_data };
    void finish(std::vector<Message> &out);

    const std::size_t max_message_;
    Stage stage_ = Stage::text;
    char quote_ = '"';
    std::size_t digits_left_ = 0;
    std::size_t block_left_ = 0;
    bool after_carriage_return_ = false;
    bool too_long_ = false;
    std::string current_;
};

}  // namespace vqd4k18::server
