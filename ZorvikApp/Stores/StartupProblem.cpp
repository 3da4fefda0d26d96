/*
 * Puts start-up problems into text and recognises the disk failures among them. folderDiskProblem
 * turns a caught exception into a problem; the two text functions each walk a list of problems in
 * its order, one joining the raw lines, the other adding an explanation from explained() where the
 * kind has one. Nothing is kept between calls.
 */
#include "ZorvikApp/Stores/StartupProblem.h"

#include "ZorvikCore/Persistence/FolderDiskError.h"

namespace zorvik::app {

namespace {

// Gives the explanation without the raw line, which startupProblemText adds. An empty result means
// that the kind has no words of its own, and the caller then shows the line alone, so a kind with
// an explanation must not return an empty text here.
std::string explained(const StartupProblem& problem, bool english) {
    const std::string& folder = problem.folder;
    switch (problem.kind) {
    case StartupProblem::Kind::folderListUnavailable:
        return english ? "Zorvik cannot open its list of folders in “" + folder +
                             "”. Check that this folder exists and that you may write to it "
                             "(a read-only or full disk stops it), then choose Retry."
                       : "Zorvik 无法打开“" + folder +
                             "”中的文件夹列表。请确认此文件夹存在且可以写入（只读或已满的磁盘"
                             "会导致此问题），然后选择“重试”。";
    case StartupProblem::Kind::folderListTooNew:
        return english ? "The list of folders in “" + folder +
                             "” was written by a newer version of Zorvik. Open it with that "
                             "version."
                       : "“" + folder + "”中的文件夹列表由更新版本的 Zorvik 写入。请用该版本打开。";
    case StartupProblem::Kind::legacyProgressNotImported:
        return english ? "The progress that the earlier version saved for the folder “" + folder +
                             "” could not be brought over: its file is damaged or cannot be "
                             "read. The photos are untouched; Zorvik tries again at the next "
                             "start."
                       : "旧版本为文件夹“" + folder +
                             "”保存的进度无法导入：其文件已损坏或无法读取。照片未受影响；"
                             "Zorvik 会在下次启动时再试。";
    case StartupProblem::Kind::diskFull:
        return english ? "The disk holding “" + folder +
                             "” is full, so Zorvik cannot open what it keeps there. Free some "
                             "space on that disk, then try again."
                       : "存放“" + folder +
                             "”的磁盘已满，Zorvik 无法打开保存在那里的内容。请在该磁盘上腾出一些"
                             "空间，然后重试。";
    case StartupProblem::Kind::diskReadOnly:
        return english ? "The disk holding “" + folder +
                             "” is read-only, and Zorvik must write there to open what it keeps "
                             "there. Make that disk writable, then try again."
                       : "存放“" + folder +
                             "”的磁盘为只读，而 Zorvik 须在那里写入才能打开保存在那里的内容。"
                             "请使该磁盘可写，然后重试。";
    case StartupProblem::Kind::other:
        break;
    }
    return {};
}

} // namespace

// Rethrowing is how the type held by an exception_ptr can be tested. The pointer must not be null,
// as std::rethrow_exception requires.
std::optional<StartupProblem> folderDiskProblem(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FolderDiskError& error) {
        // Any reason but full is reported as read-only, so a further reason would need its own
        // kind here.
        return StartupProblem{error.reason() == FolderDiskError::Reason::full
                                  ? StartupProblem::Kind::diskFull
                                  : StartupProblem::Kind::diskReadOnly,
                              error.folder(), error.message()};
    } catch (...) {
    }
    return std::nullopt;
}

std::string startupErrorLines(const std::vector<StartupProblem>& problems) {
    std::string text;
    for (const StartupProblem& problem : problems) {
        // The break goes before a line only once there is text, so none trails: “a” and “b” give
        // “a”, a line feed, “b”. An empty line at the front adds no break.
        if (!text.empty()) {
            text += '\n';
        }
        text += problem.line;
    }
    return text;
}

std::string startupProblemText(const std::vector<StartupProblem>& problems, bool english) {
    std::string text;
    for (const StartupProblem& problem : problems) {
        if (!text.empty()) {
            text += "\n\n";
        }
        const std::string words = explained(problem, english);
        // No words means no details heading either: the line stands as the whole paragraph.
        if (words.empty()) {
            text += problem.line;
            continue;
        }
        text += words;
        text += english ? "\nDetails: " : "\n详情：";
        text += problem.line;
    }
    return text;
}

} // namespace zorvik::app
