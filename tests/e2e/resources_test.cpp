// A thousand sessions opened and closed, failed opens among them: descriptors and sessions come
// back to where they started. Memory is LeakSanitizer's to judge in the sanitizer run.
#include "support/scope_fixture.h"

#include <string>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr unsigned kScopePort = 7;
constexpr unsigned kMissingPort = 9;
constexpr int kCycles = 1000;

ViStatus init(const std::string &resource, ViBoolean id_query, ViSession *vi) {
    return vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), id_query, vi);
}

}  // namespace

TEST(Resources, AThousandOpensAndClosesFailedOnesIncludedLeaveNothingBehind) {
    PortMap ports;
    sim::Simulator::Options options;
    options.record = false;  // a thousand cycles of traffic need not be kept
    auto sim = start_simulator(options);
    ports.assign(kScopePort, sim->device_path());
    const std::string scope = "ASRL" + std::to_string(kScopePort) + "::INSTR";
    const std::string missing = "ASRL" + std::to_string(kMissingPort) + "::INSTR";

    // One cycle first, so that what lives once per process is already there.
    ViSession vi = VI_NULL;
    ASSERT_EQ(init(scope, VI_TRUE, &vi), VI_SUCCESS);
    ASSERT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    const std::size_t descriptors = open_descriptors();
    const std::size_t sessions = open_sessions();

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        vi = VI_NULL;
        switch (cycle % 4) {
        case 0:  // by name, identity checked
            ASSERT_EQ(init(scope, VI_TRUE, &vi), VI_SUCCESS);
            ASSERT_EQ(vqd4k18_close(vi), VI_SUCCESS);
            break;
        case 1:  // a port with no device behind it
            ASSERT_EQ(init(missing, VI_TRUE, &vi), VI_ERROR_RSRC_NFOUND);
            ASSERT_EQ(vi, VI_NULL);
            break;
        case 2:  // another instrument answers
            sim->set_fault(answers_as("OTHER INSTRUMENT,MODEL 9,0,1.0"));
            ASSERT_EQ(init(scope, VI_TRUE, &vi), VI_ERROR_FAIL_ID_QUERY);
            sim->clear_fault();
            ASSERT_EQ(vi, VI_NULL);
            break;
        case 3:  // the serial search, past the missing ports before the instrument's
            ASSERT_EQ(init("USB", VI_FALSE, &vi), VI_SUCCESS);
            ASSERT_EQ(vqd4k18_close(vi), VI_SUCCESS);
            break;
        }
        ASSERT_EQ(open_sessions(), sessions);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(open_sessions(), sessions);
}

TEST(Resources, OpensThatLeaveTheSessionOpenAreReleasedByClose) {
    // The two failures that hand the session to the caller: an identity answer that cannot be
    // read, and a final status check that fails.
    PortMap ports;
    auto sim = start_simulator();
    ports.assign(kScopePort, sim->device_path());
    const std::string scope = "ASRL" + std::to_string(kScopePort) + "::INSTR";
    const std::size_t descriptors = open_descriptors();
    const std::size_t sessions = open_sessions();

    sim->set_fault(next_answer_is(""));  // the identity answer never comes
    ViSession vi = VI_NULL;
    EXPECT_EQ(init(scope, VI_TRUE, &vi), VI_ERROR_TMO);
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    sim->clear_fault();

    sim->set_fault(next_answer_is("32\r"));  // the status check reports a command error
    vi = VI_NULL;
    EXPECT_EQ(init(scope, VI_FALSE, &vi), VQD4K18_ERROR_INSTRUMENT);
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);

    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(open_sessions(), sessions);
}
