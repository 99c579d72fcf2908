// Acquisition display, general options with their pauses, persistence display.
#include "platform/runtime.h"
#include "support/config_fixture.h"

#include <chrono>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class Display : public ConfigTest {};

// The fields stand in the argument order of vqd4k18_setOptionDisplay, so a brace list reads like
// the call. The session is parameter 1, which makes grid parameter 2 and contrast parameter 9 in
// the error codes.
struct Options {
    ViBoolean grid;
    ViInt16 device_mode;
    ViBoolean advanced;
    ViInt16 language, standby, screen_saver, brightness, contrast;
};

ViStatus apply(ViSession vi, const Options &o) {
    return vqd4k18_setOptionDisplay(vi, o.grid, o.device_mode, o.advanced, o.language, o.standby, o.screen_saver,
                                    o.brightness, o.contrast);
}

// Device mode 3 sends SCOP and then the extra DISP:PERS 1, so this set gives the full sequence of
// ten writes, the status query included. Language 4 is ITA and standby 3 is 1440.
constexpr Options kPersistentItalian{1, 3, 1, 4, 3, 0, 100, 0};

// What had arrived at the instrument when each pause began.
sim::Simulator *paused_simulator = nullptr;
// The delay hook is a plain function with no argument for context, so the simulator and both lists
// are shared with it through these globals. The test must fill them before the call that pauses.
std::vector<std::string> expected_at_pause;
std::vector<std::string> received_at_pause;

// The number of pauses noted so far picks the expected text, and the hook waits until that many
// bytes have arrived: 47 at the first pause. Without the wait, bytes still on their way would look
// unsent. A pause beyond the list waits for nothing but is still recorded, so the comparison of
// the lists fails.
void note_pause(double) {
    const std::size_t n = received_at_pause.size();
    const std::size_t wanted = n < expected_at_pause.size() ? expected_at_pause[n].size() : 0;
    paused_simulator->wait_for_bytes(wanted, 1000);
    received_at_pause.push_back(paused_simulator->received());
}

}  // namespace

TEST_F(Display, WaveformDisplaySendsTypeStateModeAndTheCountWhenAveraging) {
    // Acquisition 0 gives AVER:TYPE ENV and 1 gives NORM, while mode 0 gives NORM and 1 gives ENV.
    // The average rate is an index, not a count: 0, 2 and 4 send 0, 4 and 64.
    ASSERT_EQ(vqd4k18_setWaveformDisplay(vi, 0, 2, 0, 1), VI_SUCCESS);
    expect_sent("AVER:TYPE ENV\rAVER 1\rDISP:TRACE:MODE NORM\rAVER:COUN 4\r*ESR?\r");
    EXPECT_EQ(setting("AVER:TYPE"), "ENV");
    EXPECT_EQ(setting("AVER"), "1");
    EXPECT_EQ(setting("DISP:TRAC:MODE"), "NORM");
    EXPECT_EQ(setting("AVER:COUN"), "4");

    clear();
    ASSERT_EQ(vqd4k18_setWaveformDisplay(vi, 1, 4, 1, 1), VI_SUCCESS);
    expect_sent("AVER:TYPE NORM\rAVER 1\rDISP:TRACE:MODE ENV\rAVER:COUN 64\r*ESR?\r");
    clear();
    ASSERT_EQ(vqd4k18_setWaveformDisplay(vi, 0, 0, 0, 1), VI_SUCCESS);
    expect_sent("AVER:TYPE ENV\rAVER 1\rDISP:TRACE:MODE NORM\rAVER:COUN 0\r*ESR?\r");

    // Without averaging the count is never sent, whatever it is.
    clear();
    ASSERT_EQ(vqd4k18_setWaveformDisplay(vi, 1, 4, 1, 0), VI_SUCCESS);
    expect_sent("AVER:TYPE NORM\rAVER 0\rDISP:TRACE:MODE ENV\r*ESR?\r");
    EXPECT_EQ(setting("AVER"), "0");
    // The 0 is left from the call before; rate 4 would have made it 64 had the count been sent.
    EXPECT_EQ(setting("AVER:COUN"), "0");
}

