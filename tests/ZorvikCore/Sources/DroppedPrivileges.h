#pragma once

// Runs a named piece of test code as an unprivileged user. Tests run as root,
// which passes every permission check; refusals are only real for another
// user. As root, the test binary runs itself again under
//     setpriv --reuid=65534 --regid=65534 --clear-groups
// for the scenario (a child entry point of ChildProcess.h), and the
// scenario's answer comes back on its standard output. As any other user the
// scenario runs in the process itself, where the same refusals already hold.

#include "tests/support/ChildProcess.h"

#include <string>
#include <vector>

namespace zorvik::test {

using DroppedScenarioRegistration = ChildEntryRegistration;

// Runs the scenario unprivileged and returns what it answered; without
// setpriv as root it cannot run here (the answer is absent, `reason` says
// why). A scenario that crashes or throws throws ChildFailed.
ChildAnswer runDropped(const std::string& name, const std::vector<std::string>& arguments);

} // namespace zorvik::test
