// Opening the session the subcommands work on, and closing it on every path.
#include "instrument.h"

#include "text.h"

#include "sim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vqd4k18::cli {

namespace {

// Opens a driver session on a named resource or on a simulator it starts itself, and turns a
// failed opening into the most specific message it can find. The open session is then handed to
// free functions that write a command, read its answer and pass failed statuses to check. For an
// instrument error check reads the error queue, which goes through send and read_answer and so
// back through check. A query and its answer belong together: an answer left unread would be taken
// for the next one.
constexpr const char *kResourceVariable = "VQD4K18_RESOURCE";
constexpr const char *kSearchResource = "USB";
// The queue holds a bounded number of entries; more reads than that would only repeat 0.
constexpr int kErrorQueueReads = 32;
// Line ends of an earlier answer passed over before the error queue's own answer.
constexpr int kMostPassedPieces = 16;
constexpr std::size_t kNameRoom = 256;
constexpr const char *kJoinGroupHint =
    "join the group that owns the device, usually dialout (sudo usermod -aG dialout $USER), then log in again";

// Whether the open was a serial search: the library says what its last search made of each port.
bool was_search() {
    // The first port stands for the whole search: any outcome there other than "not searched"
    // means that a search ran.
    ViInt32 outcome = VQD4K18EXT_PORT_NOT_SEARCHED;
    char device[kNameRoom];
    return vqd4k18ext_searchedPort(VQD4K18EXT_FIRST_SEARCH_PORT, &outcome, device, sizeof device) >= VI_SUCCESS &&
           outcome != VQD4K18EXT_PORT_NOT_SEARCHED;
}

// "port in use by another program (/dev/ttyUSB0, held by minicom, pid 4242)".
std::string busy_message(const std::string &resource) {
    // The message grows with what can be learned: the resource alone, then its device, then the
    // program that holds it.
    std::string message = "cannot open " + resource + ": port in use by another program";
    const std::string device = serial_device_of(resource);
    if (device.empty()) return message;
    ViInt32 pid = 0;
    ViChar program[kNameRoom] = "";
    // The call may succeed and still leave pid at 0, so a holder is named only for a positive pid.
    if (vqd4k18ext_lineOwner(resource.c_str(), &pid, program, sizeof program) >= VI_SUCCESS && pid > 0)
        return message + " (" + device + ", held by " + printable(program) + ", pid " + std::to_string(pid) + ")";
    return message + " (" + device + ")";
}

// "cannot open ASRL7::INSTR: this user may not open /dev/ttyUSB2 (permission denied) ..."
std::string permission_message(const std::string &resource, const std::string &device) {
    return "cannot open " + resource + ": this user may not open " + (device.empty() ? "its device" : device) +
           " (permission denied): " + kJoinGroupHint;
}

// The search's own account of the ports it passed over for a reason the user can act on.
std::string search_failure_message() {
    std::string message = "no instrument found: none answered on serial ports " +
                          std::to_string(VQD4K18EXT_FIRST_SEARCH_PORT) + " to " +
                          std::to_string(VQD4K18EXT_LAST_SEARCH_PORT);
    // Remembered across the ports so that the group hint is added once, however many ports
    // refused.
    bool permission = false;
    for (ViUInt16 port = VQD4K18EXT_FIRST_SEARCH_PORT; port <= VQD4K18EXT_LAST_SEARCH_PORT; ++port) {
        // Set afresh for each port, so one port's outcome is not carried over to the next.
        ViInt32 outcome = VQD4K18EXT_PORT_NOT_SEARCHED;
        ViChar device[kNameRoom] = "";
        if (vqd4k18ext_searchedPort(port, &outcome, device, sizeof device) < VI_SUCCESS) continue;
        // Built for each port the library reports on but added for two outcomes only; a port that
        // was merely silent gets no line. With port 3 in use and port 5 refused, the message has
        // two port lines and one hint.
        const std::string where = "\n  port " + std::to_string(port) + " (" + printable(device) + ") ";
        if (outcome == VQD4K18EXT_PORT_IN_USE) message += where + "is in use by another program";
        if (outcome == VQD4K18EXT_PORT_NO_PERMISSION) {
            message += where + "may not be opened by this user (permission denied)";
            permission = true;
        }
    }
    return permission ? message + "\n  " + kJoinGroupHint : message;
}

}  // namespace