TEST_F(Display, WaveformDisplayRefusesInCheckOrder) {
    struct Case {
        ViInt16 acquisition, average_rate, mode;
        ViBoolean repet;
        ViStatus expected;
    };
    // Several rows hold more than one bad value, to show that the first in argument order decides:
    // -1, 9, 9, 9 reports parameter 2. The flag accepts just 0 and 1, so 65535 is refused.
    const Case cases[] = {
        {2, 0, 0, 0, VI_ERROR_PARAMETER2}, {-1, 9, 9, 9, VI_ERROR_PARAMETER2}, {0, 5, 0, 0, VI_ERROR_PARAMETER3},
        {0, -1, 2, 1, VI_ERROR_PARAMETER3}, {1, 4, 2, 1, VI_ERROR_PARAMETER4}, {1, 4, -1, 2, VI_ERROR_PARAMETER4},
        {1, 4, 1, 2, VI_ERROR_PARAMETER5}, {0, 0, 0, 65535, VI_ERROR_PARAMETER5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vqd4k18_setWaveformDisplay(vi, c.acquisition, c.average_rate, c.mode, c.repet), c.expected)
            << c.acquisition << " " << c.average_rate << " " << c.mode << " " << c.repet;
    // All the arguments are checked before the first write, so a refused call leaves the
    // instrument's settings as they were.
    expect_nothing_sent();
}

TEST_F(Display, OptionsSendEverySettingAndPauseAfterModeAdvancedModeAndLanguage) {
    PauseRecorder recorder;  // puts the real pause back however the test ends
    // From here note_pause is called in place of the real pause, so the test sees what had arrived
    // at each one without waiting the seconds out.
    rt::set_delay_hook(note_pause);
    paused_simulator = sim.get();
    expected_at_pause = {
        "DISP:TRAC:GRAT:GRID 1\rDEV:MOD SCOP\rDISP:PERS 1\r",
        "DISP:TRAC:GRAT:GRID 1\rDEV:MOD SCOP\rDISP:PERS 1\rDEV:SCOP:EXP 1\r",
        "DISP:TRAC:GRAT:GRID 1\rDEV:MOD SCOP\rDISP:PERS 1\rDEV:SCOP:EXP 1\rSYST:LANG ITA\r",
    };
    // The list is global and outlives a test, so entries from an earlier run would shift the index
    // note_pause works with.
    received_at_pause.clear();
    ASSERT_EQ(apply(vi, kPersistentItalian), VI_SUCCESS);
    rt::set_delay_hook(nullptr);
    EXPECT_EQ(received_at_pause, expected_at_pause);
    // The last pause comes after the language, so the remaining settings follow its text without a
    // break. Percentages go out as fractions with two decimals: 100 as 1.00, 0 as 0.00.
    expect_sent(expected_at_pause.back() +
                "DISP:SCRE:SAVER 0\rSYST:POW:OFF 1440\rDISP:BRIG 1.00\rDISP:CONT 0.00\r*ESR?\r");
    EXPECT_EQ(setting("DISP:TRAC:GRAT:GRID"), "1");
    EXPECT_EQ(setting("DEV:MOD"), "SCOP");
    EXPECT_EQ(setting("DISP:PERS"), "1");
    EXPECT_EQ(setting("DEV:SCOP:EXP"), "1");
    EXPECT_EQ(setting("SYST:LANG"), "ITA");
    EXPECT_EQ(setting("DISP:SCRE:SAV"), "0");
    EXPECT_EQ(setting("SYST:POW:OFF"), "1440");
    EXPECT_EQ(setting("DISP:BRIG"), "1");
    EXPECT_EQ(setting("DISP:CONT"), "0");
}

TEST_F(Display, OptionsKeywordsOfEachDeviceModeLanguageAndTime) {
    PauseRecorder recorder;
    struct Case {
        Options options;
        const char *sent;
    };
    // Each row changes several indexes at once. Screen saver 0 to 3 sends 0, 15, 30, 60; standby
    // 0, 1, 2 sends 30, 60, 240. None of these rows uses mode 3, so DISP:PERS is absent.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 3, 0, 100},
         "DISP:TRAC:GRAT:GRID 0\rDEV:MOD SCOP\rDEV:SCOP:EXP 0\rSYST:LANG ENG\rDISP:SCRE:SAVER 60\r"
         "SYST:POW:OFF 30\rDISP:BRIG 0.00\rDISP:CONT 1.00\r*ESR?\r"},
        {{1, 1, 0, 1, 1, 1, 29, 57},
         "DISP:TRAC:GRAT:GRID 1\rDEV:MOD ANALYS\rDEV:SCOP:EXP 0\rSYST:LANG FRE\rDISP:SCRE:SAVER 15\r"
         "SYST:POW:OFF 60\rDISP:BRIG 0.29\rDISP:CONT 0.57\r*ESR?\r"},
        {{1, 2, 1, 2, 2, 2, 50, 33},
         "DISP:TRAC:GRAT:GRID 1\rDEV:MOD REC\rDEV:SCOP:EXP 1\rSYST:LANG GER\rDISP:SCRE:SAVER 30\r"
         "SYST:POW:OFF 240\rDISP:BRIG 0.50\rDISP:CONT 0.33\r*ESR?\r"},
        {{1, 0, 1, 3, 0, 0, 1, 99},
         "DISP:TRAC:GRAT:GRID 1\rDEV:MOD SCOP\rDEV:SCOP:EXP 1\rSYST:LANG SPA\rDISP:SCRE:SAVER 0\r"
         "SYST:POW:OFF 30\rDISP:BRIG 0.01\rDISP:CONT 0.99\r*ESR?\r"},
    };
    for (const Case &c : cases) {
        clear();
        EXPECT_EQ(apply(vi, c.options), VI_SUCCESS) << c.sent;
        expect_sent(c.sent);
    }
    // Four calls with three pauses of 2.0 seconds each make twelve entries; the recorder stands in
    // for 24 seconds of waiting.
    EXPECT_EQ(recorder.pauses(), std::vector<double>(12, 2.0));
    EXPECT_EQ(setting("DEV:MOD"), "SCOP");
    EXPECT_EQ(setting("SYST:LANG"), "SPA");
    EXPECT_EQ(setting("DISP:BRIG"), "0.01");
}

