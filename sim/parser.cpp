// The parser of program messages: bytes in, commands with their header paths and arguments out.
#include "sim/parser.h"

#include <algorithm>

namespace vqd4k18::sim {

namespace {

// A carriage return or a line feed ends a message; a CR LF pair ends it once.
bool is_end(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Works from the resolved header, so a relative header is logged with its full path. Strings come
// out in double quotes whichever quote was received, and a block gets its prefix rebuilt: five
// bytes HELLO give #15HELLO.
std::string Command::text() const {
    std::string line = header;
    if (query) line += '?';
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        line += i == 0 ? ' ' : ',';
        const Argument &argument = arguments[i];
        switch (argument.kind) {
        case Argument::Kind::plain:
            line += argument.text;
            break;
        case Argument::Kind::string:
            line += '"';
            // A double quote inside the text is written twice, the same form the string stages of
            // step() read back as one.
            for (char c : argument.text) line.append(c == '"' ? 2 : 1, c);
            line += '"';
            break;
        case Argument::Kind::block: {
            const std::string length = std::to_string(argument.text.size());
            line += '#';
            line += std::to_string(length.size());
            line += length;
            line += argument.text;
            break;
        }
        }
    }
    return line;
}

// All progress lives in the members, so a message may be split between calls at any byte, even
// inside a block or between CR and LF.
std::vector<Command> Parser::feed(std::string_view bytes) {
    std::vector<Command> out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (stage_ == Stage::block_data) {
            // Block data is taken by its length, whatever it holds (IEEE 488.2 §7.7.6).
            const std::size_t take = std::min(block_left_, bytes.size() - i);
            current_.arguments.back().text.append(bytes.data() + i, take);
            message_bytes_ += take;
            block_left_ -= take;
            i += take;
            // The byte after the data goes through step() again, where only a blank, a comma or a
            // terminator is accepted.
            if (block_left_ == 0) stage_ = Stage::after_argument;
            continue;
        }
        const char c = bytes[i++];
        const bool line_feed_of_pair = after_carriage_return_ && c == '\n';
        after_carriage_return_ = false;
        // Dropped before it is counted, so message_bytes_ stays 0 after CR LF and end_input()
        // finds nothing to end. The flag lasts for one byte: in CR LF LF the last one ends an
        // empty message.
        if (line_feed_of_pair) continue;
        // The byte that crosses the limit is still passed to step(), so a terminator there ends
        // the message instead of being skipped.
        if (++message_bytes_ > max_message && stage_ != Stage::skip_message) {
            fail(Error::command_error, Stage::skip_message);
        }
        step(c, out);
    }
    return out;
}

std::vector<Command> Parser::end_input() {
    std::vector<Command> out;
    if (message_bytes_ == 0) return out;
    // Needed before the line feed below, because step() ignores bytes in the block_data stage and
    // the message would never end.
    if (stage_ == Stage::block_data) fail(Error::invalid_block_data, Stage::skip_message);
    step('\n', out);
    return out;
}

// In the switch, return means the command goes on and break means c has ended it, which leads to
// finish_command() at the bottom. A case that calls step() again must return, since the inner call
// has already done any finishing.
void Parser::step(char c, std::vector<Command> &out) {
    const bool terminator = is_end(c) || c == ';';
    switch (stage_) {
    case Stage::leading:
        if (is_end(c)) {
            // No command is open here, but earlier ones may be waiting: in "A;" and a line feed,
            // this is what releases A.
            end_message(c, out);
        } else if (c != ';' && !is_blank(c)) {
            current_.header.push_back(c);
            stage_ = Stage::header;
        }
        return;

    case Stage::header:
        if (terminator) break;
        if (is_blank(c)) {
            stage_ = Stage::before_argument;
        } else if (current_.header.size() >= max_header) {
            fail(Error::command_header_error, Stage::skip_command);
        } else {
            current_.header.push_back(c);
        }
        return;

    case Stage::before_argument:
        if (is_blank(c)) return;
        if (terminator) {
            // A comma promised another argument, as in "A 1,". The stage passed does not matter,
            // because the break resets it at once.
            if (after_comma_) fail(Error::syntax_error, stage_);
            break;
        }
        if (c == ',') {
            fail(Error::syntax_error, Stage::skip_command);
        } else if (current_.arguments.size() >= max_arguments) {
            fail(Error::parameter_not_allowed, Stage::skip_command);
        } else if (c == '"' || c == '\'') {
            // Remembered so that the other kind of quote can stand inside the string as plain
            // data.
            quote_ = c;
            begin_argument(Argument::Kind::string);
            stage_ = Stage::string;
        } else if (c == '#') {
            begin_argument(Argument::Kind::block);
            stage_ = Stage::block_digits;
        } else {
            begin_argument(Argument::Kind::plain);
            current_.arguments.back().text.push_back(c);
            stage_ = Stage::plain;
        }
        return;

    case Stage::plain:
        if (terminator || c == ',') {
            finish_argument();
            if (terminator) break;
            after_comma_ = true;
            stage_ = Stage::before_argument;
        } else {
            current_.arguments.back().text.push_back(c);
        }
        return;

    case Stage::string:
        if (c == quote_) {
            // Whether this quote closes the string or is half of a doubled one depends on the next
            // byte. A ';' inside the quotes is data, but a line end is not, so an unclosed string
            // cannot swallow the next message.
            stage_ = Stage::string_quote;
        } else if (is_end(c)) {
            fail(Error::invalid_string_data, stage_);
            break;
        } else {
            current_.arguments.back().text.push_back(c);
        }
        return;

    case Stage::string_quote:
        if (c == quote_) {  // a doubled quote stands for one
            current_.arguments.back().text.push_back(c);
            stage_ = Stage::string;
            return;
        }
        stage_ = Stage::after_argument;
        // c is not part of the string, so it is judged again as the byte following an argument: in
        // "ab"x the x is a syntax error.
        step(c, out);
        return;

    case Stage::after_argument:
        if (is_blank(c)) return;
        if (terminator) break;
        if (c == ',') {
            after_comma_ = true;
            stage_ = Stage::before_argument;
        } else {
            fail(Error::syntax_error, Stage::skip_command);
        }
        return;

    case Stage::block_digits:
        if (c >= '1' && c <= '9') {
            block_digits_left_ = static_cast<std::size_t>(c - '0');
            block_left_ = 0;
            stage_ = Stage::block_length;
        } else if (c == '0') {
            // The indefinite form ends at a line feed with END, which a serial line cannot
            // carry; there is no length to skip it by.
            fail(Error::invalid_block_data, Stage::skip_message);
        } else {
            // Not a block: a plain argument that begins with '#' (#H1F and the like).
            Argument &argument = current_.arguments.back();
            argument.kind = Argument::Kind::plain;
            argument.text = "#";
            stage_ = Stage::plain;
            // c was read as a digit count but belongs to the argument, so it is taken again: for
            // #H1F the text grows from "#" to "#H".
            step(c, out);
        }
        return;

    case Stage::block_length:
        if (!is_digit(c)) {
            fail(Error::invalid_block_data, Stage::skip_message);
            // This byte already ends the message; staying in skip_message would discard the
            // following one as well.
            if (is_end(c)) break;
            return;
        }
        // Saturates above the limit, so that no length can overflow.
        block_left_ = std::min(block_left_ * 10 + static_cast<std::size_t>(c - '0'), max_message + 1);
        if (--block_digits_left_ > 0) return;
        // Checked on the announced length, before any data is stored. message_bytes_ already holds
        // the header and the block's prefix.
        if (message_bytes_ + block_left_ > max_message) {
            fail(Error::command_error, Stage::skip_message);
        } else {
            // An empty block (#10) is complete here; in block_data, end_input() would refuse it as
            // cut short.
            stage_ = block_left_ > 0 ? Stage::block_data : Stage::after_argument;
        }
        return;

    case Stage::block_data:  // taken in bulk by feed()
        return;

    case Stage::skip_command:
        // Only this command is lost: those after the ';' are still parsed.
        if (terminator) break;
        return;

    case Stage::skip_message:
        if (is_end(c)) break;
        return;
    }

    // c ends the command, and with a carriage return or line feed the message.
    finish_command();
    // Must follow finish_command(), so that the last command is in message_ when end_message()
    // marks it.
    if (is_end(c)) end_message(c, out);
}

void Parser::begin_argument(Argument::Kind kind) {
    current_.arguments.push_back({kind, {}});
    after_comma_ = false;
}

void Parser::finish_argument() {
    std::string &text = current_.arguments.back().text;
    while (!text.empty() && is_blank(text.back())) text.pop_back();
}

void Parser::fail(Error error, Stage then) {
    // The first error is kept, as later ones may only follow from it.
    if (current_.error == Error::none) current_.error = error;
    stage_ = then;
}

void Parser::finish_command() {
    // A command that failed to parse leaves path_ as it was. resolve_path() can itself set an
    // error and empty the header, as for a lone "?", so the error is tested again below.
    if (current_.error == Error::none && !current_.header.empty()) resolve_path(current_);
    if (current_.error != Error::none || !current_.header.empty()) message_.push_back(std::move(current_));
    current_ = Command{};
    after_comma_ = false;
    stage_ = Stage::leading;
}

void Parser::end_message(char terminator, std::vector<Command> &out) {
    if (!message_.empty()) {
        message_.back().ends_message = true;
        for (Command &command : message_) out.push_back(std::move(command));
        message_.clear();
    }
    // Only a carriage return can open a CR LF pair; after a line feed, another one ends a message
    // of its own.
    after_carriage_return_ = terminator == '\r';
    // Each program message starts again at the root.
    path_.clear();
    message_bytes_ = 0;
    stage_ = Stage::leading;
}

// Needs a header that is not empty, which finish_command() checks.
void Parser::resolve_path(Command &command) {
    std::string &header = command.header;
    if (header.back() == '?') {
        command.query = true;
        header.pop_back();
    }
    if (header.empty()) {
        command.error = Error::command_header_error;
        return;
    }
    if (header[0] == '*') return;  // common commands leave the path alone

    // After A:B:C, a relative header continues from A:B; a leading ':' starts at the root.
    std::string full;
    if (header[0] == ':') {
        full = header.substr(1);
    } else if (path_.empty()) {
        full = header;
    } else {
        full = path_ + ':' + header;
    }
    // The limit is tested again because joining can exceed it when both parts fit. Returning here
    // keeps the old path_ for the next command.
    if (full.size() > max_header) {
        command.error = Error::command_header_error;
        return;
    }
    header = std::move(full);
    const std::size_t last_colon = header.rfind(':');
    // In TRIG:LEV 1;HOLD 2;:ARM:LEV 3 the path becomes TRIG, so HOLD resolves to TRIG:HOLD, and
    // the leading colon then moves the path to ARM. A header of one node leaves the path at the
    // root.
    path_ = last_colon == std::string::npos ? std::string() : header.substr(0, last_colon);
}

}  // namespace vqd4k18::sim
