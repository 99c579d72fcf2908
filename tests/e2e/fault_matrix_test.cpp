// Every operation that reads from the instrument, crossed with every way the instrument or the
// line can fail, over each transport. Each cell is its own test: the status, the session's
// time-out and end-of-read setting as they were, the next answer read normally when the line is
// still there, and any computer file involved byte-identical with no temporary file left.
#include "support/files_support.h"
#include "support/helpers.h"
#include "support/lan_instrument.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

namespace fs = std::filesystem;

constexpr ViUInt32 kSessionTimeoutMs = 300;
constexpr int kLateMs = 700;  // later than the session's time-out, well within a raised one
constexpr char kInstrumentTrace[] = "STORED.TRC";
constexpr std::size_t kBigFileSize = 150000;

enum class Fault {
    silent,         // never answers
    late,           // answers after the session's time-out
    garbage,        // answers text that is no number and no block
    cut_block,      // a block that stops short of its announced length
    long_block,     // a block with more data than it announces
    no_digits,      // a block header without digits
    hang_up,        // the line goes away part-way through an answer
    vanished,       // the device is gone before the call
    write_cut,      // the line goes away part-way through a long command
};

const char *name_of(Fault fault) {
    switch (fault) {
    case Fault::silent: return "Silent";
    case Fault::late: return "Late";
    case Fault::garbage: return "Garbage";
    case Fault::cut_block: return "CutBlock";
    case Fault::long_block: return "LongBlock";
    case Fault::no_digits: return "HeaderWithoutDigits";
    case Fault::hang_up: return "HangUpMidAnswer";
    case Fault::vanished: return "DeviceVanished";
    case Fault::write_cut: return "WriteFailsPartWay";
    }
    return "?";
}

// How the driver reaches the instrument. A transport is one more value here and one more case in
// FaultMatrix::open_session and expect_reading_settings.
enum class Transport {
    serial,      // a pseudo-terminal as serial port kPort
    raw_socket,  // TCPIP::127.0.0.1::<port>::SOCKET
    vxi11,       // TCPIP::127.0.0.1::INSTR, through a portmapper of the test's own
};
constexpr Transport kTransports[] = {Transport::serial, Transport::raw_socket, Transport::vxi11};

const char *name_of(Transport transport) {
    switch (transport) {
    case Transport::serial: return "Serial";
    case Transport::raw_socket: return "RawSocket";
    case Transport::vxi11: return "Vxi11";
    }
    return "?";
}

bool is_block_fault(Fault fault) {
    return fault == Fault::cut_block || fault == Fault::long_block || fault == Fault::no_digits;
}

// What a cell's operation works with: the session and a folder of computer files.
struct Bench {
    ViSession vi;
    fs::path folder;
};

struct Operation {
    const char *name;
    bool reads_block;         // its answer holds a definite-length block
    bool raises_timeout;      // its first read already waits longer than the session's time-out
    ViStatus on_garbage;      // what an unreadable answer gives
    const char *block_query;  // the header of its block query (SCPI notation), or null
    std::function<ViStatus(const Bench &)> run;
    bool long_write = false;  // sends a command long enough to fail part-way
};

// A valid binary-header record of zero volts, as a trace file on the computer holds it.
std::string zero_trace_record() {
    std::string record = "#6200034";
    record += std::string(34, '\0');
    for (int i = 0; i < VQD4K18_TRACE_SAMPLES; ++i) record += std::string("\x00\x06\x00\x00", 4);
    return record;
}

ViStatus read_trace_file(ViSession vi, ViInt16 drive, const std::string &name) {
    static thread_local std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 count = 0;
    ViReal64 x_start = 0, x_increment = 0;
    return vqd4k18_readFileToArr(vi, drive, const_cast<ViString>(name.c_str()), volts.data(), &count, &x_start,
                                 &x_increment);
}

