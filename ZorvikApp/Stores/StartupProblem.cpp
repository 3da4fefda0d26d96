#include "ZorvikApp/Stores/StartupProblem.h"

namespace zorvik::app {

namespace {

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
    case StartupProblem::Kind::other:
        break;
    }
    return {};
}

} // namespace

std::string startupErrorLines(const std::vector<StartupProblem>& problems) {
    std::string text;
    for (const StartupProblem& problem : problems) {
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
