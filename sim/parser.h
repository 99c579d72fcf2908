// Turns the bytes received into commands: program messages ended by a carriage return or a line
// feed (a CR LF pair ends one), several commands per message separated by ';', SCPI header
// paths, arguments split by ',', quoted strings and IEEE 488.2 definite-length blocks. Any byte
// sequence is accepted; what cannot be understood becomes a command carrying its error, and the
// parser resynchronises at the end of the message.
#pragma once

#include "sim/errors.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::sim {

struct Argument {
    enum class Kind { plain, string, block };
    Kind kind;
    std::string text;  // plain: trimmed; string: without quotes; block: the data bytes
};

struct Command {
    std::string header;  // full path as spelled, without '?': "DISP:TRAC:XY:XDEF", "*IDN"
    bool query = false;
    std::vector<Argument> arguments;
    Error error = Error::none;  // set when the command could not be parsed
    bool ends_message = false;  // the last command of its program message

    // The command as one line for the log: header, '?', a blank and the arguments.
    std::string text() const;
};

class Parser {
public:
    // Longest program message, blocks included, and the most arguments of one command; beyond
    // them the message is refused and skipped up to its carriage return.
    static constexpr std::size_t max_message = 1u << 20;
    static constexpr std::size_t max_arguments = 64;
    // Longest header once its path is resolved.
    static constexpr std::size_t max_header = 256;

    // Consumes the bytes; returns the commands of the messages they completed, in order. The
    // commands of a message come out together once it has ended, as its answers go out together.
    std::vector<Command> feed(std::string_view bytes);
    // The END indicator came with the last byte fed (IEEE 488.2 §7.5): the message ends there,
    // as at a line feed, unless it has just ended. A block cut short by it is refused.
    std::vector<Command> end_input();

private:
    enum class Stage {
        leading,          // blanks before a header
        header,
        before_argument,  // blanks before an argument (after the header or a comma)
        plain,
        string,
        string_quote,     // a quote inside a string: its end, or the first of a doubled quote
        after_argument,   // blanks after a string or block
        block_digits,     // after '#': the digit count
        block_length,
        block_data,
        skip_command,     // an error: skip to ';' or the end of the message
        skip_message,     // an error: skip to the end of the message
    };

    void step(char c, std::vector<Command> &out);
    void begin_argument(Argument::Kind kind);
    void finish_argument();
    void finish_command();
    void end_message(char terminator, std::vector<Command> &out);
    void fail(Error error, Stage then);
    void resolve_path(Command &command);

    Stage stage_ = Stage::leading;
    Command current_;
    bool after_comma_ = false;
    char quote_ = '"';
    std::size_t block_digits_left_ = 0;
    std::size_t block_left_ = 0;
    std::size_t message_bytes_ = 0;
    std::vector<Command> message_;  // the commands of the message so far
    bool after_carriage_return_ = false;  // a line feed now is the second byte of CR LF
    std::string path_;  // nodes that a relative header is appended to
};

}  // namespace vqd4k18::sim
