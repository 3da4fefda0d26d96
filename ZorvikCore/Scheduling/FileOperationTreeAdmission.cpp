/*
 * Gathers one scope for each folder that an operation may touch, then reduces the list once at the
 * end. The folders come from the plan and its output, from the checkpoints of the record and of
 * the operation it reverses, and from the current paths of the planned members. A folder that
 * cannot be captured is widened to all() instead of being dropped. Since all() contains every
 * other scope, one such failure makes the whole result all() alone, whatever was collected before
 * or after it.
 */
#include "ZorvikCore/Scheduling/FileOperationTreeAdmission.h"

#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <exception>

namespace zorvik::FileOperationTreeAdmission {

namespace {

class Collector {
public:
    void add(const SourceReference& folder, const std::vector<std::string>& components = {}) {
        try {
            scopes_.push_back(FileTreeScope::capture(folder, components));
        } catch (const std::exception&) {
            // A folder that cannot be pinned or identified could be any
            // folder: hold everything.
            scopes_.push_back(FileTreeScope::all());
        }
    }
    void add(const std::optional<SourceReference>& folder) {
        if (folder) {
            add(*folder);
        }
    }
    void addAll() { scopes_.push_back(FileTreeScope::all()); }

    // An absent optional folder adds nothing, and folders repeated across checkpoints do no harm
    // because reduced() keeps one of equal scopes.
    void addRecorded(const FileOperationRecord& record) {
        add(record.preparedOutput);
        for (const FileMemberCheckpoint& checkpoint : record.checkpoints) {
            add(checkpoint.sourceDirectory);
            add(checkpoint.destinationDirectory);
            add(checkpoint.trashDirectory);
            if (checkpoint.undo && checkpoint.undo->cleanup) {
                add(checkpoint.undo->cleanup->directory);
            }
        }
    }

    std::vector<FileTreeScope> reduced() const { return FileTreeScope::reduced(scopes_); }

private:
    std::vector<FileTreeScope> scopes_;
};

// `path` with the recorded source folder at its start replaced by where the
// folder is now. The cut lies at a "/" whose prefix is canonically equal to
// the recorded folder, so the rest keeps its own bytes.
std::optional<std::string> rebased(const std::string& path, const std::string& recordedFolder,
                                   const std::string& currentFolder) {
    // For "/a/b/c.jpg" and the recorded folder "/a/b", the slash at 0 is skipped, "/a" does not
    // match, "/a/b" does, and "c.jpg" is joined to the current folder. A path without a slash
    // after the recorded folder gives nullopt.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash > 0 && unicode::canonicallyEqual(path.substr(0, slash), recordedFolder)) {
            const std::string rest = path.substr(slash + 1);
            return rest.empty() ? currentFolder : SourcePaths::join(currentFolder, rest);
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<FileTreeScope> capture(const FileOperationRecord& record,
                                   const std::optional<FileOperationRecord>& forward,
                                   const std::vector<PhotoAssetMember>& members,
                                   const std::optional<OutputReference>& output) {
    const FileOperationPlan& plan = record.plan;
    if (plan.action == FileAction::markOnly) {
        return {};
    }
    Collector collected;
    collected.add(plan.source);
    if (output) {
        collected.add(output->anchor, output->relativeComponents);
    } else if (plan.action == FileAction::copy || plan.action == FileAction::move) {
        collected.addAll();
    }
    collected.addRecorded(record);
    if (forward) {
        collected.addRecorded(*forward);
    }
    // Once any checkpoint names a trash folder, addRecorded() has already collected it, so the
    // all() below is not added.
    const bool reachedTrash = std::any_of(record.checkpoints.begin(), record.checkpoints.end(),
                                          [](const FileMemberCheckpoint& checkpoint) {
                                              return checkpoint.trashDirectory.has_value();
                                          });
    if (plan.action == FileAction::trash && !plan.undoOf && !reachedTrash) {
        collected.addAll();
    }

    // Checked once for all members. Without a resolved path, each member is looked for at its
    // stored path.
    const std::optional<std::string> sourceNow = SourceLocator::check(plan.source).resolvedPath;
    for (const PhotoAssetMember& member : members) {
        const bool planned =
            std::any_of(plan.members.begin(), plan.members.end(),
                        [&member](const FileMemberPlan& p) { return p.memberID == member.id; });
        if (!planned) {
            continue;
        }
        std::string path = member.currentPath;
        // A member that is not present keeps its stored path, as does one whose path does not
        // begin with the recorded source folder.
        if (member.availability == AssetAvailability::present && sourceNow) {
            if (auto moved = rebased(path, plan.source.lastKnownPath, *sourceNow)) {
                path = std::move(*moved);
            }
        }
        // add() turns its own capture failures into all(); this handler is for a parent folder
        // that SourceLocator::capture() rejects before add() is entered.
        try {
            collected.add(SourceLocator::capture(SourcePaths::parent(path)));
        } catch (const std::exception&) {
            collected.addAll();
        }
    }
    return collected.reduced();
}

} // namespace zorvik::FileOperationTreeAdmission
