#include "ZorvikApp/Stores/ProjectFileOperationStatus.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace zorvik::app {

std::int64_t ProjectFileOperationStatus::pending() const {
    return std::count_if(records.begin(), records.end(),
                         [](const FileOperationRecord& record) { return !terminal(record.state); });
}

namespace {

bool stopped(const FileOperationRecord& record) {
    return record.state == FileOperationState::blocked ||
           record.state == FileOperationState::partial;
}

std::int64_t groupsWith(const std::vector<FileOperationRecord>& records,
                        bool (*holds)(const FileOperationRecord&)) {
    std::unordered_set<GroupID> groups;
    for (const FileOperationRecord& record : records) {
        if (holds(record)) {
            groups.insert(record.plan.groupID);
        }
    }
    return static_cast<std::int64_t>(groups.size());
}

} // namespace

std::int64_t ProjectFileOperationStatus::pendingGroups() const {
    return groupsWith(records,
                      [](const FileOperationRecord& record) { return !terminal(record.state); });
}

std::int64_t ProjectFileOperationStatus::blockedGroups() const {
    return groupsWith(records, stopped);
}

bool ProjectFileOperationStatus::goesOn() const {
    if (activeID) {
        return true;
    }
    // The queue's own choice (ProjectFileOperationQueue::select) without
    // retry marks: a group's first unfinished record that is not the target
    // of a pending undo decides for its group.
    std::unordered_set<OperationID> undoTargets;
    for (const FileOperationRecord& record : records) {
        if (!terminal(record.state) && record.plan.undoOf) {
            undoTargets.insert(*record.plan.undoOf);
        }
    }
    std::unordered_set<GroupID> decided;
    for (const FileOperationRecord& record : records) {
        if (terminal(record.state) || undoTargets.contains(record.plan.id) ||
            !decided.insert(record.plan.groupID).second) {
            continue;
        }
        if (record.state == FileOperationState::queued) {
            return true;
        }
    }
    return false;
}

std::int64_t ProjectFileOperationStatus::completed() const {
    return completedBefore +
           std::count_if(records.begin(), records.end(), [](const FileOperationRecord& record) {
               return record.state == FileOperationState::completed &&
                      record.plan.action != FileAction::markOnly && !record.plan.undoOf;
           });
}

std::vector<FileOperationRecord> ProjectFileOperationStatus::failures() const {
    std::vector<FileOperationRecord> failed;
    std::copy_if(records.begin(), records.end(), std::back_inserter(failed), stopped);
    return failed;
}

Json ProjectFileOperationStatus::toJson() const {
    return json::ObjectWriter()
        .put("records", records)
        .put("completedBefore", completedBefore)
        .put("activeID", activeID)
        .put("paused", paused)
        .put("error", error)
        .put("back", back)
        .done();
}

ProjectFileOperationStatus ProjectFileOperationStatus::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return ProjectFileOperationStatus{
        .records = r.required<std::vector<FileOperationRecord>>("records"),
        .completedBefore = r.optional<std::int64_t>("completedBefore").value_or(0),
        .activeID = r.optional<OperationID>("activeID"),
        .paused = r.required<bool>("paused"),
        .error = r.optional<std::string>("error"),
        .back = r.optional<std::vector<GroupID>>("back").value_or(std::vector<GroupID>{}),
    };
}

std::optional<FileOperationStopKind> shownStopKind(const FileOperationRecord& record) {
    if (!stopped(record)) {
        return std::nullopt;
    }
    // A record stored before stops had kinds has none: its row quotes the
    // engine's words and names Retry, which ends it.
    return record.stopKind.value_or(FileOperationStopKind::other);
}

bool waitsForItsFiles(const FileOperationRecord& record) {
    const std::optional<FileOperationStopKind> kind = shownStopKind(record);
    return kind && waitsForReturn(*kind);
}

