// The command line of vqd4k18-sim, read into its settings.
#include "sim/program/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vqd4k18::sim::program {
namespace {

// Feeds word lists to the command-line parser and compares the settings, the outcome and the exact
// message. This helper puts a program name in front, since the parser expects an argument vector
// that starts with one, and passes the settings and message pointers through. The tests cover
// accepted options, refusals with their wording, and the help text.
ParseOutcome parse(std::vector<const char *> words, ProgramSettings *settings, std::string *message) {
    words.insert(words.begin(), "vqd4k18-sim");
    return parse_command_line(static_cast<int>(words.size()), words.data(), settings, message);
}

TEST(SimOptions, EveryOptionReachesItsSetting) {
    ProgramSettings s;
    std::string message;
    // Mixes values given as the next word with values after an equals sign. -3 and -0.25 begin
    // with a dash yet must be taken as values, not as options. On failure the parser's message is
    // printed, which names the option it refused.
    ASSERT_EQ(parse({"--idn", "X,Y,1,1", "--self-test", "-3", "--record=/tmp/r", "--verbose", "--silent", "--delay",
                     "25", "--garbage", "--cut-next-after", "7", "--hang-up-next-after=9", "--hang-up-after-receiving", "11", "--next-answer-to",
                     "MMEMory:DATA", "--shape1", "square", "--frequency2", "1e6", "--amplitude2", "0.5", "--offset1",
                     "-0.25", "--phase2", "90", "--tcp", "0", "--listen", "::1", "--noise", "0.02", "--noise-seed", "77"},
                    &s, &message),
              ParseOutcome::serve)
        << message;
    EXPECT_EQ(s.identity, "X,Y,1,1");
    EXPECT_EQ(s.self_test_result, -3);
    EXPECT_EQ(s.record_path, "/tmp/r");
    EXPECT_TRUE(s.verbose);
    EXPECT_TRUE(s.fault.silent);
    EXPECT_EQ(s.fault.delay_ms, 25);
    EXPECT_TRUE(s.fault.garbage);
    EXPECT_EQ(s.fault.cut_next_after, 7u);
    EXPECT_EQ(s.fault.hang_up_next_after, 9u);
    EXPECT_EQ(s.fault.hang_up_after_receiving, 11u);
    EXPECT_EQ(s.fault.next_answer_to, "MMEMory:DATA");
    // Input numbers on the command line count from 1 and the array from 0, so --shape1 lands in
    // inputs[0] and --frequency2 in inputs[1].
    EXPECT_EQ(s.inputs[0].shape, Waveform::square);
    EXPECT_EQ(s.inputs[1].frequency_hz, 1e6);
    EXPECT_EQ(s.inputs[1].amplitude_v, 0.5);
    EXPECT_EQ(s.inputs[0].offset_v, -0.25);
    EXPECT_EQ(s.inputs[1].phase_deg, 90);
    EXPECT_EQ(s.tcp_port, 0u);
    EXPECT_EQ(s.listen_address, "::1");
    EXPECT_EQ(s.noise_v, 0.02);
    EXPECT_EQ(s.noise_seed, 77u);
    // Untouched: input 2's shape and input 1's frequency.
    EXPECT_EQ(s.inputs[1].shape, Waveform::square);
    EXPECT_EQ(s.inputs[0].frequency_hz, 1000);
}

TEST(SimOptions, RefusalsNameTheOptionAndWhy) {
    struct Case {
        std::vector<const char *> words;
        const char *message;
    };
    // There are three kinds of refusal: an unknown name, a missing or unwanted value, and a value
    // that does not fit. Names must match in full, so --tcpip is not taken for --tcp, and
    // --frequency needs a 1 or 2 at its end. 65536 is one above the largest port, 2x has text
    // after its number, inf is not finite, and TRAC[e leaves a bracket open.
    const Case cases[] = {
        {{"--tcpip"}, "unknown option --tcpip"},
        {{"--tcp"}, "--tcp needs a value: PORT"},
        {{"--tcp", "65536"}, "invalid value for --tcp: '65536' (PORT)"},
        {{"--tcp", "-1"}, "invalid value for --tcp: '-1' (PORT)"},
        {{"--frequency"}, "unknown option --frequency"},
        {{"--frequency3", "1"}, "unknown option --frequency3"},
        {{"--delay"}, "--delay needs a value: MS"},
        {{"--delay", "-1"}, "invalid value for --delay: '-1' (MS)"},
        {{"--delay", "2x"}, "invalid value for --delay: '2x' (MS)"},
        {{"--amplitude1", "-1"}, "invalid value for --amplitude1: '-1' (V)"},
        {{"--frequency1", "inf"}, "invalid value for --frequency1: 'inf' (HZ)"},
        {{"--shape2", "triangle"}, "invalid value for --shape2: 'triangle' (sine|square)"},
        {{"--next-answer-to", "TRAC[e"}, "invalid value for --next-answer-to: 'TRAC[e' (HEADER)"},
        {{"--silent=yes"}, "--silent takes no value"},
        {{"--noise", "-0.1"}, "invalid value for --noise: '-0.1' (VOLTS)"},
    };
    for (const Case &c : cases) {
        // New settings and an empty message for each row, so the text compared can only come from
        // this parse.
        ProgramSettings s;
        std::string message;
        EXPECT_EQ(parse(c.words, &s, &message), ParseOutcome::error) << c.words[0];
        EXPECT_EQ(message, c.message);
    }
}

TEST(SimOptions, HelpListsEveryOption) {
    ProgramSettings s;
    std::string message;
    // Help wins although a valid option stands before it.
    EXPECT_EQ(parse({"--delay", "5", "--help"}, &s, &message), ParseOutcome::help);
    const std::string help = usage_text();
    // The two leading spaces and the one after the value name tie each match to an entry of the
    // list, not to a mention elsewhere in the text. One entry with N covers the numbered options
    // of both inputs.
    for (const char *line : {"  --delay MS ", "  --frequencyN HZ ", "  --record FILE ", "  --silent ", "  --help "})
        EXPECT_NE(help.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace vqd4k18::sim::program