const std::vector<Operation> &operations() {
    static const std::vector<Operation> list = {
        {"StatusCheckOfAConfiguration", false, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, nullptr,
         [](const Bench &b) { return vqd4k18_runAcquisition(b.vi, VI_TRUE); }},
        {"ErrorQuery", false, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, nullptr,
         [](const Bench &b) {
             ViInt32 code = 0;
             ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
             return vqd4k18_errorQuery(b.vi, &code, message);
         }},
        {"SelfTest", false, true, VQD4K18_ERROR_INTERPRETING_RESPONSE, nullptr,
         [](const Bench &b) {
             ViInt16 result = 0;
             ViChar message[VQD4K18_SELF_TEST_MESSAGE_SIZE];
             return vqd4k18_selfTest(b.vi, &result, message);
         }},
        // Any text is an instrument revision: garbage is read as one.
        {"RevisionQuery", false, false, VI_SUCCESS, nullptr,
         [](const Bench &b) {
             ViChar driver[VQD4K18_DRIVER_REVISION_SIZE], instrument[VQD4K18_INSTRUMENT_REVISION_SIZE];
             return vqd4k18_revisionQuery(b.vi, driver, instrument);
         }},
        {"ReadChannel", true, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, "TRACe",
         [](const Bench &b) {
             static thread_local std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
             ViInt32 count = 0;
             ViReal64 x_start = 0, x_increment = 0;
             return vqd4k18_readChToArr(b.vi, 0, volts.data(), &count, &x_start, &x_increment);
         }},
        // The listing is garbage: the file is not in it.
        {"ReadInstrumentFile", true, false, VQD4K18_ERROR_FILE_NOT_AVAILABLE, "MMEMory:DATA",
         [](const Bench &b) { return read_trace_file(b.vi, 1, kInstrumentTrace); }},
        {"ReadComputerFile", false, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, nullptr,
         [](const Bench &b) { return read_trace_file(b.vi, 0, (b.folder / "LOCAL.TRC").string()); }},
        {"ReadMeasurement", false, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, nullptr,
         [](const Bench &b) {
             ViReal64 reading = 0;
             return vqd4k18_readMeasurement(b.vi, 0, 0, &reading);
         }},
        {"ReadCursors", false, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, nullptr,
         [](const Bench &b) {
             ViReal64 t1, t2, dt, tphase, v1, v2, dv, vphase;
             return vqd4k18_readCursors(b.vi, 0, &t1, &t2, &dt, &tphase, &v1, &v2, &dv, &vphase);
         }},
        // The setup answer is read at the session's time-out, in a first read of 200 bytes that a
        // short garbage answer never fills.
        {"SaveSetupToComputer", true, false, VI_ERROR_TMO, "SYSTem:SET",
         [](const Bench &b) {
             return vqd4k18_saveSetup(b.vi, 1, 0, const_cast<ViString>((b.folder / "SAVED.CFG").c_str()), 1);
         }},
        // The listing is garbage: the file is not in it.
        {"FileFromInstrument", true, false, VQD4K18_ERROR_FILE_NOT_AVAILABLE, "MMEMory:DATA",
         [](const Bench &b) { return vqd4k18_fileTransfer(b.vi, const_cast<ViString>(kInstrumentTrace), 1, 1); }},
        {"ReadChannelToComputerFile", true, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, "MMEMory:DATA",
         [](const Bench &b) {
             return vqd4k18_readChToFile(b.vi, 0, 0, const_cast<ViString>((b.folder / "CHAN.TRC").c_str()), 1);
         }},
        // Garbage is no run state and no listing entry: the file goes, and the status check fails.
        {"FileToInstrument", false, false, VQD4K18_ERROR_INTERPRETING_RESPONSE, nullptr,
         [](const Bench &b) {
             return vqd4k18_fileTransfer(b.vi, const_cast<ViString>((b.folder / "BIG.BIN").c_str()), 0, 1);
         },
         true},
    };
    return list;
}

struct Cell {
    std::size_t operation;
    Fault fault;
    Transport transport;
};