namespace {

// A row's words in the interface's language, given in both: every row of
// a stop says the same thing twice, and picks once here.
struct InLanguage {
    bool english;
    std::string operator()(std::string chinese, std::string inEnglish) const {
        return english ? std::move(inEnglish) : std::move(chinese);
    }
};

// What a Chinese row says of a stop of no known kind: the engine's own words
// name its cause in English only, so the row says in Chinese what such
// causes are, and quotes those words last, as a detail.
constexpr const char* unknownCause =
    "原因不在 Zorvik 认得的几种情况之内，例如磁盘出错、权限被拒绝、磁盘已满，"
    "或者输出文件夹所在的磁盘被拔出。";

std::string inEngineWords(const std::string& said) {
    return "（文件引擎的原话：" + said + "）";
}

// What a stopped row says for a stop whose kind says what happened and what
// ends it (`name` quoted, `away`: the file is not seen back); nothing for a
// kind whose row quotes the journal's words.
std::optional<std::string> kindFailure(const FileOperationRecord& record,
                                       FileOperationStopKind kind, const std::string& name,
                                       bool away, const InLanguage& pick) {
    switch (kind) {
    case FileOperationStopKind::sourceFileAway:
        if (away) {
            return pick(name + "已经不在文件夹里：这个决定已记下，文件回到文件夹后会自动执行。",
                        name + " is no longer in the folder: the decision is kept, and carried "
                               "out by itself once the file is back.");
        }
        return pick(name + "已经回到文件夹：这个决定会在下一次读取文件夹后自动执行，"
                           "也可以现在选择“重试”。",
                    name + " is back in the folder: the decision is carried out by itself once "
                           "the folder is read again, or now with Retry.");
    case FileOperationStopKind::sourceFolderAway:
        return pick(name +
                        "的文件任务停下了，因为照片文件夹不在了（存储卡被拔出，或者文件夹被移走）。"
                        "文件夹回来后任务会自动继续，也可以那时选择“重试”。",
                    "The file task of " + name +
                        " stopped because the photo folder was away "
                        "(card unplugged, or the folder moved). It goes on by itself once the "
                        "folder is back, or then with Retry.");
    case FileOperationStopKind::sourceChanged:
        if (record.state == FileOperationState::partial) {
            // Some of its files did move: the journal's words say where.
            return std::nullopt;
        }
        return pick(name + "在做出决定之后被改动过，所以它的文件留在原处，没有处理。"
                           "撤销（Ctrl+Z）撤到这个决定时会把它收回，然后再重新决定。",
                    name + " was changed after the decision, so its files were left where they "
                           "are. Undo (Ctrl+Z) takes the decision back when it reaches it; then "
                           "decide again.");
    case FileOperationStopKind::outputOccupied:
        return pick("输出文件夹里已经有一个和" + name +
                        "同名的其他文件，Zorvik 从不覆盖文件。把那个文件移走或改名后选择“重试”，"
                        "或者撤销（Ctrl+Z）这个决定。",
                    "Another file already has the name of " + name +
                        " in the output folder, and Zorvik never overwrites a file. Move or "
                        "rename that file, then Retry; or Undo (Ctrl+Z) takes the decision back.");
    case FileOperationStopKind::trashPacketMissing:
        return pick("废纸篓已被清空，或者" + name +
                        "放进废纸篓的那份已经不在了，所以无法把它放回原处。"
                        "如果把它放回了废纸篓，选择“重试”。",
                    "The Trash was emptied, or the copy of " + name +
                        " put there is gone, so it cannot be put back. If you put it back "
                        "into the Trash, choose Retry.");
    case FileOperationStopKind::filePutBack:
        return pick("在移走" + name +
                        "的另一份时，另一个程序拿走了它的一个文件；照片的内容已经放回原来的名字下。"
                        "选择“重试”把这个决定做完。",
                    "Another program took a file of " + name +
                        " away while its other copy was being removed; the photo's bytes were "
                        "put back under its name. Retry finishes the decision.");
    case FileOperationStopKind::other:
        return std::nullopt;
    }
    return std::nullopt;
}

// The row of a stopped undo, whose decision is already taken back: only a
// retry, or the cause going away by itself, ends it.
std::string undoFailure(const FileOperationRecord& record, FileOperationStopKind kind,
                        const std::string& name, const InLanguage& pick) {
    switch (kind) {
    case FileOperationStopKind::sourceFileAway:
    case FileOperationStopKind::sourceFolderAway:
        if (kind == FileOperationStopKind::sourceFileAway &&
            record.plan.action == FileAction::copy) {
            // A copy's undo that finds the original still gone when run
            // again keeps the copy as the photo's last one and ends
            // (FileOperationCoordinatorCopyUndo.cpp); Retry waits only for
            // the folder (FileTasksSheet).
            return pick(name + "的撤销在等它的原件回来：原件回来后会自动做完。"
                               "现在选择“重试”会结束撤销，并把输出文件夹里的副本留下。",
                        "The undo of " + name +
                            " waits for its original to be back: it finishes by itself then. "
                            "Retry ends it now and keeps the copy in the output folder.");
        }
        return pick(name + "的撤销在等它的文件或照片文件夹回来：回来后会自动做完，"
                           "也可以那时选择“重试”。",
                    "The undo of " + name +
                        " waits for its file or the photo folder to be back: it finishes by "
                        "itself then, or with Retry.");
    case FileOperationStopKind::outputOccupied:
        return pick(name + "原来的位置上已经有另一个文件，Zorvik 从不覆盖文件。"
                           "把那个文件移走或改名后选择“重试”把撤销做完。",
                    "Another file now has the place of " + name +
                        ", and Zorvik never overwrites a file. Move or rename it, then Retry "
                        "finishes the undo.");
    case FileOperationStopKind::trashPacketMissing:
        // The same row as the decision's: it names Retry alone, which ends
        // an undo as it ends the decision.
        return *kindFailure(record, kind, name, false, pick);
    case FileOperationStopKind::sourceChanged:
        return pick(name + "的文件在撤销进行时被改动过，撤销停下了。选择“重试”把撤销做完。",
                    "The files of " + name +
                        " changed while their undo ran, so it stopped. Retry finishes the undo.");
    case FileOperationStopKind::filePutBack:
        return pick("在撤销" + name +
                        "时，另一个程序拿走了它的一个文件；照片的内容已经放回原来的名字下。"
                        "选择“重试”把撤销做完。",
                    "Another program took a file of " + name +
                        " away while its undo removed the other copy; the photo's bytes were put "
                        "back under its name. Retry finishes the undo.");
    case FileOperationStopKind::other:
        break;
    }
    const std::string& said = *record.error;
    return pick(name + "的撤销停下了，文件还没有放回原处。" + unknownCause +
                    "排除原因后选择“重试”把撤销做完。" + inEngineWords(said),
                "The undo of " + name + " stopped (" + said +
                    "), so its files are not back yet. Retry finishes the undo once the "
                    "cause is fixed.");
}

} // namespace

