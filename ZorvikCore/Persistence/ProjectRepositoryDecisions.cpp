// The operations of ProjectRepository on decisions: writing a decision
// revision with its history, deciding without file work, reading a group's
// history, and the one-time import of the previous generation's per-file
// decisions.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/Platform/Paths.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <unordered_map>

namespace zorvik {

namespace {

// Decisions live in two tables: project_decisions holds one current row per group, and
// decision_history gains a row for each revision. Both are filled by writeDecision, which relies
// on its caller to have opened a transaction and to bump the project revision afterwards. An
// ordinary decision counts on from the stored revision, while the legacy import writes revision 1
// for each group it has words for. The public methods hand their work to perform.
constexpr std::string_view selectedWord = "selected";
constexpr std::string_view skippedWord = "skipped";

// The form in which legacy paths and member paths are compared: absolute
// (a relative path is taken from the working folder), "." and ".."
// components removed, symbolic links left as they are.
std::string canonical(const std::string& path) {
    // The empty test must come first, because front() on an empty string is undefined. An empty
    // path falls through and stands for the working folder itself.
    if (!path.empty() && path.front() == '/') {
        return paths::standardized(path);
    }
    // With working folder /work, "a/../b.jpg" is first joined to /work/a/../b.jpg and then reduced
    // to /work/b.jpg.
    return paths::standardized(std::filesystem::current_path().string() + "/" + path);
}

} // namespace

// ---- Writing and reading revisions ---------------------------------------

void ProjectRepository::writeDecision(const DecisionRecord& record) {
    // Encoded once and bound to both statements, so the current row and its history entry hold the
    // same payload.
    const auto payload = SQLValue::blob(json::encodeText(record));
    const auto group = SQLValue::text(record.groupID.description());
    auto& db = connection();
    // The first decision of a group inserts its row and later ones overwrite it. A cleared
    // decision keeps the row, with a null value and a new revision, so revision counting goes on
    // from there.
    db.execute(
        "INSERT INTO project_decisions VALUES(?,?,?,?,?) ON CONFLICT(group_id) DO UPDATE SET\n"
        "  value=excluded.value,revision=excluded.revision,conflict=excluded.conflict,"
        "payload=excluded.payload",
        {group,
         record.value ? SQLValue::text(std::string(rawValue(*record.value))) : SQLValue::null(),
         SQLValue::integer(record.revision), SQLValue::integer(record.migrationConflict ? 1 : 0),
         payload});
    // No conflict clause here: history is added to, not overwritten, so callers must pass a
    // revision the group has not used yet.
    db.execute("INSERT INTO decision_history VALUES(?,?,?)",
               {group, SQLValue::integer(record.revision), payload});
}

Task<DecisionRecord> ProjectRepository::decide(GroupID groupID,
                                               std::optional<GroupDecision> value) {
    return perform([this, groupID, value] { return decideOnStrand(groupID, value); });
}

// Deciding the same value twice gives two revisions, because the stored value is not compared with
// the new one. An empty value clears the decision.
DecisionRecord ProjectRepository::decideOnStrand(const GroupID& groupID,
                                                 std::optional<GroupDecision> value) {
    auto& db = connection();
    return db.transaction([&] {
        const auto rules = rulesOnStrand();
        const auto group = SQLValue::text(groupID.description());
        // Checked before any write, so that no decision is stored for a group that does not exist.
        if (db.rows("SELECT group_id FROM asset_groups WHERE group_id=?", {group}).empty()) {
            throw ProjectError::missing("Photo group not found");
        }
        // Zero means no decision yet, so the first one gets revision 1; a stored revision of 7
        // gives 8.
        std::int64_t current = 0;
        const auto rows =
            db.rows("SELECT revision FROM project_decisions WHERE group_id=?", {group});
        if (!rows.empty()) {
            current = rows.front().integer("revision");
            // Tested before the addition below, since overflowing a signed integer is undefined.
            if (current == std::numeric_limits<std::int64_t>::max()) {
                throw ProjectError::invalid("Decision revision exhausted");
            }
        }
        // An explicit decision also settles an import conflict, because the flag is written as
        // false whatever the replaced row said.
        DecisionRecord record{.groupID = groupID,
                              .value = value,
                              .revision = current + 1,
                              .ruleRevision = rules.revision,
                              .updatedAt = Date::now(),
                              .migrationConflict = false};
        writeDecision(record);
        bumpRevisionOnStrand();
        return record;
    });
}

// Revisions come back oldest first, cleared ones included. A group without history gives an empty
// list.
Task<std::vector<DecisionRecord>> ProjectRepository::decisionHistory(GroupID groupID) {
    return perform([this, groupID] {
        std::vector<DecisionRecord> history;
        for (const auto& row :
             connection().rows("SELECT group_id,revision,payload FROM "
                               "decision_history WHERE group_id=? ORDER BY revision",
                               {SQLValue::text(groupID.description())})) {
            history.push_back(rowCoding::decodeDecisionRow(row));
        }
        return history;
    });
}

// ---- Legacy import -------------------------------------------------------

Task<void> ProjectRepository::importLegacyDecisions(std::map<std::string, std::string> decisions) {
    return perform(
        [this, decisions = std::move(decisions)] { importLegacyDecisionsOnStrand(decisions); });
}

// Runs in one transaction and in two passes: every entry is first matched to a photo member, and
// only then are groups written. The words of a group's members are merged into one decision.
void ProjectRepository::importLegacyDecisionsOnStrand(
    const std::map<std::string, std::string>& decisions) {
    auto& db = connection();
    db.transaction([&] {
        const auto flag = db.rows("SELECT legacy_decisions_imported FROM project_info");
        if (flag.empty()) {
            throw ProjectError::missing("Project initialization is incomplete");
        }
        // A second call ends here without touching the database, even if it brings other entries.
        if (flag.front().integer("legacy_decisions_imported") == 1) {
            return;
        }
        const auto groups = groupsOnStrand();
        const auto rules = rulesOnStrand();

        // The entries in Unicode order of their keys, each under its
        // canonical path.
        struct Entry {
            // Key and word point into the caller's map, which outlives the entries and is not
            // changed meanwhile.
            const std::string* key;
            const std::string* word;
            std::string canonicalKey;
        };
        std::vector<Entry> entries;
        entries.reserve(decisions.size());
        for (const auto& [key, word] : decisions) {
            entries.push_back({&key, &word, canonical(key)});
        }
        // Positions in this sorted list serve as entry indexes from here on, so comparing two
        // indexes compares their keys.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return unicode::compareCodePoints(*a.key, *b.key) < 0;
        });
        // Several keys may share one path: "/p/a.jpg" and "/p/./a.jpg" both land under "/p/a.jpg",
        // and both are kept.
        std::unordered_map<std::string, std::vector<std::size_t>> entriesByPath;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entriesByPath[entries[i].canonicalKey].push_back(i);
        }

