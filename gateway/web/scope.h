// The scope as the page and the API see it: its settings in the names a user writes, refused by
// the driver's own checks before anything is sent, and traces, readings and actions taken
// through the driver's operations on a held session.
#pragma once

#include "vqd4k18.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Standard VISA statuses told apart here, by their standard values.
#ifndef VI_ERROR_INV_OBJECT
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000EUL)
#endif
#ifndef VI_ERROR_RSRC_NFOUND
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011UL)
#endif
#ifndef VI_ERROR_IO
#define VI_ERROR_IO ((ViStatus)0xBFFF003EUL)
#endif
#ifndef VI_ERROR_CONN_LOST
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6UL)
#endif

namespace vqd4k18::web {

struct ChannelSettings {
    bool on = true;
    int range = 7;     // the driver's sense: 7 is "4V"
    int coupling = 1;  // 0 ac, 1 dc, 2 gnd
    int probe = 1;
    double offset_v = 0;
    double band = 0;
};

struct TriggerSettings {
    int source = 0;    // 0..3: inputs 1 to 4
    int slope = 1;     // 0 falling, 1 rising
    int coupling = 1;  // 0 ac, 1 dc, 2 high-pass, 3 low-pass
    bool noise_reject = false;
    int mode = 1;      // 0 normal, 1 auto, 2 single
    double level_v = 0;
    double hold_s = 4e-8;
};

struct CursorSettings {
    int mode = 0;       // 0 off, 1 two cursors, 2 phase cursors
    int reference = 0;  // 0 input 1, 1 input 2
    bool automatic = false;
    double t1 = 500, t2 = 1500, tphase = 1000;  // screen positions 0..2000 across 10 divisions
};

struct Settings {
    std::array<ChannelSettings, 2> channels;
    int timebase = 17;      // "500us"
    double pretrigger = 0;  // the left edge's time from the trigger point, in the timebase's unit
    TriggerSettings trigger;
    CursorSettings cursors;
    bool running = true;

    double timebase_s() const;
    double trigger_position_s() const;
    double volts_per_division(int channel_index) const;
};

nlohmann::json to_json(const Settings &settings);
// The names each setting takes, for the page's controls.
nlohmann::json choices();

// A status of the driver with what it concerns, for an answer to the client.
struct Refusal {
    ViStatus status = VI_SUCCESS;  // the driver's; VI_SUCCESS for a name or type refused before its checks
    std::string field;    // "channels[1].offset", empty when the call as a whole failed
    std::string message;  // for the user: what was refused and the driver's text for the status
};

// The driver's text for a status code.
std::string status_text(ViStatus status);

// Applies a change given as JSON (any part of the settings' JSON form) to settings; the
// operations the change needs are noted in groups. A refusal (an unknown name, a wrong type, or
// a value the driver's checks refuse) leaves settings as they were; nothing is sent either way.
struct ChangeGroups {
    std::array<bool, 2> channels{};
    bool horizontal = false, trigger = false, cursors = false, running = false;
};
std::optional<Refusal> plan_change(const nlohmann::json &change, Settings &settings, ChangeGroups &groups);

// Sends the groups' operations with settings' values. Commands already sent stay in effect when
// one fails.
std::optional<Refusal> send_change(ViSession vi, const Settings &settings, const ChangeGroups &groups);

// Reads the settings the instrument holds into settings, best effort: false, with settings
// untouched, when the instrument does not answer its setting queries in the expected form.
bool read_settings(ViSession vi, Settings &settings);

struct Trace {
    int input = 1;
    std::vector<double> volts;
    double interval_s = 0;
};

// The traces of every channel that is on, in input order.
struct Acquisition {
    std::uint64_t sequence = 0;
    std::string captured;  // UTC, ISO 8601
    Settings settings;
    std::vector<Trace> traces;
};

// The trace of input (1 or 2) as vqd4k18_readChToArr reads it.
ViStatus read_trace(ViSession vi, int input, Trace &trace);
// Reads every channel that is on; a channel that turns out off is left out.
ViStatus read_traces(ViSession vi, Acquisition &acquisition);

// Per pixel column across the screen (10 divisions from the trigger position), the lowest and
// highest volts of the samples that fall in it; null where none does.
nlohmann::json envelope(const Trace &trace, const Settings &settings, int columns);

struct Reading {
    double value = 0;
    std::string unit;  // "Hz", "" when the reading has none
};
// name as the program's measure subcommand takes it ("freq", "rise-time").
std::optional<int> measurement_of(const std::string &name);
ViStatus read_measurement(ViSession vi, int measurement, int input, Reading &reading);

struct Identity {
    std::string instrument, driver;
};
ViStatus read_identity(ViSession vi, Identity &identity);

struct ErrorEntry {
    long code = 0;
    std::string message;
};
// Every entry of the instrument's error queue, up to a bound.
ViStatus read_error_queue(ViSession vi, std::vector<ErrorEntry> &entries);

// The traces as the program writes them with acquire --csv, and the screen as it draws it.
std::string traces_csv(const Acquisition &acquisition, const Identity &identity);
std::string screen_svg(const Acquisition &acquisition, const Identity &identity);

}  // namespace vqd4k18::web