// Takes off any number of closing carriage returns and line feeds, in any order: "1.5\r\n" becomes
// "1.5", and a text of line ends alone becomes empty. Those inside the text stay.
std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::string serial_device_of(const std::string &resource) {
    ViChar device[kNameRoom] = "";
    return vqd4k18ext_serialDevice(resource.c_str(), device, sizeof device) >= VI_SUCCESS ? device : "";
}

Target choose_target(const std::optional<std::string> &resource_option) {
    // An option that was given wins over the environment, whatever its text.
    if (resource_option) return {*resource_option, false};
    const char *from_environment = std::getenv(kResourceVariable);
    // A variable that is set but empty counts as not set.
    if (from_environment && *from_environment) return {from_environment, false};
    // The name only fills the field: the constructor of Instrument replaces it with the
    // simulator's own line before it opens anything.
    return {kSearchResource, true};
}

// The session may be VI_NULL, as when main reports a failure after the session is gone. The buffer
// starts empty, so a call that writes nothing gives an empty text.
std::string status_message(ViSession vi, ViStatus status) {
    ViChar message[VQD4K18_ERROR_MESSAGE_SIZE] = "";
    vqd4k18_errorMessage(vi, status, message);
    return message;
}

// A constructor that throws never reaches the destructor, so vi_ is set only on success and a
// session left open by a failure is closed here by hand. The failure is then explained by the
// first of these that applies: the recorded cause, a busy line, a missing permission, a fruitless
// search, and last the bare status.
Instrument::Instrument(const Target &target) : target_(target) {
    if (target_.simulated) {
        simulator_ = std::make_unique<sim::Simulator>(sim::Simulator::Options{{}, false, {}});
        if (!simulator_->start())
            throw std::runtime_error(std::string("cannot start the built-in simulator: ") + std::strerror(errno));
        // Reached by its line's name, as any instrument is.
        target_.resource = "ASRL" + simulator_->device_path() + "::INSTR";
        std::fprintf(stderr, "vqd4k18: no --resource or %s given: using the built-in simulator at %s\n",
                     kResourceVariable, target_.resource.c_str());
    }
    // Kept apart from vi_ because the driver may fill it in even when it reports a failure.
    ViSession opened = VI_NULL;
    const ViStatus status = vqd4k18_init(&target_.resource[0], VI_TRUE, &opened);
    if (status >= VI_SUCCESS) {
        vi_ = opened;
        return;
    }
    // Two failures leave the session open; it is of no use to us.
    if (opened != VI_NULL) vqd4k18_close(opened);
    // A network opening says what went wrong on the way; "port in use" is a serial line's story.
    ViInt32 cause = VQD4K18EXT_OPEN_CAUSE_NONE;
    char description[128] = "";
    if (vqd4k18ext_openCause(&cause, description, sizeof description) >= VI_SUCCESS &&
        cause != VQD4K18EXT_OPEN_CAUSE_NONE)
        throw std::runtime_error("cannot open " + target_.resource + ": " + description);
    if (status == VI_ERROR_RSRC_BUSY) throw std::runtime_error(busy_message(target_.resource));
    if (status == VI_ERROR_NPERMISSION)
        throw std::runtime_error(permission_message(target_.resource, serial_device_of(target_.resource)));
    // A time-out or a missing resource can come from a single named line as well; the list of
    // ports explains it only when the opening was a search.
    if ((status == VI_ERROR_TMO || status == VI_ERROR_RSRC_NFOUND) && was_search())
        throw std::runtime_error(search_failure_message());
    std::string what = "cannot open " + target_.resource;
    // A bare path gets a hint with the full form: "/dev/ttyUSB0" is answered with
    // "ASRL/dev/ttyUSB0::INSTR". An empty name does not match and gets none.
    if (target_.resource.compare(0, 1, "/") == 0)
        what += " (a serial device is named ASRL" + target_.resource + "::INSTR)";
    throw DriverFailure(what, status);
}