TEST_F(Display, OptionsRefuseInCheckOrderTheNinthWithItsOwnCode) {
    PauseRecorder recorder;
    struct Case {
        Options options;
        ViStatus expected;
    };
    // Each row is valid up to the argument it names, and some are bad after it as well: 101, 101
    // reports brightness, not contrast. VISA's own parameter codes stop at 8, so contrast needs a
    // driver code.
    const Case cases[] = {
        {{2, 0, 0, 0, 0, 0, 50, 50}, VI_ERROR_PARAMETER2},      {{1, 4, 2, 9, 9, 9, 999, 999}, VI_ERROR_PARAMETER3},
        {{1, -1, 0, 0, 0, 0, 50, 50}, VI_ERROR_PARAMETER3},     {{1, 3, 2, 0, 0, 0, 50, 50}, VI_ERROR_PARAMETER4},
        {{1, 3, 1, 5, 0, 0, 50, 50}, VI_ERROR_PARAMETER5},      {{1, 3, 1, 4, 4, 0, 50, 50}, VI_ERROR_PARAMETER6},
        {{1, 3, 1, 4, -1, 4, 50, 50}, VI_ERROR_PARAMETER6},     {{1, 3, 1, 4, 3, 4, 50, 50}, VI_ERROR_PARAMETER7},
        {{1, 3, 1, 4, 3, 3, 101, 101}, VI_ERROR_PARAMETER8},    {{1, 3, 1, 4, 3, 3, -1, 50}, VI_ERROR_PARAMETER8},
        {{1, 3, 1, 4, 3, 3, 100, 101}, VQD4K18_ERROR_PARAMETER9}, {{1, 3, 1, 4, 3, 3, 0, -1}, VQD4K18_ERROR_PARAMETER9},
    };
    for (const Case &c : cases) EXPECT_EQ(apply(vi, c.options), c.expected) << c.expected;
    expect_nothing_sent();
    EXPECT_TRUE(recorder.pauses().empty());
}

// No recorder is installed, so the real delay runs. Three pauses of two seconds set the lower
// bound of 6; the upper bound of 9 leaves 3 seconds for the exchange itself but would catch a
// doubled pause.
TEST_F(Display, OptionsReallyPauseTwoSecondsThreeTimes) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(apply(vi, kPersistentItalian), VI_SUCCESS);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(6));
    EXPECT_LT(elapsed, std::chrono::seconds(9));
}

TEST_F(Display, AWriteThatFailsEndsTheCallBeforeThePausesThatFollowIt) {
    // Writes: grid, mode, persistence, | advanced | language | saver, power-off, brightness,
    // contrast, status query; a pause at each bar.
    const int pauses_before_write[] = {0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3};
    for (int failing = 1; failing <= 11; ++failing) {
        PauseRecorder recorder;
        // The line is hung up in each round, so the next one starts with a fresh simulator and its
        // own session, line.vi, instead of the fixture's.
        sim = start_simulator();
        HangUpAtWrite line(*sim, failing);
        const ViStatus status = apply(line.vi, kPersistentItalian);
        if (failing <= 10) {
            EXPECT_EQ(status, VI_ERROR_CONN_LOST) << failing;
            EXPECT_EQ(line.writes_attempted(), failing);
        } else {
            EXPECT_EQ(status, VI_SUCCESS);
            // The call makes ten writes, so a hang-up set for the eleventh is never reached. This
            // proves that the rounds before it covered the whole sequence.
            EXPECT_EQ(line.writes_attempted(), 10);
        }
        EXPECT_EQ(recorder.pauses().size(), static_cast<std::size_t>(pauses_before_write[failing - 1])) << failing;
    }
}