std::vector<Cell> cells() {
    std::vector<Cell> all;
    for (Transport transport : kTransports)
    for (std::size_t i = 0; i < operations().size(); ++i) {
        const Operation &op = operations()[i];
        for (Fault fault : {Fault::silent, Fault::late, Fault::garbage, Fault::cut_block, Fault::long_block,
                            Fault::no_digits, Fault::hang_up, Fault::vanished, Fault::write_cut}) {
            if (is_block_fault(fault) && !op.reads_block) continue;
            if (fault == Fault::write_cut && !op.long_write) continue;
            // Silence under a raised time-out would cost that whole time-out; a late answer stands for it.
            if (fault == Fault::silent && op.raises_timeout) continue;
            all.push_back({i, fault, transport});
        }
    }
    return all;
}

std::size_t block_end(const std::string &answer) {
    const std::size_t hash = answer.find('#');
    if (hash == std::string::npos || hash + 2 > answer.size()) return std::string::npos;
    const std::size_t digits = static_cast<std::size_t>(answer[hash + 1] - '0');
    return hash + 2 + digits + std::stoul(answer.substr(hash + 2, digits));
}

std::function<std::string(std::string)> rewrite_for(Fault fault) {
    switch (fault) {
    case Fault::cut_block: return [](std::string a) { return a.substr(0, 300); };
    case Fault::long_block:
        return [](std::string a) { return a.insert(block_end(a), std::string(16, 'X')); };
    case Fault::no_digits:
        return [](std::string a) {
            a[a.find('#') + 1] = 'A';
            return a;
        };
    default: return nullptr;
    }
}

template <typename T>
T attribute(ViSession vi, ViAttr attr) {
    T value{};
    viGetAttribute(vi, attr, &value);
    return value;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override {
        sim = start_simulator();
        ASSERT_NO_FATAL_FAILURE(open_session(GetParam().transport));
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, kSessionTimeoutMs), VI_SUCCESS);
        const std::string record = zero_trace_record();
        sim->with_state([&](sim::State &s) { s.store_file(kInstrumentTrace, record.substr(8)); });

        folder = temp.path();
        // Files the operations would replace; a failure must leave each as it was.
        std::ofstream(folder / "LOCAL.TRC", std::ios::binary) << record;
        std::ofstream(folder / kInstrumentTrace, std::ios::binary) << "#15older";
        std::ofstream(folder / "SAVED.CFG", std::ios::binary) << "#13old";
        std::ofstream(folder / "CHAN.TRC", std::ios::binary) << "#14prev";
        std::ofstream(folder / "BIG.BIN", std::ios::binary) << std::string(kBigFileSize, 'b');
        files_before = temp.names();
        for (const std::string &name : files_before) contents_before.push_back(read_whole_file(folder / name));
    }

    void TearDown() override {
        if (vi != VI_NULL) vqd4k18_close(vi);
        lan.reset();
        sim->stop();
    }

    void open_session(Transport transport) {
        std::string resource;
        switch (transport) {
        case Transport::serial:
            ports.assign(kPort, sim->device_path());
            resource = "ASRL" + std::to_string(kPort) + "::INSTR";
            break;
        case Transport::raw_socket:
            ASSERT_TRUE(sim->listen_tcp("127.0.0.1", 0));
            resource = "TCPIP::127.0.0.1::" + std::to_string(sim->tcp_port()) + "::SOCKET";
            break;
        case Transport::vxi11:
            lan = std::make_unique<LanServer>(*sim);
            ASSERT_TRUE(lan->started());
            resource = lan->resource();
            break;
        }
        ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi), VI_SUCCESS) << resource;
    }

    // What ends a normal answer is back as it was before the operation.
    void expect_reading_settings(Transport transport) {
        switch (transport) {
        case Transport::serial:
            EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_ASRL_END_IN), VI_ASRL_END_TERMCHAR);
            break;
        case Transport::raw_socket:
            EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_TERMCHAR_EN), VI_TRUE);
            EXPECT_EQ(attribute<ViUInt8>(vi, VI_ATTR_TERMCHAR), '\r');
            break;
        case Transport::vxi11:  // a read ends at the instrument's END
            EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_TERMCHAR_EN), VI_FALSE);
            break;
        }
    }

    void arm(Fault fault, const Operation &op) {
        sim::Fault f;
        switch (fault) {
        case Fault::silent: f.silent = true; break;
        case Fault::late: f.delay_ms = kLateMs; break;
        case Fault::garbage: f.garbage = true; break;
        case Fault::vanished:
            if (lan) lan->server.hang_up();
            sim->hang_up();
            return;
        case Fault::write_cut:
            // Within the first kilobytes of the file: what the simulator has read by then (one
            // read takes up to 64 KB) and what the line's buffers hold stay short of the whole.
            f.hang_up_after_receiving = 4096;
            break;
        case Fault::hang_up:
            // Part-way through the block, or through the first answer.
            f.hang_up_next_after = op.reads_block ? 1000 : 1;
            if (op.reads_block) f.next_answer_to = op.block_query;
            break;
        default:  // the block answer itself
            f.rewrite_next = rewrite_for(fault);
            f.next_answer_to = op.block_query;
            break;
        }
        sim->set_fault(f);
    }

    TempFolder temp;  // the current folder, where a file copied from the instrument lands
    PortMap ports;
    PauseRecorder pauses;  // the pause after a file sent is not what these cells test
    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<LanServer> lan;  // the VXI-11 column's server
    ViSession vi = VI_NULL;
    fs::path folder;
    std::vector<std::string> files_before;
    std::vector<std::string> contents_before;
    static constexpr unsigned kPort = 7;
};