// The session closes first, while the simulator still serves the other end of its line; only then
// is the simulator stopped.
Instrument::~Instrument() {
    if (vi_ != VI_NULL) vqd4k18_close(vi_);
    if (simulator_) simulator_->stop();
}

std::string Instrument::resource_name() const {
    ViChar name[kNameRoom] = "";
    // When the driver cannot tell, the name that was asked for stands in.
    return vqd4k18ext_resourceName(vi_, name, sizeof name) >= VI_SUCCESS ? std::string(name) : target_.resource;
}

// The queue is read before the exception is built, while the session is still open, because main
// sees the failure only after the session has closed. If that reading fails in turn, its own
// exception is the one that travels. Other failed statuses leave the detail empty.
void Instrument::check(ViStatus status, const std::string &what) const {
    if (status >= VI_SUCCESS) return;
    throw DriverFailure(what, status,
                        status == VQD4K18_ERROR_INSTRUMENT ? queue_lines(read_error_queue(*this)) : std::string());
}

Revisions revisions_of(const Instrument &scope) {
    ViChar driver[VQD4K18_DRIVER_REVISION_SIZE] = "";
    ViChar instrument[VQD4K18_INSTRUMENT_REVISION_SIZE] = "";
    scope.check(vqd4k18_revisionQuery(scope.session(), driver, instrument), "reading the identity");
    // The struct holds the instrument's text first, the reverse of the order in which the driver
    // call fills the two buffers.
    return {without_line_end(instrument), driver};
}

// The length goes along with the bytes, so a NUL does not end the command. No line end is added:
// callers write their own, as in "*CLS\r". The failure text drops it and escapes the rest.
void send(const Instrument &scope, const std::string &command) {
    scope.check(vqd4k18ext_write(scope.session(), reinterpret_cast<const ViByte *>(command.data()),
                                 static_cast<ViUInt32>(command.size()), nullptr),
                "sending " + printable(without_line_end(command)));
}

Answer read_answer(const Instrument &scope, std::size_t bound) {
    Answer answer;
    // The driver writes straight into the string, so it is first made as long as the bound,
    // 1048576 bytes by default.
    answer.bytes.resize(bound);
    ViUInt32 got = 0, offset = 0, length = 0;
    ViInt32 reason = 0;
    const ViStatus status =
        vqd4k18ext_readResponse(scope.session(), reinterpret_cast<ViByte *>(&answer.bytes[0]),
                                static_cast<ViUInt32>(bound), 0, &got, &reason, &offset, &length);
    // Cut to what arrived before the status is looked at, so the unused room never counts as
    // answer.
    answer.bytes.resize(got);
    scope.check(status, "reading the answer");
    // The count ended the read, not the end of the answer, so the part already read is refused
    // rather than handed on as whole.
    if (reason == VQD4K18EXT_READ_COUNT)
        throw std::runtime_error("the answer runs past " + std::to_string(bound) + " bytes: stopped reading there");
    // Both index into bytes. For a block "#15hello" and its line end, the header takes 3 bytes, so
    // the offset is 3, the length 5 and data() gives "hello".
    answer.data_offset = offset;
    answer.data_length = length;
    return answer;
}

std::string ask(const Instrument &scope, const std::string &query) {
    send(scope, query);
    // data() is a view into a temporary answer; the copy is made before that temporary ends.
    return std::string(read_answer(scope).data());
}

