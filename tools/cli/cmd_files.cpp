// setup and file: setup files, copies between computer and instrument, stored traces.
#include "command_support.h"
#include "outputs.h"
#include "text.h"


#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <cstdint>
#include <stdexcept>

namespace vqd4k18::cli {

namespace {

constexpr const char *kSetupUsage =
    "usage: vqd4k18 setup save FILE.CFG [--drive computer|instrument] [--overwrite]\n"
    "                          [--resource NAME]\n"
    "       vqd4k18 setup recall FILE.CFG [--drive computer|instrument] [--resource NAME]\n"
    "\n"
    "Saves the instrument's whole setup to a setup file, or recalls it from one. On the\n"
    "computer (the default) FILE may be a path; on the instrument it is an 8.3 name. An\n"
    "existing file is kept unless --overwrite is given.\n";

constexpr const char *kFileUsage =
    "usage: vqd4k18 file list [--resource NAME]\n"
    "       vqd4k18 file get NAME [--to PATH] [--overwrite] [--resource NAME]\n"
    "       vqd4k18 file put PATH [--overwrite] [--resource NAME]\n"
    "       vqd4k18 file store-trace NAME.TRC [--channel 1|2] [--drive computer|instrument]\n"
    "                                [--overwrite] [--resource NAME]\n"
    "\n"
    "list shows the instrument's files with their sizes, and the room used and free (a trace\n"
    "or setup file keeps its block header on the computer, so its copy there is the header's\n"
    "length larger, as the list says); get copies the instrument file NAME to the\n"
    "computer file PATH (default: NAME in the current folder); put\n"
    "copies a computer file to the instrument under its bare name; store-trace stores the\n"
    "channel's trace as a trace file on the computer (the default; NAME may be a path) or on\n"
    "the instrument. An existing destination is kept unless --overwrite is given.\n";

// action is the index in the caller's list of choices; file stays empty for an action that takes
// none.
struct Request {
    int action;
    std::string file;
};

// "ACTION FILE", the action one of the choices; the actions from without_file on take no file.
Request action_and_file(Args &args, const std::vector<std::string> &actions, const char *file_kind,
                        std::size_t without_file = SIZE_MAX) {
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing " + choice_list(actions));
    // Parsed before the words are counted, because the number of words allowed depends on the
    // action.
    const int action = parse_choice("action", words[0], actions);
    if (static_cast<std::size_t>(action) >= without_file) {
        if (words.size() > 1) throw UsageError("unexpected argument '" + words[1] + "'");
        return {action, {}};
    }
    if (words.size() < 2) throw UsageError(std::string("missing the ") + file_kind);
    if (words.size() > 2) throw UsageError("unexpected argument '" + words[2] + "'");
    return {action, words[1]};
}

// The fields of a catalog answer, split at the commas outside double quotes, quotes removed.
std::vector<std::string> catalog_fields(const std::string &answer) {
    // Starts with one empty field, so back() is valid from the first character on. An empty answer
    // therefore gives one empty field, which print_catalog refuses.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : answer) {
        // A quote only switches the state and is dropped, which keeps the commas inside an entry.
        // The answer 100,900,"A.TRC,TRAC,50" becomes three fields: 100, then 900, then
        // A.TRC,TRAC,50.
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// "<used>,<free>,"NAME.EXT,<type>,<size>",..." as SCPI lists mass memory.
void print_catalog(const std::string &answer) {
    const std::vector<std::string> fields = catalog_fields(answer);
    // The first two fields are the bytes used and free. An answer with just these two is valid and
    // lists no files.
    if (fields.size() < 2) throw std::runtime_error("the catalog answer holds no room figures: " + printable(answer));
    std::size_t files = 0;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const std::string &entry = fields[i];
        // The name ends at the first comma and the size begins after the last, so whatever stands
        // between them is skipped. In A.TRC,TRAC,50 that leaves A.TRC and 50; an entry with a
        // single comma works too, as both positions are then the same.
        const std::size_t first = entry.find(','), last = entry.rfind(',');
        if (first == std::string::npos) throw std::runtime_error("a catalog entry without a size: " + printable(entry));
        // Sizes stay text and are never converted, so no number is too long to show. printable()
        // is applied because the bytes come straight from the instrument.
        std::printf("%-12s %10s bytes\n", printable(entry.substr(0, first)).c_str(), printable(entry.substr(last + 1)).c_str());
        ++files;
    }
    std::printf("%zu file%s, %s bytes used, %s bytes free\n", files, files == 1 ? "" : "s", printable(fields[0]).c_str(),
                printable(fields[1]).c_str());
    if (files > 0)
        std::printf("(sizes on the instrument: a trace or setup file copied to the computer keeps its block header,\n"
                    " #<digits><length>, and is that much larger there)\n");
}

int run_setup(Args &args, const Globals &globals) {
    const ViInt16 drive = drive_option(args);
    const bool overwrite = args.flag("--overwrite");
    // file is a separate, writable string: the driver call below takes a non-const pointer to its
    // characters.
    auto [action, file] = action_and_file(args, {"save", "recall"}, "setup file");
    // Action 1 is recall, which only reads the file and so has nothing to overwrite.
    if (action == 1 && overwrite) throw UsageError("--overwrite belongs to save");
    const bool save = action == 0;
    check_file_name(file, drive, ".CFG");
    // Saving needs a free name and a writable folder, recalling a readable file. For the
    // instrument's drive no such check is made here, and the overwrite flag passed below carries
    // the choice to the driver.
    if (drive == kComputer) {
        if (save) {
            refuse_existing(file, overwrite);
            require_writable_folder(file);
        } else {
            require_readable(file);
        }
    }

    Instrument scope(choose_target(globals.resource));
    // One driver function serves both directions: VI_TRUE saves to the file, VI_FALSE recalls from
    // it.
    scope.check(vqd4k18_saveSetup(scope.session(), save ? VI_TRUE : VI_FALSE, drive, &file[0], overwrite ? VI_TRUE : VI_FALSE),
                std::string(save ? "saving the setup to " : "recalling the setup from ") + file);
    std::printf("%s %s %s\n", save ? "saved setup to" : "recalled setup from", drive == kInstrument ? "instrument" : "computer",
                file.c_str());
    return 0;
}

int run_file(Args &args, const Globals &globals) {
    // Kept as optional text until the action is known, so that an option given to the wrong action
    // can be refused. Had the defaults been filled in here, "given" and "not given" would look the
    // same.
    const std::optional<std::string> channel_text = args.value("--channel");
    const std::optional<std::string> drive_text = args.value("--drive");
    const std::optional<std::string> to = args.value("--to");
    const bool overwrite = args.flag("--overwrite");
    // These values are the indexes of the words in the list below, so both must keep the same
    // order. kList stays last because it is also passed as the first action that takes no file.
    enum { kGet, kPut, kStoreTrace, kList };
    auto [action, file] = action_and_file(args, {"get", "put", "store-trace", "list"}, "file", kList);
    if (action != kStoreTrace && (drive_text || channel_text)) throw UsageError("--channel and --drive belong to store-trace");
    if (action == kList && overwrite) throw UsageError("--overwrite does not belong to list");
    if (to && action != kGet) throw UsageError("--to belongs to get");
    if (to && to->empty()) throw UsageError("--to needs a path");
    // The defaults are applied only now, after the options have been matched to the action.
    const int channel = channel_from(channel_text);
    const ViInt16 drive = drive_from(drive_text);
    const ViBoolean replace = overwrite ? VI_TRUE : VI_FALSE;

    switch (action) {
    case kList: {
        // Each case opens its own session after its own checks, so a request refused for its file
        // name or path never reaches the instrument.
        Instrument scope(choose_target(globals.resource));
        print_catalog(ask(scope, "MMEM:CAT?\r"));
        return 0;
    }
    case kGet: {
        check_file_name(file, kInstrument, nullptr);
        // Without --to, the instrument's name is used as it stands, which puts the copy in the
        // current folder.
        const std::string path = to.value_or(file);
        refuse_existing(path, overwrite);
        require_writable_folder(path);
        Instrument scope(choose_target(globals.resource));
        // replace repeats what refuse_existing has already checked, for the moment when the file
        // is actually written.
        scope.check(vqd4k18ext_fileToPath(scope.session(), file.c_str(), path.c_str(), replace),
                    "copying " + file + " from the instrument");
        std::printf("copied instrument file %s to %s\n", file.c_str(), path.c_str());
        return 0;
    }
    case kPut: {
        check_file_name(file, kComputer, nullptr);
        require_readable(file);
        Instrument scope(choose_target(globals.resource));
        // kComputer names the side the file comes from. Whether the name is already taken on the
        // instrument is not looked up here; replace hands that decision to the driver.
        scope.check(vqd4k18_fileTransfer(scope.session(), &file[0], kComputer, replace),
                    "copying " + file + " to the instrument");
        // The folder part of the path does not go along: a file given as dir/A.TRC is reported as
        // A.TRC.
        std::printf("copied %s to instrument file %s\n", file.c_str(), bare_name(file).c_str());
        return 0;
    }
    // Only store-trace is left at this point. It is the one action whose file may be on either
    // side, so the local checks depend on the drive.
    default: {
        check_file_name(file, drive, ".TRC");
        if (drive == kComputer) {
            refuse_existing(file, overwrite);
            require_writable_folder(file);
        }
        Instrument scope(choose_target(globals.resource));
        // The driver counts channels from 0 and the command line from 1, so channel 2 is passed as
        // 1.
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
const Subcommand kFile{"file", "list the instrument's files, copy files both ways, store a trace", kFileUsage,
                       run_file};

}  // namespace vqd4k18::cli
