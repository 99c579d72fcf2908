// Serving a capture again, step by step, byte by byte.
#include "sim/replay.h"

#include "platform/io_trace.h"

namespace vqd4k18::sim {

namespace {

using platform::CapturedExchange;
using platform::TraceDirection;

// Turns captured exchanges into steps, each a command with the answers that followed it, and walks
// a client's bytes through them. from_exchanges builds the steps; receive compares incoming bytes
// with the current step's command and hands out that step's answers once the command is complete.
// The place in the walk is kept between calls, so a command may arrive in several pieces. A
// mismatch sticks until restart.
constexpr std::size_t kShownInReport = 200;  // bytes of each side a mismatch report shows

std::string shown(std::string_view bytes) {
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < kShownInReport; ++i)
        platform::append_escaped_byte(text, static_cast<unsigned char>(bytes[i]));
    text += '"';
    if (bytes.size() > kShownInReport) text += " (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Seconds to whole microseconds, rounded to the nearest: from 1.0 to 1.25 gives 250000. Times that
// stand still or run backwards give 0, never a negative delay.
std::chrono::microseconds gap(double from, double to) {
    return std::chrono::microseconds(to > from ? static_cast<long long>((to - from) * 1e6 + 0.5) : 0);
}

}  // namespace

ReplayScript ReplayScript::from_exchanges(const std::vector<CapturedExchange> &exchanges, ReplayPace pace) {
    ReplayScript script;
    double last_time = 0;
    bool answering = false;
    for (const CapturedExchange &exchange : exchanges) {
        if (exchange.direction == TraceDirection::write) {
            // Only a write that follows an answer opens a new step. Writes "A" and "B", an answer,
            // then a write "C" give two commands, "AB" and "C".
            if (answering || script.steps.empty()) {
                script.steps.push_back(Step{{}, exchange.line, {}});
                answering = false;
            }
            script.steps.back().command += exchange.bytes;
            last_time = exchange.time;
            continue;
        }
        // An empty read leaves answering and last_time alone, so the writes on either side of it
        // still join into one command.
        if (exchange.bytes.empty()) continue;
        if (script.steps.empty()) script.steps.push_back(Step{{}, exchange.line, {}});  // what waited before any command
        answering = true;
        // A read that timed out says when the wait ended, not when its bytes came: they go at once.
        const bool paced = pace == ReplayPace::recorded && exchange.status != "VI_ERROR_TMO";
        script.steps.back().answer.push_back(
            ReplayPiece{exchange.bytes, paced ? gap(last_time, exchange.time) : std::chrono::microseconds(0)});
        // Moves on after an unpaced piece too, so the next delay counts from the end of the
        // timed-out wait.
        last_time = exchange.time;
    }
    return script;
}

bool ReplayScript::load(const std::string &path, ReplayPace pace, ReplayScript &script, std::string &error) {
    std::vector<CapturedExchange> exchanges;
    if (!platform::read_capture_file(path, exchanges, error)) return false;
    // From here on the caller's script is replaced, even if the empty-capture check below then
    // returns false; a failed read leaves it untouched.
    script = from_exchanges(exchanges, pace);
    script.source = path;
    if (script.steps.empty()) {
        error = path + ": the capture holds no exchange";
        return false;
    }
    return true;
}

Replay::Outcome Replay::receive(std::string_view bytes) {
    Outcome outcome;
    // A step with no command (what waited before the first one) is served at once.
    while (!mismatch_ && step_ < script_.steps.size() && script_.steps[step_].command.empty()) {
        for (const ReplayPiece &piece : script_.steps[step_].answer) outcome.answers.push_back(piece);
        ++step_;
    }
    for (std::size_t i = 0; i < bytes.size() && !mismatch_; ++i) {
        const char byte = bytes[i];
        if (step_ >= script_.steps.size()) {
            // Takes all the remaining bytes, not just this one, so that the report shows what came
            // after the capture's end.
            received_ += bytes.substr(i);
            mismatch_ = report("");
            break;
        }
        const std::string &command = script_.steps[step_].command;
        // Added before the comparison, so that the length of received_ is the position the report
        // gives: a wrong third byte is "byte 3".
        received_ += byte;
        if (in_free_text_) {
            if (byte == '"') in_free_text_ = false;  // the client's text ends; the script goes on past its own
            continue;
        }
        if (byte != command[offset_]) {
            mismatch_ = report(std::string_view(command).substr(offset_));
            break;
        }
        ++offset_;
        if (match_ == ReplayMatch::names && byte == '"') {
            // The script jumps past its own closing quote at once, while the client's text is
            // still to come. With "a",1 recorded and "bcd",1 received, the bytes up to the
            // client's closing quote go uncompared, and matching resumes at the comma.
            const std::size_t close = command.find('"', offset_);
            if (close != std::string::npos) {
                offset_ = close + 1;
                in_free_text_ = true;
            }
        }
        if (offset_ == command.size() && !in_free_text_) {
            for (const ReplayPiece &piece : script_.steps[step_].answer) outcome.answers.push_back(piece);
            ++step_;
            offset_ = 0;
            received_.clear();
            while (step_ < script_.steps.size() && script_.steps[step_].command.empty()) ++step_;
        }
    }
    outcome.mismatch = mismatch_;
    return outcome;
}

void Replay::restart() {
    step_ = 0;
    offset_ = 0;
    received_.clear();
    in_free_text_ = false;
    mismatch_.reset();
}

// Past the last step there is no command to quote, hence the two forms. step_ counts from 0 and is
// shown counted from 1.
std::string Replay::report(std::string_view expected_rest) const {
    if (step_ >= script_.steps.size())
        return "replay of " + script_.source + ": the capture has ended (" + std::to_string(script_.steps.size()) +
               " commands served), received " + shown(received_);
    const ReplayScript::Step &step = script_.steps[step_];
    return "replay of " + script_.source + ": command " + std::to_string(step_ + 1) + " of " +
           std::to_string(script_.steps.size()) + " (capture line " + std::to_string(step.line) + ") expected " +
           shown(step.command) + ", received " + shown(received_) + " (first difference at byte " +
           std::to_string(received_.size()) + ", expected " + shown(expected_rest.substr(0, 16)) + " there)";
}

}  // namespace vqd4k18::sim