std::optional<std::string> ask_if_answered(const Instrument &scope, const std::string &query) {
    constexpr ViUInt32 kShortTimeoutMs = 300;
    constexpr std::size_t kShortAnswer = 4096;
    ViUInt32 timeout = 0;
    // The session's own time-out is saved here so that it can be put back after the one short
    // read.
    scope.check(vqd4k18ext_getTimeout(scope.session(), &timeout), "reading the time-out");
    scope.check(vqd4k18ext_setTimeout(scope.session(), kShortTimeoutMs), "setting the time-out");
    send(scope, query);
    std::string bytes(kShortAnswer, '\0');
    ViUInt32 got = 0, offset = 0, length = 0;
    ViInt32 reason = 0;
    // The status is kept and not passed to check, because silence is an expected result here and
    // not a failure.
    const ViStatus status = vqd4k18ext_readResponse(scope.session(), reinterpret_cast<ViByte *>(&bytes[0]),
                                                    static_cast<ViUInt32>(bytes.size()), 0, &got, &reason, &offset, &length);
    // Put back before the result is judged, so both ways out leave with the old time-out.
    vqd4k18ext_setTimeout(scope.session(), timeout);
    // Only an answer read to its end counts; one that fills the 4096 bytes first is treated like
    // no answer.
    if (status >= VI_SUCCESS && reason == VQD4K18EXT_READ_END) return bytes.substr(offset, length);
    // A late answer must not reach the next query, nor the refusal the next status check.
    vqd4k18ext_clear(scope.session());
    send(scope, "*CLS\r");
    return std::nullopt;
}

std::optional<double> real_if_answered(const Instrument &scope, const std::string &query) {
    const auto answer = ask_if_answered(scope, query);
    if (!answer) return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(answer->c_str(), &end);
    // A number at the start is enough: "2.5E-3 V" gives 0.0025. No number at all leaves end at the
    // start, and "nan", "inf" or a value too large for a double is not finite; each of these gives
    // nothing.
    if (end == answer->c_str() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool parse_entry(std::string_view text, ErrorEntry *entry) {
    // With nothing but line ends the search gives npos; the smaller of the two then empties the
    // view instead of cutting past its end.
    text.remove_prefix(std::min(text.find_first_not_of("\r\n"), text.size()));
    const std::string line = without_line_end(std::string(text));
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // line.
    errno = 0;
    const long code = std::strtol(line.c_str(), &end, 10);
    // The number must be followed at once by a comma: "-113,\"Undefined header\"" gives code -113
    // and the quoted text after the comma, while "-113" alone is refused. On false the entry is
    // left untouched.
    if (end == line.c_str() || *end != ',' || errno == ERANGE) return false;
    *entry = {code, end + 1};
    return true;
}

// Asks once per entry until the code is 0. That closing entry is not stored, so an empty result
// means the queue held nothing.
std::vector<ErrorEntry> read_error_queue(const Instrument &scope) {
    std::vector<ErrorEntry> entries;
    for (int i = 0; i < kErrorQueueReads; ++i) {
        send(scope, "SYST:ERR?\r");
        ErrorEntry entry{};
        int passed = 0;
        // Reads on without asking again, since the query is already sent and only leftovers stand
        // before its answer. A lone line feed counts as one piece passed; the seventeenth piece
        // that does not parse ends the wait.
        while (!parse_entry(read_answer(scope).bytes, &entry))
            if (++passed > kMostPassedPieces) throw std::runtime_error("the error queue's answer never came");
        if (entry.code == 0) break;
        entries.push_back(entry);
    }
    return entries;
}

// Each line ends in a newline, which report relies on when it prints the text as it is. No entries
// give an empty string, and report then leaves out its heading.
std::string queue_lines(const std::vector<ErrorEntry> &entries) {
    std::string lines;
    for (const ErrorEntry &e : entries) lines += std::to_string(e.code) + "," + printable(e.text) + "\n";
    return lines;
}

}  // namespace vqd4k18::cli