TEST_P(FaultMatrix, FailsCleanly) {
    const Cell cell = GetParam();
    const Operation &op = operations()[cell.operation];
    // A block cut short fails at the transfer's time-out; waveform_fault_test waits out the real one.
    std::optional<ShortTransferTimeout> shorter;
    if (cell.fault == Fault::cut_block) shorter.emplace();
    arm(cell.fault, op);
    const ViStatus status = op.run({vi, folder});

    const bool line_gone =
        cell.fault == Fault::hang_up || cell.fault == Fault::vanished || cell.fault == Fault::write_cut;
    // Over VXI-11 an answer ends with its message: one cut short, or a short garbage answer that a
    // stream's fixed-length read waits on, is found wrong at once instead of timing out.
    const bool message_based = cell.transport == Transport::vxi11;
    const ViStatus on_short_answer = message_based ? VQD4K18_ERROR_INTERPRETING_RESPONSE : VI_ERROR_TMO;
    switch (cell.fault) {
    case Fault::silent: EXPECT_EQ(status, VI_ERROR_TMO); break;
    case Fault::late: EXPECT_EQ(status, op.raises_timeout ? VI_SUCCESS : VI_ERROR_TMO); break;
    case Fault::garbage: EXPECT_EQ(status, op.on_garbage == VI_ERROR_TMO ? on_short_answer : op.on_garbage); break;
    case Fault::cut_block: EXPECT_EQ(status, on_short_answer); break;
    case Fault::long_block:
    case Fault::no_digits: EXPECT_EQ(status, VQD4K18_ERROR_INTERPRETING_RESPONSE); break;
    case Fault::hang_up:
    case Fault::vanished:
    case Fault::write_cut: EXPECT_TRUE(status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO) << std::hex << status; break;
    }
    EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_TMO_VALUE), kSessionTimeoutMs);
    expect_reading_settings(cell.transport);
    ASSERT_EQ(temp.names(), files_before);
    for (std::size_t i = 0; i < files_before.size(); ++i)
        EXPECT_EQ(read_whole_file(folder / files_before[i]), contents_before[i]) << files_before[i];

    if (line_gone) return;
    // The instrument behaves again: the session reads its next answer.
    sim->clear_fault();
    sim->wait_idle(3000);
    expect_error_query_answers(*sim, vi);
}

// Test names carry the cell, not its bytes.
void PrintTo(const Cell &cell, std::ostream *out) {
    *out << name_of(cell.transport) << " " << operations()[cell.operation].name << " " << name_of(cell.fault);
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(cells()),
                         [](const ::testing::TestParamInfo<Cell> &info) {
                             return std::string(name_of(info.param.transport)) + "_" +
                                    operations()[info.param.operation].name + "_" + name_of(info.param.fault);
                         });

}  // namespace
