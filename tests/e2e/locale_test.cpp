// Numbers go to and come from the instrument in the C locale's form, whatever locale the calling
// program chose: a comma-decimal locale must not turn 0.5 into "0,5" or read "1.234E+03" as 1.
#include "support/helpers.h"
#include "support/scope_fixture.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// A German locale built for the test into a folder of its own, so that the machine needs none
// installed; null when it cannot be built.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        const std::string target = folder_.file("de_DE.UTF-8");
        const std::string command = "localedef -i de_DE -f UTF-8 " + target + " >/dev/null 2>&1";
        if (std::system(command.c_str()) > 1) return;  // 1: warnings only
        ::setenv("LOCPATH", folder_.path().c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
        // glibc keeps for good the list it makes of the LOCPATH folders.
        const __lsan::ScopedDisabler glibc_keeps_its_path_list;
#endif
        locale_ = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
        ::unsetenv("LOCPATH");
    }
    ~CommaDecimalLocale() {
        if (locale_) ::freelocale(locale_);
    }
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    locale_t get() const { return locale_; }

private:
    TemporaryFolder folder_;
    locale_t locale_ = nullptr;
};

// The locale is the calling thread's (uselocale), which is where the driver runs; the simulator's
// own thread keeps the C locale, as a real instrument would.
class CommaLocale : public ScopeTest {
protected:
    void SetUp() override {
        ScopeTest::SetUp();
        if (!comma.get()) GTEST_SKIP() << "no de_DE locale could be built (localedef and the locales package)";
        previous = ::uselocale(comma.get());
        ASSERT_STREQ(::localeconv()->decimal_point, ",");
    }
    void TearDown() override {
        if (previous) ::uselocale(previous);
        ScopeTest::TearDown();
    }

    CommaDecimalLocale comma;
    locale_t previous = nullptr;
};

TEST_F(CommaLocale, CommandsCarryADecimalPointAndAnswersAreReadWithOne) {
    ASSERT_EQ(vqd4k18_setGeneralTrigger(vi, 0, 1, 1, 0, 1, 0.5, 1.5e-6), VI_SUCCESS);
    const std::string sent = sim->received();
    EXPECT_TRUE(contains(sent, "TRIG:LEV 0.5\r")) << sent;
    EXPECT_TRUE(contains(sent, "TRIG:HOLD 1.5e-06\r")) << sent;

    clear();
    sim->set_fault(next_answer_is("1.234E+03\r"));
    double reading = 0;
    ASSERT_EQ(vqd4k18_readMeasurement(vi, 0, 0, &reading), VI_SUCCESS);
    EXPECT_EQ(reading, 1234.0);
}

}  // namespace
