// The process-wide trigger mode and how the other triggers select their type in it.
#include "trigger/trigger_mode.h"

#include "core/driver.h"

namespace vqd4k18 {

std::atomic<ViInt16> TrigMode{kTrigModeContinuous};

namespace {

constexpr char kRunStateQuery[] = "TRIG:RUN:STAT?\r";

ViStatus send_run_state_query(ViSession vi, RunStateQuery query) {
    if (query == RunStateQuery::written) return write_command(vi, "%s", kRunStateQuery);
    // The query goes as the argument of "%s", so nothing in it is read as a conversion.
    return viPrintf(vi, const_cast<ViString>("%s"), kRunStateQuery);
}

}  // namespace

ViStatus select_trigger_type(ViSession vi, TriggerType type, RunStateQuery query) {
    const TypeSelection &selection = kTypeSelections[static_cast<std::size_t>(type)];
    switch (TrigMode.load()) {
    case kTrigModeContinuous: {
        ViStatus status = send_run_state_query(vi, query);
        if (status < VI_SUCCESS) return status;
        // An answer that holds no number leaves the instrument taken as running.
        ViInt16 run_state = 1;
        status = viScanf(vi, const_cast<ViString>("%hd"), &run_state);
        if (status < VI_SUCCESS) return status;
        return write_command(vi, selection.continuous, static_cast<int>(run_state));
    }
    case kTrigModeSingle:
        return write_command(vi, "%s", selection.single);
    default:
        return VI_SUCCESS;
    }
}

}  // namespace vqd4k18
