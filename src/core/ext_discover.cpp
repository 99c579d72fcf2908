// Extensions for instruments on the network: which hosts of the local networks serve VXI-11, and
// what they are.
#include "core/driver.h"
#include "platform/lan/discovery.h"
#include "vqd4k18_ext.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

// Searches the local networks for VXI-11 hosts and returns them as text, one line per host:
// resource name, tab, identity, newline. The hosts are asked *IDN? one after another, each over a
// short-lived session of its own, so the wait starts anew for each and the total time grows with
// their number. A host that gives no identity keeps its line, with nothing after the tab.
constexpr ViUInt32 kIdentityRoom = 256;

// The answer to *IDN? of a VXI-11 host, "" when it gives none within wait_ms.
std::string identity_of(const std::string &resource, ViUInt32 wait_ms) {
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) < VI_SUCCESS) return "";
    std::string identity;
    if (viOpen(rm, const_cast<ViRsrc>(resource.c_str()), 0, wait_ms, &vi) >= VI_SUCCESS &&
        viSetAttribute(vi, VI_ATTR_TMO_VALUE, wait_ms) >= VI_SUCCESS && vqd4k18::write_literal(vi, "*IDN?\r") >= VI_SUCCESS) {
        unsigned char answer[kIdentityRoom];
        ViUInt32 got = 0;
        if (vqd4k18::read_answer(vi, answer, sizeof answer, &got) >= VI_SUCCESS) {
            identity.assign(reinterpret_cast<const char *>(answer), got);
            while (!identity.empty() && (identity.back() == '\r' || identity.back() == '\n')) identity.pop_back();
            // A tab or line feed inside the answer would break up the caller's list, so control
            // characters become spaces. The cast keeps bytes from 0x80 up from counting as
            // negative, and so as below 0x20, where char is signed.
            for (char &c : identity)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        }
    }
    viClose(rm);  // and the session with it
    return identity;
}

}  // namespace

ViStatus vqd4k18ext_discoverLan(ViUInt32 waitMs, ViChar list[], ViInt32 listSize, ViInt32 *found) {
    return vqd4k18::guarded([&] {
        if (found) *found = 0;
        if (!list || listSize < 1) return VI_ERROR_PARAMETER3;
        list[0] = '\0';
        // The discovery takes an int: 3000000000 is cut to 2147483647 instead of turning negative.
        const int wait_ms = waitMs > INT_MAX ? INT_MAX : static_cast<int>(waitMs);
        std::string lines;
        ViInt32 count = 0;
        for (const vqd4k18::platform::DiscoveredHost &host : vqd4k18::platform::discover_vxi11_hosts(wait_ms)) {
            const std::string resource = "TCPIP::" + host.address + "::INSTR";
            lines += resource + "\t" + identity_of(resource, waitMs) + "\n";
            ++count;
        }
        // The terminator needs room too: 60 characters need a listSize of 61. A short list fails
        // whole, with list left "" and the count at 0, rather than cut off.
        if (lines.size() >= static_cast<std::size_t>(listSize)) return VI_ERROR_PARAMETER3;
        std::memcpy(list, lines.c_str(), lines.size() + 1);
        if (found) *found = count;
        return VI_SUCCESS;
    });
}