std::optional<std::string>
ProjectFileOperationStatus::shownFailure(const FileOperationRecord& record, bool english) const {
    if (!stopped(record) || !record.error) {
        return std::nullopt;
    }
    const InLanguage pick{english};
    const std::string name =
        "“" +
        (record.plan.members.empty() ? record.plan.groupID.description()
                                     : std::string(SourcePaths::lastComponent(
                                           record.plan.members.front().originalRelativePath))) +
        "”";
    // A stop of a known kind says what happened and what ends it in the
    // interface's language; the engine's own words stay in the record for
    // the details.
    const bool isAway = std::find(back.begin(), back.end(), record.plan.groupID) == back.end();
    const FileOperationStopKind kind = shownStopKind(record).value_or(FileOperationStopKind::other);
    if (record.plan.undoOf) {
        // Its decision is taken back already: Ctrl+Z would take back another
        // one, so the row names only what ends this undo.
        return undoFailure(record, kind, name, pick);
    }
    if (std::optional<std::string> said = kindFailure(record, kind, name, isAway, pick)) {
        return said;
    }
    const std::string& said = *record.error;
    if (record.state == FileOperationState::partial) {
        return pick(name + "的文件任务停在了半途。" + unknownCause +
                        "排除原因后选择“重试”把它做完，或者撤销（Ctrl+Z）这个决定。" +
                        inEngineWords(said),
                    "The file task of " + name + " stopped partway (" + said +
                        "). Retry finishes it once the cause is fixed, or Undo (Ctrl+Z) takes "
                        "the decision back.");
    }
    return pick(name + "的文件任务停下了。" + unknownCause +
                    "排除原因后选择“重试”，或者撤销（Ctrl+Z）这个决定。" + inEngineWords(said),
                "The file task of " + name + " stopped (" + said +
                    "). Retry carries it out once the cause is fixed, or Undo (Ctrl+Z) takes "
                    "the decision back.");
}

std::optional<std::string> ProjectFileOperationStatus::shownError(bool english) const {
    if (!error) {
        return std::nullopt;
    }
    for (const FileOperationRecord& record : records) {
        if (stopped(record) && record.error == error) {
            return shownFailure(record, english);
        }
    }
    return error;
}

} // namespace zorvik::app
