// The setup recall from a computer file of any content: a file that holds one whole block that
// fits the recall buffer is sent exactly as it is (the header it really has, the block, a
// carriage return) and its status check decides; any other file is refused before anything is
// sent; the file itself is never changed.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "platform/runtime.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "setup_recall";
constexpr std::size_t kLargestBlock = 2000 - 9 - 2;  // "SYST:SET ", the carriage return and a NUL

struct StatusAnswer {
    const char *bytes;
    ViStatus status;
};
constexpr StatusAnswer kStatusAnswers[] = {
    {"0\r", VI_SUCCESS},
    {"32\r", VQD4K18_ERROR_INSTRUMENT},
    {"garbage\r", VQD4K18_ERROR_INTERPRETING_RESPONSE},
    {"", VI_ERROR_TMO},
};

// The block the file starts with, when it is one the recall can send: its length, else 0.
std::size_t sendable_block(const std::string &file) {
    if (file.size() < 2 || file[0] != '#' || file[1] < '1' || file[1] > '9') return 0;
    const auto digits = static_cast<std::size_t>(file[1] - '0');
    if (file.size() < 2 + digits) return 0;
    std::size_t length = 0;
    for (std::size_t i = 2; i < 2 + digits; ++i) {
        if (file[i] < '0' || file[i] > '9') return 0;
        length = length * 10 + static_cast<std::size_t>(file[i] - '0');
    }
    const std::size_t block = 2 + digits + length;
    return length <= kLargestBlock && block <= kLargestBlock && block <= file.size() ? block : 0;
}

void no_pause(double) {}

// An 8.3 name in a folder of this process's own, removed when the process ends; in memory where
// the machine has such a file system, since every run writes the file anew.
std::string scratch_root() {
    struct stat st;
    return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
}

struct Scratch {
    std::string folder = scratch_root() + "/vqd4k18-fuzz-" + std::to_string(::getpid());
    std::string path = folder + "/SETUP.CFG";
    Scratch() {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(kName, "cannot make a scratch folder");
    }
    ~Scratch() {
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }
};

}  // namespace

void setup_recall(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const StatusAnswer &answer = kStatusAnswers[in.byte() % 4];
    const std::string file(in.rest());
    static const Scratch scratch;
    const std::string &path = scratch.path;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        FUZZ_CHECK(kName, out.good());
    }
    rt::set_delay_hook(no_pause);

    Script script;
    script.answer = answer.bytes;
    ReplaySession s(std::move(script));
    const ViStatus status = vqd4k18_saveSetup(s.vi, 0, 0, const_cast<ViString>(path.c_str()), 0);

    std::ifstream back(path, std::ios::binary);
    FUZZ_CHECK(kName, std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()) == file);
    const std::size_t block = sendable_block(file);
    if (block == 0) {
        FUZZ_CHECK(kName, status == VQD4K18_ERROR_FILE_CONTENT_INVALID);
        FUZZ_CHECK(kName, s.written.empty());
        return;
    }
    FUZZ_CHECK(kName, status == answer.status);
    FUZZ_CHECK(kName, s.written == "SYST:SET " + file.substr(0, block) + "\r*ESR?\r");
}

}  // namespace vqd4k18::fuzz
