#include "server/message_framer.h"

#include <algorithm>

namespace vqd4k18::server {

std::vector<MessageFramer::Message> MessageFramer::feed(std::string_view bytes, bool end) {
    std::vector<Message> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (after_carriage_return_) {
            after_carriage_return_ = false;
            if (c == '\n' && stage_ == Stage::text && current_.empty()) continue;  // the LF of CR LF
        }
        if (stage_ == Stage::block_data) {
            // The block's bytes in one step: a trace is not looked at byte by byte.
            // Kept up to the room left, as text is, so that the message is the same however
            // the stream is split.
            const std::size_t take = std::min(block_left_, bytes.size() - i);
            const std::size_t room = max_message_ - std::min(current_.size(), max_message_);
            current_.append(bytes.substr(i, std::min(take, room)));
            if (take > room) too_long_ = true;
            block_left_ -= take;
            i += take - 1;
            if (block_left_ == 0) stage_ = Stage::text;
            continue;
        }
        if (current_.size() < max_message_)
            current_.push_back(c);
        else
            too_long_ = true;
        switch (stage_) {
        case Stage::text:
            if (c == '"' || c == '\'') {
                quote_ = c;
                stage_ = Stage::string;
            } else if (c == '#') {
                stage_ = Stage::block_digits;
            }
            break;
        case Stage::string:
            if (c == quote_) stage_ = Stage::text;  // a doubled quote leaves and enters again
            break;
        case Stage::block_digits:
            // #0, the indefinite form, and anything else are no length: the parser refuses them.
            stage_ = Stage::text;
            if (c >= '1' && c <= '9') {
                digits_left_ = static_cast<std::size_t>(c - '0');
                block_left_ = 0;
                stage_ = Stage::block_length;
            }
            break;
        case Stage::block_length:
            if (c < '0' || c > '9') {
                stage_ = Stage::text;
                break;
            }
            // Bounded: a longer block than a message may hold is dropped as it arrives anyway.
            block_left_ = std::min(block_left_ * 10 + static_cast<std::size_t>(c - '0'), max_message_ + 1);
            if (--digits_left_ == 0) stage_ = block_left_ ? Stage::block_data : Stage::text;
            continue;
        case Stage::block_data: break;
        }
        if (c == '\n' || c == '\r') {
            after_carriage_return_ = c == '\r';
            finish(out);
        }
    }
    if (end && !empty()) finish(out);
    return out;
}

void MessageFramer::finish(std::vector<Message> &out) {
    out.push_back({std::move(current_), too_long_});
    clear();
}

void MessageFramer::clear() {
    current_.clear();
    stage_ = Stage::text;
    too_long_ = false;
    block_left_ = 0;
    digits_left_ = 0;
}

}  // namespace vqd4k18::server
