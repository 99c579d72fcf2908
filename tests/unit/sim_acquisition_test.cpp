// The simulator's records and readings: the same bytes as the instrument model has always sent,
// from one acquisition that every trace and measurement reads until a setting changes or a new
// acquisition is taken.
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vqd4k18::sim {
namespace {

// Sends one message; the whole answer when it holds a query.
std::string ask(Simulator &instrument, const std::string &message) {
    return instrument.exchange({}, message, std::chrono::steady_clock::now() + std::chrono::seconds(5)).bytes;
}

std::uint64_t fnv1a(const std::string &bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

constexpr const char *kReadings[] = {
    "MEAS:MIN? INT%d",  "MEAS:MAX? INT%d",  "MEAS:PTP? INT%d",       "MEAS:LOW? INT%d",
    "MEAS:HIGH? INT%d", "MEAS:AMPL? INT%d", "MEAS:AC? INT%d",        "MEAS:VOLT? INT%d",
    "MEAS:RISE:OVER? INT%d", "MEAS:FALL:OVER? INT%d", "MEAS:RTIM? INT%d", "MEAS:FTIM? INT%d",
    "MEAS:PWID? INT%d", "MEAS:NWID? INT%d", "MEAS:PER? INT%d",       "MEAS:FREQ? INT%d",
    "MEAS:PDUT? INT%d", "MEAS:PUL:COUN? INT%d",
};

// Both records, every reading of both inputs, the phase, a cursor level and the questionable
// status each leaves behind.
struct Answers {
    std::string records;
    std::string readings;
};

Answers everything(Simulator &instrument) {
    Answers a;
    for (int input = 1; input <= 2; ++input) {
        a.records += ask(instrument, "TRAC? INT" + std::to_string(input) + "\r");
        a.records += ask(instrument, "STAT:QUES:COND?\r");
        for (const char *reading : kReadings) {
            char query[64];
            std::snprintf(query, sizeof query, reading, input);
            a.readings += ask(instrument, std::string(query) + "\r");
        }
        a.readings += ask(instrument, "STAT:QUES:COND?\r");
    }
    a.readings += ask(instrument, "MEAS:PHAS? INT1,INT2\r");
    a.readings += ask(instrument, "DISP:CURS:REF INT1;:DISP:CURS:TIME2:POS 777;:DISP:CURS2:VOLT:POS?\r");
    a.readings += ask(instrument, "DISP:CURS:REF INT2;:DISP:CURS2:VOLT:POS?\r");
    return a;
}

struct Setting {
    const char *name;
    const char *commands;
    std::function<void(State &)> inputs;
    std::uint64_t records, readings;
};

void as_is(State &) {}

const Setting kSettings[] = {
    {"binary record at 500 us", "FORM:DINT 1\r", as_is, 0xd649de26a141a7f5ull, 0xdb59d9ae85d1f2e3ull},
    {"text record at 500 us", "FORM:DINT OFF\r", as_is, 0x95ef615237b65ce9ull, 0xdb59d9ae85d1f2e3ull},
    {"clipped at 800 mV, AC and ground", "FORM:DINT 1;:VOLT1:RANG:PTP 800mV;:INP2:COUP GRO\r", as_is, 0x57a6bccf5aa254e2ull, 0xbba8bfa8805c654bull},
    {"AC with offsets", "FORM:DINT 1;:INP1:COUP AC\r",
     [](State &s) {
         s.inputs[0].offset_v = 0.75;
         s.inputs[1].offset_v = -0.5;
     },
     0x54829bea7900a055ull, 0x000425d20ca0e1c5ull},
    {"before the trigger at 1 ms", "FORM:DINT 1;:DISP:TRAC:X:PDIV 1E-3;:SWE:OFFS:TIME -2.5E-3\r", as_is, 0x6f7bba30a22e97d9ull, 0x186d73aaefb7c67full},
    {"text record at 2.5 us", "FORM:DINT 1;:DISP:TRAC:X:PDIV 2.5E-6\r", as_is, 0x08f100072cab997eull, 0xd238cff72245b192ull},
    {"aliased at 200 s, far past the trigger", "FORM:DINT 1;:DISP:TRAC:X:PDIV 200;:SWE:OFFS:TIME 4000\r", as_is, 0x69f4fc36bcf92679ull,
     0x9b0aa43d02a7e68eull},
    {"other signals", "FORM:DINT 1;:VOLT2:RANG:PTP 8V\r",
     [](State &s) {
         s.inputs[0] = {Waveform::square, 0.3, 3333.0, 0.1, 45.0};
         s.inputs[1] = {Waveform::sine, 2.5, 12345.0, -0.2, -120.0};
     },
     0x2b2af31976e57b58ull, 0x6a70d25076856a93ull},
    {"autoset", "AUTOS:EXE\r", [](State &s) { s.inputs[0].frequency_hz = 50e3; }, 0xc7054a2738619ecaull, 0xe8f64fab5f4d4e88ull},
};

TEST(SimAcquisition, RecordsAndReadingsKeepTheirBytes) {
    for (const Setting &setting : kSettings) {
        Simulator instrument;
        instrument.with_state(setting.inputs);
        ask(instrument, setting.commands);
        const Answers answers = everything(instrument);
        EXPECT_EQ(fnv1a(answers.records), setting.records) << setting.name;
        EXPECT_EQ(fnv1a(answers.readings), setting.readings) << setting.name << "\n" << answers.readings;
    }
}

// A simulator that has read everything once, then changed one thing, answers what a new one with
// that change answers: nothing kept from before the change.
TEST(SimAcquisition, EveryChangeTakesANewAcquisition) {
    struct Change {
        const char *name;
        const char *commands;
        std::function<void(State &)> inputs;
    };
    const Change changes[] = {
        {"range", "VOLT1:RANG:PTP 800mV\r", as_is},
        {"coupling", "INP2:COUP AC\r", [](State &s) { s.inputs[1].offset_v = 0.3; }},
        {"timebase", "DISP:TRAC:X:PDIV 1E-3\r", as_is},
        {"trigger position", "SWE:OFFS:TIME -1E-3\r", as_is},
        {"layout", "FORM:DINT OFF\r", as_is},
        {"setup recalled by *RST", "VOLT1:RANG:PTP 800mV;*RST\r", as_is},
        {"signal", "", [](State &s) { s.inputs[0].frequency_hz = 2500; }},
        {"noise", "", [](State &s) { s.noise_v = 0.05; }},
    };
    for (const Change &change : changes) {
        Simulator before, fresh;
        for (Simulator *instrument : {&before, &fresh}) ask(*instrument, "FORM:DINT 1\r");
        everything(before);
        for (Simulator *instrument : {&before, &fresh}) {
            instrument->with_state(change.inputs);
            ask(*instrument, change.commands);
        }
        const Answers changed = everything(before), expected = everything(fresh);
        EXPECT_TRUE(changed.records == expected.records) << change.name;
        EXPECT_EQ(changed.readings, expected.readings) << change.name;
    }
}

// Noise, when asked for, is drawn anew by each acquisition and stays while it is read; without
// it a new acquisition is the same as the last.
TEST(SimAcquisition, NoiseIsNewAtEachAcquisitionAndSeeded) {
    const auto take = [](Simulator &instrument, const char *acquisition) {
        ask(instrument, acquisition);
        return std::make_pair(ask(instrument, "TRAC? INT1\r"), ask(instrument, "MEAS:VOLT? INT1;:MEAS:MAX? INT2\r"));
    };
    Simulator quiet;
    const auto first_quiet = take(quiet, "TRIG:RUN:STAT 1\r");
    EXPECT_TRUE(take(quiet, "TRIG:RUN:STAT 1\r") == first_quiet);

    Simulator noisy, same_seed, other_seed;
    for (Simulator *instrument : {&noisy, &same_seed, &other_seed})
        instrument->with_state([&](State &s) {
            s.noise_v = 0.01;
            s.noise_seed = instrument == &other_seed ? 2 : 1;
        });
    const auto first = take(noisy, "");
    EXPECT_TRUE(take(noisy, "") == first) << "read again without a new acquisition";
    EXPECT_TRUE(take(same_seed, "") == first);
    EXPECT_FALSE(take(other_seed, "").first == first.first);
    EXPECT_FALSE(first.first == first_quiet.first);
    std::vector<std::string> readings{first.second};
    for (const char *acquisition : {"TRIG:RUN:STAT 1\r", "INIT:NAME EDGE\r", "AUTOS:EXE\r", "*RST\r"}) {
        const auto next = take(noisy, acquisition);
        EXPECT_FALSE(next.first == first.first) << acquisition;
        readings.push_back(next.second);
    }
    std::sort(readings.begin(), readings.end());
    EXPECT_EQ(std::unique(readings.begin(), readings.end()), readings.end()) << "the readings spread";
    // The noise is of the size asked for: the mean of a sine over whole periods stays near 0 V.
    EXPECT_LT(std::fabs(std::stod(first.second)), 0.002) << first.second;
}

}  // namespace
}  // namespace vqd4k18::sim
