#pragma once

// Another program on the same project (another login, another machine on a
// shared folder): a process of this test binary, started at construction on
// a named child entry point, that answers the test one character at a time
// and keeps the project open until the test lets it go or kills it.

#include <string>
#include <vector>

#include <sys/types.h>

namespace zorvik::test {

class OtherProgram {
public:
    // The descriptors the child answers on and waits on: it writes to
    // `answerDescriptor`, and reads `releaseDescriptor` until the test lets
    // it go (end of file).
    static constexpr int answerDescriptor = 3;
    static constexpr int releaseDescriptor = 4;

    OtherProgram(const std::string& entry, const std::vector<std::string>& arguments);
    // Kills it if it still runs.
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Its next answer (waits for it); 0, with a failure of the test, when
    // it ended without one.
    char answer();
    // Lets it go: it ends as it would after closing the project; expects it
    // to end well.
    void finish();
    // Kills it (SIGKILL) amid whatever it does, as a crash or a power cut
    // on that machine would, and waits for its end.
    void kill();
    bool running() const { return pid_ > 0; }

    // In the child: says `answer` to the test.
    static void say(char answer);

private:
    void closePipes();

    pid_t pid_ = -1;
    int answer_ = -1;
    int release_ = -1;
};

} // namespace zorvik::test
