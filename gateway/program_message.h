// What the gateway needs to know of a client's program message before it goes to the instrument:
// where its content ends (the terminator the client used is replaced by the instrument's own) and
// whether it holds a query, so that an answer is to be read for that client.
#pragma once

#include <cstddef>
#include <string_view>

namespace vqd4k18::gateway {

struct ProgramMessage {
    std::string_view content;  // the message without the line ends that terminate it
    bool query = false;        // a header ending in '?' outside strings and blocks
};

// The first definite-length block of an instrument's answer (IEEE 488.2 8.7.9), outside quoted
// strings: a trace answers a text header and then its data as one.
struct BlockHeader {
    bool found = false;     // a '#' and a digit 1-9 outside quotes
    bool complete = false;  // all its length digits are there
    std::size_t data_at = 0;
    std::size_t length = 0;
};
BlockHeader find_block_header(std::string_view text);

// Strings ("..." or '...') and definite-length blocks (#<n><length><data>, IEEE 488.2 7.7.6) are
// passed over, so a '?', a quote or a line end inside them is data; an indefinite block (#0) runs
// to the end of the message.
ProgramMessage scan_program_message(std::string_view message);

// The message is one query of the error queue and nothing else: SYSTem:ERRor[:NEXT]? in any
// letter case, long or short form, with or without the leading colon.
bool is_error_queue_query(std::string_view content);
// The message holds *CLS, which empties the error queue.
bool clears_status(std::string_view content);

}  // namespace vqd4k18::gateway
