// Everything the simulated instrument knows. One object per simulator, guarded by its mutex:
// handlers get it while a command runs, tests through Simulator::with_state.
#pragma once

#include "sim/errors.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace vqd4k18::sim {

enum class Waveform { sine, square };

// What is connected to an input: the world outside the instrument, which *RST leaves alone.
struct Signal {
    Waveform shape;
    double amplitude_v;  // peak, around the offset
    double frequency_hz;
    double offset_v;
    double phase_deg = 0.0;  // at the trigger point; what the phase measurement compares
};

class AcquisitionMemory;  // sim/trace.h

struct ErrorEntry {
    int code;
    std::string text;
};

struct State {
    // The device itself; survives *RST.
    std::string identity = "VQD4k18 Simulator,VQD4k18-4,SIM0001,1.0";
    int self_test_result = 0;
    std::array<Signal, 2> inputs{{{Waveform::sine, 1.0, 1000.0, 0.0},
                                  {Waveform::square, 1.0, 1000.0, 0.0}}};

    // Random noise on both inputs: its standard deviation in volts (0: none) and the seed of
    // its sequence, which each acquisition continues in its own way.
    double noise_v = 0.0;
    std::uint64_t noise_seed = 1;

    // Counts the acquisitions taken (run, single, autoset, *RST); a trace or measurement read
    // after a new one, or after any setting or signal changed, sees a new acquisition.
    std::uint64_t acquisition_number = 0;
    // The acquisition read last, kept while nothing it depends on changes (sim/trace.h).
    std::shared_ptr<AcquisitionMemory> acquired;

    // IEEE 488.2 status reporting: *CLS clears the events and the error queue, *RST touches
    // nothing of it.
    std::uint8_t event_status = esr::power_on;
    std::uint8_t event_status_enable = 0;     // *ESE
    std::uint8_t service_request_enable = 0;  // *SRE, bit 6 always 0
    std::deque<ErrorEntry> errors;  // oldest first
    static constexpr std::size_t error_queue_capacity = 16;
    // SCPI's questionable status: the condition as the latest reading left it, the events
    // latched since they were last read, and the bits that reach the status byte.
    std::uint16_t questionable_condition = 0;
    std::uint16_t questionable_event = 0;
    std::uint16_t questionable_enable = 0;
    // Answers not sent yet: the message-available bit. The simulator keeps it before each command.
    bool output_pending = false;
    // The status byte as *STB? reads it (message available: output_pending), the master
    // summary in bit 6.
    std::uint8_t status_byte() const { return status_byte(output_pending); }
    std::uint8_t status_byte(bool message_available) const;
    // A reading of an input: sets the condition bit of a clipped signal, latching its event.
    void note_reading(bool clipped);

    // Instrument settings that commands change, keyed by the short form of their header with
    // its suffixes ("FORM:DINT", "DISP:TRAC:STAT2"). *RST puts back the defaults of the
    // command tables.
    std::map<std::string, std::string> settings;

    // The file store, which *RST leaves alone: 8.3 names, kept in capitals so that a name
    // matches in any case, and their content. With a store folder every change is made there
    // too (sim/store_folder.h), and one the system refuses is not made at all.
    std::map<std::string, std::string> files;
    std::string store_folder;
    const std::string *find_file(const std::string &name) const;
    // Error::none, or mass_storage_error when the folder refuses the change.
    Error store_file(const std::string &name, std::string content);
    // Error::none, file_name_not_found or mass_storage_error.
    Error remove_file(const std::string &name);
    // 8.3: one to eight characters, a dot and up to three more, letters, digits, '_', '-', '~'.
    static bool valid_file_name(const std::string &name);
    // The name as the store keeps it: in capitals.
    static std::string file_key(const std::string &name);
    // What MMEM:LOAD:TRAC put into the trace memories.
    static constexpr std::size_t trace_memory_count = 4;
    std::array<std::string, trace_memory_count> trace_memories;

    // Queues the error and sets its event status bit. A full queue keeps its oldest entries and
    // turns the newest into "Queue overflow", as SCPI asks.
    void report(Error error);
    // Pops the oldest error; "0,No error" when there is none.
    ErrorEntry next_error();
    // *CLS: the event registers and the error queue.
    void clear_status();
};

}  // namespace vqd4k18::sim
