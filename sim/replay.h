// Serving a capture again: what a capture's client sent is the script a client must follow now,
// byte for byte, and what the instrument answered it is answered with again, at the recorded pace
// or at once. The first byte that departs from the script ends the replay with a report.
#pragma once

#include "platform/capture_file.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::sim {

enum class ReplayPace { recorded, fast };

// exact: every byte as recorded. names: a text between double quotes in a command (a file name
// the caller chose) may differ from the recorded one; everything else as recorded.
enum class ReplayMatch { exact, names };

struct ReplayPiece {
    std::string bytes;
    std::chrono::microseconds delay{0};  // after the command's last byte, or after the piece before
};

// A capture as steps: the bytes a client writes (the writes between two answers, joined), then
// what the instrument answered them (its reads and dropped bytes, in order).
struct ReplayScript {
    struct Step {
        std::string command;
        std::size_t line = 0;  // of the step's first write in the capture
        std::vector<ReplayPiece> answer;
    };
    std::vector<Step> steps;
    std::string source;  // the capture's path, for reports

    // False with the reason when the capture holds nothing to serve or cannot be read.
    static bool load(const std::string &path, ReplayPace pace, ReplayScript &script, std::string &error);
    static ReplayScript from_exchanges(const std::vector<platform::CapturedExchange> &exchanges, ReplayPace pace);
};

// One client's way through a script.
class Replay {
public:
    Replay(const ReplayScript &script, ReplayMatch match) : script_(script), match_(match) {}

    struct Outcome {
        std::vector<ReplayPiece> answers;  // to send, in order
        std::optional<std::string> mismatch;  // the report, once the client departed from the script
    };
    // Bytes as they come from the client. After a mismatch every call gives the same report.
    Outcome receive(std::string_view bytes);
    // From the start again, for the next client (--loop).
    void restart();
    // Every step served.
    bool finished() const { return step_ >= script_.steps.size(); }
    std::size_t steps_served() const { return step_; }
    const std::optional<std::string> &departure() const { return mismatch_; }

private:
    std::string report(std::string_view expected_rest) const;

    const ReplayScript &script_;
    const ReplayMatch match_;
    std::size_t step_ = 0;
    std::size_t offset_ = 0;         // into the step's command
    std::string received_;           // of the step, for the report
    bool in_free_text_ = false;      // names: inside a quoted text of the client's choosing
    std::optional<std::string> mismatch_;
};

}  // namespace vqd4k18::sim
