// Opening the session the subcommands work on, and closing it on every path.
#include "instrument.h"

#include "sim/simulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <strings.h>

namespace vqd4k18::cli {

namespace {

constexpr const char *kResourceVariable = "VQD4K18_RESOURCE";
constexpr const char *kSearchResource = "USB";
// A device path that cannot exist: a port mapped to it is passed over at once.
constexpr const char *kNoDevice = "/nonexistent/vqd4k18-no-port";
// The queue holds a bounded number of entries; more reads than that would only repeat 0.
constexpr int kErrorQueueReads = 32;
// Pieces of an earlier answer passed over before the error queue's own answer; a trace left
// unread on purpose (raw --no-read) is about 400 of them.
constexpr int kMostPassedPieces = 4096;
// A block longer than any answer of the instrument is taken for a line gone wrong.
constexpr std::size_t kLongestBlock = 64u << 20;
constexpr std::size_t kLongestText = 1u << 20;

std::string port_variable(int port) { return "VQD4K18_ASRL" + std::to_string(port); }

// The device of "ASRL<n>[::INSTR]" or "ASRL<path>::INSTR", empty for any other name.
std::string device_of_resource(const std::string &resource) {
    if (strncasecmp(resource.c_str(), "ASRL", 4) != 0) return {};
    const std::size_t end = resource.find("::");
    const std::string rest = resource.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    if (rest.empty()) return {};
    if (std::isdigit(static_cast<unsigned char>(rest[0]))) return device_of_port(std::atoi(rest.c_str()));
    return rest;
}

// "-113,\"Undefined header\"" after any line ends left over; false for anything else.
bool parse_entry(std::string_view text, ErrorEntry *entry) {
    text.remove_prefix(std::min(text.find_first_not_of("\r\n"), text.size()));
    const std::string line = without_line_end(std::string(text));
    char *end = nullptr;
    errno = 0;
    const long code = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != ',' || errno == ERANGE) return false;
    *entry = {code, end + 1};
    return true;
}

}  // namespace

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

Target choose_target(const std::optional<std::string> &resource_option) {
    if (resource_option) return {*resource_option, false};
    const char *from_environment = std::getenv(kResourceVariable);
    if (from_environment && *from_environment) return {from_environment, false};
    return {kSearchResource, true};
}

bool is_search(const std::string &resource) { return strncasecmp(resource.c_str(), "USB", 3) == 0; }

std::string device_of_port(int port) {
    if (port < 1 || port > kLastMappedPort) return {};
    if (const char *mapped = std::getenv(port_variable(port).c_str())) return mapped;
    if (port <= 4) return "/dev/ttyS" + std::to_string(port - 1);
    if (port <= 12) return "/dev/ttyUSB" + std::to_string(port - 5);
    return "/dev/ttyACM" + std::to_string(port - 13);
}

std::string status_message(ViSession vi, ViStatus status) {
    ViChar message[VQD4K18_ERROR_MESSAGE_SIZE] = "";
    vqd4k18_errorMessage(vi, status, message);
    return message;
}

Instrument::Instrument(const Target &target) : target_(target) {
    if (target_.simulated) {
        simulator_ = std::make_unique<sim::Simulator>(sim::Simulator::Options{{}, false, {}});
        if (!simulator_->start())
            throw std::runtime_error(std::string("cannot start the built-in simulator: ") + std::strerror(errno));
        // The mapping belongs to this process alone, and the search finds the simulator alone:
        // it cannot report a device of the machine as the simulated instrument.
        for (int port = kFirstSearchedPort; port <= kLastSearchedPort; ++port)
            ::setenv(port_variable(port).c_str(), port == kSimulatorPort ? simulator_->device_path().c_str() : kNoDevice,
                     1);
        std::fprintf(stderr,
                     "vqd4k18: no --resource or %s given: using the built-in simulator on %s "
                     "(serial port %d)\n",
                     kResourceVariable, simulator_->device_path().c_str(), kSimulatorPort);
    }
    ViSession opened = VI_NULL;
    const ViStatus status = vqd4k18_init(&target_.resource[0], VI_TRUE, &opened);
    if (status >= VI_SUCCESS) {
        vi_ = opened;
        return;
    }
    // Two failures leave the session open; it is of no use to us.
    if (opened != VI_NULL) vqd4k18_close(opened);
    if (status == VI_ERROR_RSRC_BUSY) {
        const std::string device = device_of_resource(target_.resource);
        throw std::runtime_error("cannot open " + target_.resource + ": port in use by another program" +
                                 (device.empty() ? "" : " (" + device + ")"));
    }
    if (is_search(target_.resource) && (status == VI_ERROR_TMO || status == VI_ERROR_RSRC_NFOUND))
        throw std::runtime_error("no instrument found: none answered on serial ports " +
                                 std::to_string(kFirstSearchedPort) + " to " + std::to_string(kLastSearchedPort));
    std::string what = "cannot open " + target_.resource;
    if (target_.resource.compare(0, 1, "/") == 0)
        what += " (a serial device is named ASRL" + target_.resource + "::INSTR)";
    throw DriverFailure(what, status);
}

