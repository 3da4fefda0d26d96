#pragma once

// Runs a named piece of test code as an unprivileged user. Tests run as root,
// which passes every permission check; refusals are only real for another
// user. As root, the test binary runs itself again under
//     setpriv --reuid=65534 --regid=65534 --clear-groups
// with the scenario's name and arguments, and the scenario's answer comes
// back on its standard output. As any other user the scenario runs in the
// process itself, where the same refusals already hold.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

using DroppedScenario = std::function<std::string(const std::vector<std::string>& arguments)>;

// Registers a scenario under a name (at static initialisation).
struct DroppedScenarioRegistration {
    DroppedScenarioRegistration(const std::string& name, DroppedScenario scenario);
};

struct DroppedRun {
    // Absent when the scenario could not be run unprivileged; `reason` says why
    // (the caller skips the test with it).
    std::optional<std::string> answer;
    std::string reason;
};

// Runs the scenario unprivileged and returns what it answered.
DroppedRun runDropped(const std::string& name, const std::vector<std::string>& arguments);

// The test binary's main: answers a child run ("--dropped-scenario <name>
// <arguments...>") or runs the tests.
int testMain(int argc, char** argv);

} // namespace zorvik::test
