// What the gateway reads of bytes from the network before they reach the instrument: a client's
// program message (where it ends, whether it asks), the block an answer carries, and a discovery
// answer. The content is always a prefix of the message, a block's data start lies within the
// text, and a port comes only from an answer long enough to hold one.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "gateway/program_message.h"
#include "platform/lan/discovery.h"

#include <string_view>

namespace vqd4k18::fuzz {

void gateway_message(const std::uint8_t *data, std::size_t size) {
    constexpr const char *kName = "gateway_message";
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const gateway::ProgramMessage message = gateway::scan_program_message(text);
    FUZZ_CHECK(kName, message.content.data() == text.data() && message.content.size() <= text.size());
    FUZZ_CHECK(kName, !message.query || text.find('?') != std::string_view::npos);
    const gateway::BlockHeader block = gateway::find_block_header(text);
    FUZZ_CHECK(kName, !block.complete || (block.found && block.data_at <= text.size()));
    const std::uint16_t port = platform::getport_answer_port(data, size, 0);
    FUZZ_CHECK(kName, port == 0 || size >= 28);
}

}  // namespace vqd4k18::fuzz
