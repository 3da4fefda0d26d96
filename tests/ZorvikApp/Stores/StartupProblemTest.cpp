// The start-up's report as the user reads it: each kind of problem in both
// languages names its folder, says what to do and keeps the line after it.

#include "ZorvikApp/Stores/StartupProblem.h"

#include <gtest/gtest.h>

namespace zorvik::app {
namespace startup_problem_test {

using Kind = StartupProblem::Kind;

// Compares whole texts, so any change to the wording, the punctuation or the line breaks has to be
// made here as well.
TEST(StartupProblem, EachKindInBothLanguages) {
    struct Case {
        // Filled in the order kind, folder, line. The line is the raw technical message, which the
        // texts quote unchanged.
        StartupProblem problem;
        const char* chinese;
        const char* english;
    };
    // Every kind but other gets a translated explanation naming the folder, then a new line with
    // the details label and the raw line. Kind other has no folder and no explanation: its raw
    // line is the whole text in both languages, without a details label. Where the raw line itself
    // holds the path, as in the disk rows, the path therefore appears twice, once in the quoted
    // folder name and once in the details.
    const Case cases[] = {
        {{Kind::folderListUnavailable, "/home/a/.local/share/Zorvik",
          "SQLite open /home/a/.local/share/Zorvik/registry.sqlite: unable to open database file"},
         "Zorvik 无法打开“/home/a/.local/share/Zorvik”中的文件夹列表。请确认此文件夹存在且可以写入"
         "（只读或已满的磁盘会导致此问题），然后选择“重试”。\n详情：SQLite open "
         "/home/a/.local/share/Zorvik/registry.sqlite: unable to open database file",
         "Zorvik cannot open its list of folders in “/home/a/.local/share/Zorvik”. Check that "
         "this folder exists and that you may write to it (a read-only or full disk stops it), "
         "then choose Retry.\nDetails: SQLite open /home/a/.local/share/Zorvik/registry.sqlite: "
         "unable to open database file"},
        {{Kind::folderListTooNew, "/data/Zorvik", "Unsupported registry schema"},
         "“/data/Zorvik”中的文件夹列表由更新版本的 Zorvik 写入。请用该版本打开。\n详情："
         "Unsupported registry schema",
         "The list of folders in “/data/Zorvik” was written by a newer version of Zorvik. Open it "
         "with that version.\nDetails: Unsupported registry schema"},
        {{Kind::legacyProgressNotImported, "/photos/Shoot",
          "L3Bob3Rvcy9TaG9vdA==.sqlite: Unsupported legacy catalog schema"},
         "旧版本为文件夹“/photos/Shoot”保存的进度无法导入：其文件已损坏或无法读取。照片未受影响；"
         "Zorvik 会在下次启动时再试。\n详情：L3Bob3Rvcy9TaG9vdA==.sqlite: Unsupported legacy "
         "catalog schema",
         "The progress that the earlier version saved for the folder “/photos/Shoot” could not "
         "be brought over: its file is damaged or cannot be read. The photos are untouched; "
         "Zorvik tries again at the next start.\nDetails: L3Bob3Rvcy9TaG9vdA==.sqlite: "
         "Unsupported legacy catalog schema"},
        {{Kind::diskFull, "/media/card/Zorvik", "The disk holding /media/card/Zorvik is full"},
         "存放“/media/card/Zorvik”的磁盘已满，Zorvik 无法打开保存在那里的内容。请在该磁盘上腾出"
         "一些空间，然后重试。\n详情：The disk holding /media/card/Zorvik is full",
         "The disk holding “/media/card/Zorvik” is full, so Zorvik cannot open what it keeps "
         "there. Free some space on that disk, then try again.\nDetails: The disk holding "
         "/media/card/Zorvik is full"},
        {{Kind::diskReadOnly, "/data/Zorvik/Projects/p",
          "The disk holding /data/Zorvik/Projects/p is read-only"},
         "存放“/data/Zorvik/Projects/p”的磁盘为只读，而 Zorvik 须在那里写入才能打开保存在那里的"
         "内容。请使该磁盘可写，然后重试。\n详情：The disk holding /data/Zorvik/Projects/p is "
         "read-only",
         "The disk holding “/data/Zorvik/Projects/p” is read-only, and Zorvik must write there to "
         "open what it keeps there. Make that disk writable, then try again.\nDetails: The disk "
         "holding /data/Zorvik/Projects/p is read-only"},
        {{Kind::other, {}, "Registry entry of a missing project was removed"},
         "Registry entry of a missing project was removed",
         "Registry entry of a missing project was removed"},
    };
    for (const Case& c : cases) {
        // Each row has a different line, so a failure names the row it came from.
        SCOPED_TRACE(c.problem.line);
        // The second argument picks the language: false gives Chinese, true gives English.
        EXPECT_EQ(startupProblemText({c.problem}, false), c.chinese);
        EXPECT_EQ(startupProblemText({c.problem}, true), c.english);
        // The error lines take no language and leave out the explanation and the folder, so one
        // problem gives just its raw line.
        EXPECT_EQ(startupErrorLines({c.problem}), c.problem.line);
    }
}

// Mixes a problem that has no explanation with one that has, to show that each keeps its own form
// when they are joined.
TEST(StartupProblem, SeveralProblemsAreParagraphsAndTheirLinesTheErrorText) {
    const std::vector<StartupProblem> problems{
        {Kind::other, {}, "Search cache could not be removed"},
        {Kind::legacyProgressNotImported, "/a", "YQ==.sqlite: damaged"},
    };
    // Raw lines are joined by a single line break, in the order given and with none at the end.
    EXPECT_EQ(startupErrorLines(problems),
              "Search cache could not be removed\nYQ==.sqlite: damaged");
    // Here a blank line separates the problems, since a single line break already stands before
    // the details within one problem. The first paragraph is the bare line of kind other; the
    // second has the explanation and its details.
    EXPECT_EQ(startupProblemText(problems, true),
              "Search cache could not be removed\n\nThe progress that the earlier version saved "
              "for the folder “/a” could not be brought over: its file is damaged or cannot be "
              "read. The photos are untouched; Zorvik tries again at the next start.\nDetails: "
              "YQ==.sqlite: damaged");
    // With no problems the text is empty, with no stray separator or details label.
    EXPECT_EQ(startupProblemText({}, true), "");
}

} // namespace startup_problem_test
} // namespace zorvik::app