Instrument::~Instrument() {
    if (vi_ != VI_NULL) vqd4k18_close(vi_);
    if (simulator_) simulator_->stop();
}

void Instrument::check(ViStatus status, const std::string &what) const {
    if (status >= VI_SUCCESS) return;
    throw DriverFailure(what, status,
                        status == VQD4K18_ERROR_INSTRUMENT ? queue_lines(read_error_queue(*this)) : std::string());
}

Revisions revisions_of(const Instrument &scope) {
    ViChar driver[VQD4K18_DRIVER_REVISION_SIZE] = "";
    ViChar instrument[VQD4K18_INSTRUMENT_REVISION_SIZE] = "";
    scope.check(vqd4k18_revisionQuery(scope.session(), driver, instrument), "reading the identity");
    return {without_line_end(instrument), driver};
}

std::string_view Answer::data() const {
    if (block) return std::string_view(bytes).substr(data_offset, data_length);
    return std::string_view(bytes).substr(0, content_end);
}

void send(const Instrument &scope, const std::string &command) {
    std::string line = command;
    scope.check(vqd4k18_writeInstrData(scope.session(), &line[0]), "sending " + without_line_end(command));
}

Answer read_answer(const Instrument &scope) {
    Answer answer;
    // Where the scan of the bytes stands, and the end of the block being passed over.
    std::size_t scanned = 0, block_end = 0, block_bytes = 0;
    for (bool ended = false; !ended;) {
        ViChar piece[VQD4K18_READ_BUFFER_SIZE];
        ViInt32 count = 0;
        scope.check(vqd4k18_readInstrData(scope.session(), VQD4K18_READ_BUFFER_SIZE, piece, &count),
                    "reading the answer");
        if (count <= 0) break;
        answer.bytes.append(piece, static_cast<std::size_t>(count));
        const std::string &got = answer.bytes;
        while (!ended && scanned < got.size()) {
            if (scanned < block_end) {
                scanned = std::min(block_end, got.size());
                continue;
            }
            const char c = got[scanned];
            // IEEE 488.2 definite-length block, the whole answer or one unit of a compound
            // one: '#', a digit 1-9 giving the number of length digits, the length, the data.
            const bool unit_start = scanned == 0 || got[scanned - 1] == ';' || got[scanned - 1] == ',';
            if (c == '#' && unit_start) {
                if (scanned + 2 > got.size()) break;  // the digit count is still on its way
                const char digit = got[scanned + 1];
                const std::size_t digits = digit >= '1' && digit <= '9' ? static_cast<std::size_t>(digit - '0') : 0;
                if (digits && scanned + 2 + digits > got.size()) break;
                if (digits && got.find_first_not_of("0123456789", scanned + 2) >= scanned + 2 + digits) {
                    const std::size_t length = std::stoul(got.substr(scanned + 2, digits));
                    if (length > kLongestBlock)
                        throw std::runtime_error("the answer announces a block of " + std::to_string(length) +
                                                 " bytes, more than any answer of the instrument");
                    if (scanned == 0) {
                        answer.block = true;
                        answer.data_offset = 2 + digits;
                        answer.data_length = length;
                    }
                    scanned += 2 + digits;
                    block_end = scanned + length;
                    block_bytes += length;
                    continue;
                }
            }
            // Outside a block, the carriage return ends the message.
            ended = c == '\r';
            ++scanned;
        }
        if (got.size() - std::min(block_bytes, got.size()) > kLongestText)
            throw std::runtime_error("the answer runs past " + std::to_string(kLongestText) + " bytes without a line end");
    }
    // The line end is what follows the last block's data; bytes of a block are never taken for it.
    answer.content_end = answer.bytes.size();
    while (answer.content_end > block_end &&
           (answer.bytes[answer.content_end - 1] == '\r' || answer.bytes[answer.content_end - 1] == '\n'))
        --answer.content_end;
    return answer;
}

std::string ask(const Instrument &scope, const std::string &query) {
    send(scope, query);
    return std::string(read_answer(scope).data());
}

std::vector<ErrorEntry> read_error_queue(const Instrument &scope) {
    std::vector<ErrorEntry> entries;
    for (int i = 0; i < kErrorQueueReads; ++i) {
        send(scope, "SYST:ERR?\r");
        ErrorEntry entry{};
        int passed = 0;
        while (!parse_entry(read_answer(scope).bytes, &entry))
            if (++passed > kMostPassedPieces) throw std::runtime_error("the error queue's answer never came");
        if (entry.code == 0) break;
        entries.push_back(entry);
    }
    return entries;
}

std::string queue_lines(const std::vector<ErrorEntry> &entries) {
    std::string lines;
    for (const ErrorEntry &e : entries) lines += std::to_string(e.code) + "," + e.text + "\n";
    return lines;
}

}  // namespace vqd4k18::cli
