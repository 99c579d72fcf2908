// setup and file: setup files, copies between computer and instrument, stored traces.
#include "command_support.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace vqd4k18::cli {

namespace {

constexpr const char *kSetupUsage =
    "usage: vqd4k18 setup save FILE.CFG [--drive computer|instrument] [--overwrite]\n"
    "       vqd4k18 setup recall FILE.CFG [--drive computer|instrument]\n"
    "\n"
    "Saves the instrument's whole setup to a setup file, or recalls it from one. On the\n"
    "computer (the default) FILE may be a path; on the instrument it is an 8.3 name. An\n"
    "existing file is kept unless --overwrite is given.\n";

constexpr const char *kFileUsage =
    "usage: vqd4k18 file get NAME [--overwrite]\n"
    "       vqd4k18 file put PATH [--overwrite]\n"
    "       vqd4k18 file store-trace NAME.TRC [--channel 1|2] [--drive computer|instrument]\n"
    "                                [--overwrite]\n"
    "\n"
    "get copies the instrument file NAME into the current folder under the same name; put\n"
    "copies a computer file to the instrument under its bare name; store-trace stores the\n"
    "channel's trace as a trace file on the computer (the default; NAME may be a path) or on\n"
    "the instrument. An existing destination is kept unless --overwrite is given.\n";

struct Request {
    int action;
    std::string file;
};

// "ACTION FILE", the action one of the choices.
Request action_and_file(Args &args, const std::vector<std::string> &actions, const char *file_kind) {
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing " + choice_list(actions));
    const int action = parse_choice("action", words[0], actions);
    if (words.size() < 2) throw UsageError(std::string("missing the ") + file_kind);
    if (words.size() > 2) throw UsageError("unexpected argument '" + words[2] + "'");
    return {action, words[1]};
}

int run_setup(Args &args, const Globals &globals) {
    const ViInt16 drive = drive_option(args);
    const bool overwrite = args.flag("--overwrite");
    auto [action, file] = action_and_file(args, {"save", "recall"}, "setup file");
    if (action == 1 && overwrite) throw UsageError("--overwrite belongs to save");
    check_file_name(file, drive, ".CFG");

    Instrument scope(choose_target(globals.resource));
    const ViBoolean save = action == 0 ? VI_TRUE : VI_FALSE;
    scope.check(vqd4k18_saveSetup(scope.session(), save, drive, &file[0], overwrite ? VI_TRUE : VI_FALSE),
                std::string(save ? "saving the setup to " : "recalling the setup from ") + file);
    std::printf("%s %s %s\n", save ? "saved setup to" : "recalled setup from", drive == kInstrument ? "instrument" : "computer",
                file.c_str());
    return 0;
}

int run_file(Args &args, const Globals &globals) {
    const std::optional<std::string> channel_text = args.value("--channel");
    const std::optional<std::string> drive_text = args.value("--drive");
    const bool overwrite = args.flag("--overwrite");
    enum { kGet, kPut, kStoreTrace };
    auto [action, file] = action_and_file(args, {"get", "put", "store-trace"}, "file");
    if (action != kStoreTrace && (drive_text || channel_text)) throw UsageError("--channel and --drive belong to store-trace");
    const int channel = channel_from(channel_text);
    const ViInt16 drive = drive_from(drive_text);
    const ViBoolean replace = overwrite ? VI_TRUE : VI_FALSE;

    switch (action) {
    case kGet: {
        check_file_name(file, kInstrument, nullptr);
        Instrument scope(choose_target(globals.resource));
        scope.check(vqd4k18_fileTransfer(scope.session(), &file[0], kInstrument, replace),
                    "copying " + file + " from the instrument");
        std::printf("copied instrument file %s to %s\n", file.c_str(), file.c_str());
        return 0;
    }
    case kPut: {
        check_file_name(file, kComputer, nullptr);
        if (::access(file.c_str(), R_OK) != 0) throw UsageError("'" + file + "': no readable file of that name");
        Instrument scope(choose_target(globals.resource));
        scope.check(vqd4k18_fileTransfer(scope.session(), &file[0], kComputer, replace),
                    "copying " + file + " to the instrument");
        std::printf("copied %s to instrument file %s\n", file.c_str(), bare_name(file).c_str());
        return 0;
    }
    default: {
        check_file_name(file, drive, ".TRC");
        Instrument scope(choose_target(globals.resource));
        scope.check(vqd4k18_readChToFile(scope.session(), static_cast<ViInt16>(channel - 1), drive, &file[0], replace),
                    "storing the trace of channel " + std::to_string(channel) + " in " + file);
        std::printf("stored the trace of channel %d in %s file %s\n", channel,
                    drive == kInstrument ? "instrument" : "computer", file.c_str());
        return 0;
    }
    }
}

}  // namespace

const Subcommand kSetup{"setup", "save or recall the instrument setup", kSetupUsage, run_setup};
const Subcommand kFile{"file", "copy files between computer and instrument; store a trace", kFileUsage, run_file};

}  // namespace vqd4k18::cli
