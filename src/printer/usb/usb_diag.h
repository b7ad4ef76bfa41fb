#pragma once
// The USB diagnostics report the agent prints for its command line: every present USB printer with
// its ids, port, identification and status. It talks to the devices (identification and one status
// query each) but prints nothing on them.

#include <ostream>
#include <stop_token>

#include "printer/usb/usb_io.h"

namespace printer {

void RunUSBDiagnostics(std::ostream& w, const USBDevices& devices, std::stop_token stop = {});

}  // namespace printer