        std::set<std::string> memberPaths;
        for (const auto& group : groups) {
            for (const auto& member : group.members) {
                memberPaths.insert(canonical(member.currentPath));
            }
        }
        // A single entry without a member refuses the whole import before the first insert, so no
        // legacy decision is dropped silently.
        for (const auto& entry : entries) {
            if (!memberPaths.contains(entry.canonicalKey)) {
                throw ProjectError::invalid("Legacy decision has no photo member");
            }
        }

        const auto now = Date::now();
        for (const auto& group : groups) {
            // A set, so two members with the same path do not collect the same entries twice.
            std::set<std::string> groupPaths;
            for (const auto& member : group.members) {
                groupPaths.insert(canonical(member.currentPath));
            }
            std::vector<std::size_t> kept;
            for (const auto& path : groupPaths) {
                if (const auto found = entriesByPath.find(path); found != entriesByPath.end()) {
                    kept.insert(kept.end(), found->second.begin(), found->second.end());
                }
            }
            // A group with no legacy entry gets no decision row and stays undecided.
            if (kept.empty()) {
                continue;
            }
            // Entries were gathered path by path; sorting the indexes restores the key order for
            // the evidence rows.
            std::sort(kept.begin(), kept.end());
            bool anySelected = false;
            bool anySkipped = false;
            // Words must match exactly. An unknown one throws inside the transaction, which also
            // covers the groups already written.
            for (const auto index : kept) {
                const auto& word = *entries[index].word;
                if (word == selectedWord) {
                    anySelected = true;
                } else if (word == skippedWord) {
                    anySkipped = true;
                } else {
                    throw ProjectError::invalid("Unrecognized legacy decision");
                }
            }
            const auto groupText = SQLValue::text(group.id.description());
            // Evidence keeps the key and word as they were given, not the canonical path, so the
            // source of a merged decision can still be read.
            for (const auto index : kept) {
                db.execute("INSERT INTO legacy_decision_evidence VALUES(?,?,?)",
                           {groupText, SQLValue::text(*entries[index].key),
                            SQLValue::text(*entries[index].word)});
            }
            // One member "selected" and another "skipped" is a conflict, stored with no value and
            // the flag set. Two "selected" give selected, and "skipped" alone gives rejected.
            const bool conflict = anySelected && anySkipped;
            std::optional<GroupDecision> value;
            if (!conflict) {
                value = anySelected ? GroupDecision::selected : GroupDecision::rejected;
            }
            writeDecision({.groupID = group.id,
                           .value = value,
                           .revision = 1,
                           .ruleRevision = rules.revision,
                           .updatedAt = now,
                           .migrationConflict = conflict});
        }
        // Set in the same transaction as the decisions, so a failed import can be run again. An
        // empty map also sets it, which ends the import for good.
        db.execute("UPDATE project_info SET legacy_decisions_imported=1 WHERE singleton=1");
        bumpRevisionOnStrand();
    });
}

Task<std::map<std::string, std::string>> ProjectRepository::legacyEvidence(GroupID groupID) {
    return perform([this, groupID] {
        std::map<std::string, std::string> evidence;
        for (const auto& row :
             connection().rows("SELECT path,value FROM legacy_decision_evidence WHERE group_id=?",
                               {SQLValue::text(groupID.description())})) {
            // If a path occurs in more than one row, the row read last wins.
            evidence.insert_or_assign(row.string("path"), row.string("value"));
        }
        return evidence;
    });
}

} // namespace zorvik