TEST_F(Display, OptionsAndWaveformDisplayReportARejectedSetting) {
    PauseRecorder recorder;
    // The only answer in these calls is the one to *ESR?, so the fault replaces the event status
    // register. By IEEE 488.2, 16 is an execution error, 32 a command error and 1 operation
    // complete.
    sim->set_fault(next_answer_is("16\r"));
    EXPECT_EQ(apply(vi, kPersistentItalian), VQD4K18_ERROR_INSTRUMENT);
    sim->set_fault(next_answer_is("32\r"));
    EXPECT_EQ(vqd4k18_setWaveformDisplay(vi, 0, 0, 0, 0), VQD4K18_ERROR_INSTRUMENT);
    // Other bits of the register are not errors.
    sim->set_fault(next_answer_is("1\r"));
    EXPECT_EQ(vqd4k18_setWaveformDisplay(vi, 0, 0, 0, 0), VI_SUCCESS);
}

TEST_F(Display, WaveformDisplayStopsAtAFailingWrite) {
    // With averaging there are five writes: type, state, mode, count and the status query. With
    // the last argument 0 the count drops out and four remain.
    expect_stops_at_failing_write(5, [](ViSession s) { return vqd4k18_setWaveformDisplay(s, 0, 2, 0, 1); });
    expect_stops_at_failing_write(4, [](ViSession s) { return vqd4k18_setWaveformDisplay(s, 0, 2, 0, 0); });
}

TEST_F(Display, PersistenceSendsPaletteAndTimeWithoutAStatusCheck) {
    ASSERT_EQ(vqd4k18_setSPOOptions(vi, 1, 7), VI_SUCCESS);
    expect_sent_and_no_more("DISP:TRAC:PERS:PALE MULTI\rDISP:TRAC:PERS:TIME INF\r");
    EXPECT_EQ(setting("DISP:TRAC:PERS:PALE"), "MULTI");
    EXPECT_EQ(setting("DISP:TRAC:PERS:TIME"), "INF");

    // The position in the list is the timing argument, so 0 selects 100ms and 7 selects INF; the
    // order must match the driver's.
    const char *times[] = {"100ms", "200ms", "500ms", "1s", "2s", "5s", "10s", "INF"};
    for (ViInt16 timing = 0; timing < 8; ++timing) {
        clear();
        ASSERT_EQ(vqd4k18_setSPOOptions(vi, 0, timing), VI_SUCCESS);
        expect_sent_and_no_more(std::string("DISP:TRAC:PERS:PALE MONO\rDISP:TRAC:PERS:TIME ") + times[timing] + "\r");
        EXPECT_EQ(setting("DISP:TRAC:PERS:TIME"), times[timing]);
    }

    // An error the instrument holds is not this call's to report.
    sim->with_state([](sim::State &s) { s.event_status |= sim::esr::execution_error; });
    EXPECT_EQ(vqd4k18_setSPOOptions(vi, 1, 3), VI_SUCCESS);
}

TEST_F(Display, PersistenceRefusesAndStopsAtAFailingWrite) {
    struct Case {
        ViInt16 palette, timing;
        ViStatus expected;
    };
    // The row -1, 8 is bad in both arguments and reports the palette, which is checked first.
    // Timing 8 is one past the last index, 7.
    const Case cases[] = {{2, 0, VI_ERROR_PARAMETER2}, {-1, 8, VI_ERROR_PARAMETER2}, {1, 8, VI_ERROR_PARAMETER3},
                          {0, -1, VI_ERROR_PARAMETER3}};
    for (const Case &c : cases) EXPECT_EQ(vqd4k18_setSPOOptions(vi, c.palette, c.timing), c.expected);
    expect_nothing_sent();
    // Two writes are the whole call, palette and time, as no status query follows them.
    expect_stops_at_failing_write(2, [](ViSession s) { return vqd4k18_setSPOOptions(s, 1, 7); });
}
