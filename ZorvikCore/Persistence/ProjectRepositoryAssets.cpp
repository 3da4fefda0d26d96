// The operations of ProjectRepository on photo groups and their members:
// reading them back with their decisions, merging a discovery result into
// them with stable identities, and the two member writers.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Persistence/ProjectRowCoding.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/SourceLocator.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zorvik {

namespace {

constexpr std::string_view historyKeyPrefix = "//zorvik-history/";

// Between two write transactions of a reconciliation: long enough for a
// statement of another connection that waits for the lock to try again
// (SQLiteConnection::busyRetryInterval) and take it.
constexpr std::chrono::milliseconds reconcileTransactionPause{5};

// Recorded versions that can match a discovered one share kind, size and
// modification time; indexing by these three keeps matching a lookup instead
// of a comparison with every recorded member.
struct VersionKey {
    AssetMemberKind kind;
    std::int64_t byteCount;
    std::int64_t modifiedNanoseconds;
    friend auto operator<=>(const VersionKey&, const VersionKey&) = default;
};

struct MemberPosition {
    std::size_t group;
    std::size_t member;
    friend auto operator<=>(const MemberPosition&, const MemberPosition&) = default;
};

// One recorded member under its version key.
struct VersionEntry {
    VersionKey key;
    MemberPosition position;
    friend auto operator<=>(const VersionEntry&, const VersionEntry&) = default;
};

// Every group with its members, in key order, and where each one stands.
struct StoredGroups {
    std::vector<PhotoAssetGroup> groups;
    std::unordered_map<GroupID, std::size_t> positions;
};

constexpr std::size_t noGroup = static_cast<std::size_t>(-1);

// What a pairing key leads to during a reconciliation.
struct KeyEntry {
    GroupID id;
    // The group's place in the snapshot; noGroup for a group this run
    // creates (or an alias whose group is not stored).
    std::size_t group = noGroup;
    // A row of group_aliases holds the key.
    bool alias = false;
};

// What a reconciliation works from: the groups as they were when it began.
// Members are found by position: `firstMember[g]` is the number of members
// of the groups before g, so a member's place in `seen` is that plus its
// index in its group.
//
// Pairing keys are views of the groups' keys, of `aliasKeys` and of the
// discovered photos' keys, all of which outlive the run. Entries are never
// erased, so a pointer to one stays valid for the whole run.
struct Snapshot {
    StoredGroups stored;
    std::unordered_map<std::string_view, KeyEntry> keyMap;
    std::deque<std::string> aliasKeys;
    // Every recorded member with a version, in key order and, under one
    // key, in group and member order.
    std::vector<VersionEntry> byVersion;
    std::vector<std::size_t> firstMember;
    // The stored members this run found again.
    std::vector<bool> seen;

    const std::vector<PhotoAssetGroup>& groups() const { return stored.groups; }
    const PhotoAssetMember& member(const MemberPosition& position) const {
        return stored.groups[position.group].members[position.member];
    }
    std::vector<bool>::reference seenAt(const MemberPosition& position) {
        return seen[firstMember[position.group] + position.member];
    }
    KeyEntry* entryOf(std::string_view key) {
        const auto found = keyMap.find(key);
        return found == keyMap.end() ? nullptr : &found->second;
    }
};

// Whether the recorded member `recorded` is the file `discovered` describes,
// judged by their versions alone.
bool versionMatched(const PhotoAssetMember& recorded, const DiscoveredMember& discovered,
                    bool sourceVerified) {
    if (!recorded.sourceVersion || !discovered.version || recorded.kind != discovered.kind) {
        return false;
    }
    const auto& was = *recorded.sourceVersion;
    const auto& now = *discovered.version;
    if (was.byteCount != now.byteCount || was.modifiedNanoseconds != now.modifiedNanoseconds) {
        return false;
    }
    if (was.createdNanoseconds && was.createdNanoseconds != now.createdNanoseconds) {
        return false;
    }
    if (was.resourceID == now.resourceID) {
        return true;
    }
    // Across a remount the device number may change; only members the
    // project still expects in the source folder are recognised so.
    const bool remountAllowed =
        sourceVerified && (recorded.availability == AssetAvailability::present ||
                           recorded.availability == AssetAvailability::missing);
    return remountAllowed && was.sameVersionAcrossRemount(now);
}

void addCandidate(std::vector<std::size_t>& candidates, std::size_t first, std::size_t group) {
    for (std::size_t i = first; i < candidates.size(); ++i) {
        if (candidates[i] == group) {
            return;
        }
    }
    candidates.push_back(group);
}

// Appends to `candidates` the stored groups (by place) a discovered photo
// belongs to: the group its key leads to (`keyed`, when the key is known),
// when that group still holds one of the photo's RAW or JPEG files at the
// same path, and every group holding one of those files by version.
void addCandidateGroups(std::vector<std::size_t>& candidates, const Snapshot& snapshot,
                        const KeyEntry* keyed, const DiscoveredGroup& photo, bool sourceVerified) {
    const std::size_t first = candidates.size();
    if (keyed && keyed->group != noGroup) {
        const auto& existing = snapshot.groups()[keyed->group].members;
        const bool shares =
            std::any_of(photo.members.begin(), photo.members.end(), [&](const auto& file) {
                return file.kind != AssetMemberKind::sidecar &&
                       std::any_of(existing.begin(), existing.end(), [&](const auto& member) {
                           return member.kind == file.kind &&
                                  member.currentPath == file.currentPath &&
                                  member.availability != AssetAvailability::trashed;
                       });
            });
        if (shares) {
            addCandidate(candidates, first, keyed->group);
        }
    }
    for (const auto& file : photo.members) {
        if (file.kind == AssetMemberKind::sidecar || !file.version) {
            continue;
        }
        const VersionKey key{file.kind, file.version->byteCount, file.version->modifiedNanoseconds};
        const auto from = std::lower_bound(
            snapshot.byVersion.begin(), snapshot.byVersion.end(), key,
            [](const VersionEntry& entry, const VersionKey& wanted) { return entry.key < wanted; });
        for (auto entry = from; entry != snapshot.byVersion.end() && entry->key == key; ++entry) {
            if (versionMatched(snapshot.member(entry->position), file, sourceVerified)) {
                addCandidate(candidates, first, entry->position.group);
            }
        }
    }
}

// `count` new identifiers in ascending order of their text form.
template <class ID>
std::vector<ID> ascendingRandomIDs(std::size_t count) {
    std::vector<ID> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(ID::random());
    }
    std::sort(ids.begin(), ids.end(),
              [](const ID& a, const ID& b) { return a.value().bytes < b.value().bytes; });
    return ids;
}

PhotoAssetMember decodeMemberRow(const SQLRow& row) {
    auto member = PhotoAssetMember::fromJsonText(rowCoding::blobText(row, "payload"));
    if (const auto* id = row.find("member_id")) {
        const auto* groupID = row.find("group_id");
        const auto* originalPath = row.find("original_path");
        const bool agrees = id->textValue() && *id->textValue() == member.id.description() &&
                            groupID && groupID->textValue() &&
                            *groupID->textValue() == member.groupID.description() && originalPath &&
                            originalPath->textValue() &&
                            *originalPath->textValue() == member.originalRelativePath;
        if (!agrees) {
            throw ProjectError::storage("Stored photo member disagrees with its row");
        }
    }
    return member;
}

// Whether `text` is the identifier's text form (lower case), without
// writing that form out for each of some 100,000 rows.
bool isTextOf(std::string_view text, const UUID& id) {
    constexpr std::string_view digits = "0123456789abcdef";
    if (text.size() != 36) {
        return false;
    }
    std::size_t at = 0;
    for (std::size_t byte = 0; byte < id.bytes.size(); ++byte) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at++] != '-') {
                return false;
            }
        }
        if (text[at] != digits[id.bytes[byte] >> 4] ||
            text[at + 1] != digits[id.bytes[byte] & 15]) {
            return false;
        }
        at += 2;
    }
    return true;
}

// A member row read in place: member_id, group_id, original_path, payload.
PhotoAssetMember decodeMemberColumns(const SQLColumns& row) {
    auto member = PhotoAssetMember::fromJsonText(row.blob(3));
    if (row.isNull(0) || row.isNull(1) || row.isNull(2) ||
        !isTextOf(row.text(0), member.id.value()) ||
        !isTextOf(row.text(1), member.groupID.value()) ||
        row.text(2) != member.originalRelativePath) {
        throw ProjectError::storage("Stored photo member disagrees with its row");
    }
    return member;
}

// A group's issues: nearly always none.
std::vector<std::string> decodeIssues(std::string_view text) {
    if (text == "[]") {
        return {};
    }
    return json::decodeText<std::vector<std::string>>(text);
}

std::vector<std::string> decodeIssues(const SQLRow& row) {
    return decodeIssues(rowCoding::blobText(row, "issues"));
}

// Every group with its members and decision. Rows are read in place and
// decoded straight into the groups: a project of 50,000 photos has some
// 100,000 member rows.
StoredGroups readGroups(SQLiteConnection& db) {
    // In table order, then put in key order here (byte order, as SQLite
    // compares): ORDER BY made SQLite look every row up again from the key's
    // index.
    std::vector<PhotoAssetGroup> unordered;
    db.each("SELECT group_id,pairing_key,issues FROM asset_groups", {}, [&](const SQLColumns& row) {
        const auto id = GroupID::parse(row.text(0));
        if (!id) {
            throw ProjectError::storage("Invalid group ID");
        }
        unordered.push_back(PhotoAssetGroup{.id = *id,
                                            .pairingKey = std::string(row.text(1)),
                                            .members = {},
                                            .issues = decodeIssues(row.blob(2)),
                                            .decision = std::nullopt});
    });
    std::vector<std::pair<std::string_view, std::size_t>> order;
    order.reserve(unordered.size());
    for (std::size_t i = 0; i < unordered.size(); ++i) {
        order.emplace_back(unordered[i].pairingKey, i);
    }
    std::sort(order.begin(), order.end());
    StoredGroups read;
    auto& groups = read.groups;
    groups.reserve(unordered.size());
    for (const auto& [key, at] : order) {
        groups.push_back(std::move(unordered[at]));
    }
    read.positions.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        read.positions.emplace(groups[g].id, g);
    }

    // In table order: sorting every row by path made SQLite copy all of
    // them, payloads included, through its sorter. Each group's few members
    // are put in path order below (byte order, as SQLite compares).
    // A group's members were mostly stored one after another, so the group
    // of the row before is tried first.
    std::optional<std::pair<GroupID, std::size_t>> previous;
    db.each("SELECT member_id,group_id,original_path,payload FROM asset_members", {},
            [&](const SQLColumns& row) {
                auto member = decodeMemberColumns(row);
                if (!previous || previous->first != member.groupID) {
                    const auto found = read.positions.find(member.groupID);
                    if (found == read.positions.end()) {
                        return;
                    }
                    previous.emplace(*found);
                }
                groups[previous->second].members.push_back(std::move(member));
            });
    for (auto& group : groups) {
        std::sort(group.members.begin(), group.members.end(),
                  [](const PhotoAssetMember& a, const PhotoAssetMember& b) {
                      return a.originalRelativePath < b.originalRelativePath;
                  });
    }
    for (const auto& row :
         db.rows("SELECT group_id,value,revision,conflict,payload FROM project_decisions")) {
        auto decision = rowCoding::decodeDecisionRow(row);
        if (const auto found = read.positions.find(decision.groupID);
            found != read.positions.end()) {
            groups[found->second].decision = std::move(decision);
        }
    }
    return read;
}

// One group with its members (in path order) and decision; absent when it
// is not stored.
std::optional<PhotoAssetGroup> readOneGroup(SQLiteConnection& db, const GroupID& id) {
    const auto key = SQLValue::text(id.description());
    const auto groupRows =
        db.rows("SELECT pairing_key,issues FROM asset_groups WHERE group_id=?", {key});
    if (groupRows.empty()) {
        return std::nullopt;
    }
    PhotoAssetGroup group{
        .id = id, .pairingKey = {}, .members = {}, .issues = {}, .decision = std::nullopt};
    for (const auto& row : db.rows("SELECT member_id,group_id,original_path,payload "
                                   "FROM asset_members WHERE group_id=? ORDER BY original_path",
                                   {key})) {
        group.members.push_back(decodeMemberRow(row));
    }
    const auto decisionRows = db.rows(
        "SELECT group_id,value,revision,conflict,payload FROM project_decisions WHERE group_id=?",
        {key});
    if (!decisionRows.empty()) {
        group.decision = rowCoding::decodeDecisionRow(decisionRows.front());
    }
    group.pairingKey = groupRows.front().string("pairing_key");
    group.issues = decodeIssues(groupRows.front());
    return group;
}

// The groups `ids` that are stored, in key order as readGroups() orders
// them.
StoredGroups readGroupsByID(SQLiteConnection& db, const std::vector<GroupID>& ids) {
    StoredGroups read;
    for (const GroupID& id : ids) {
        if (std::optional<PhotoAssetGroup> group = readOneGroup(db, id)) {
            read.groups.push_back(std::move(*group));
        }
    }
    std::sort(read.groups.begin(), read.groups.end(),
              [](const PhotoAssetGroup& a, const PhotoAssetGroup& b) {
                  return a.pairingKey < b.pairingKey;
              });
    for (std::size_t g = 0; g < read.groups.size(); ++g) {
        read.positions.emplace(read.groups[g].id, g);
    }
    return read;
}

// PRAGMA data_version (moves with every commit of another connection) and
// the connection's total of changed rows (moves with each of its own
// writes).
std::pair<std::int64_t, std::int64_t> contentStamp(SQLiteConnection& db) {
    const auto rows = db.rows("PRAGMA data_version");
    if (rows.empty()) {
        throw ProjectError::storage("Expected integer column: data_version");
    }
    return {rows.front().integer("data_version"),
            static_cast<std::int64_t>(sqlite3_total_changes64(db.handle()))};
}

} // namespace

// ---- Reading -------------------------------------------------------------

Task<std::vector<PhotoAssetGroup>> ProjectRepository::groups() {
    return perform([this] { return currentGroupsOnStrand(); });
}

std::pair<std::int64_t, std::int64_t> ProjectRepository::contentStampOnStrand() {
    return contentStamp(connection());
}

std::vector<PhotoAssetGroup> ProjectRepository::currentGroupsOnStrand() {
    std::optional<GroupsRead> kept = std::exchange(reconciledGroups_, std::nullopt);
    if (kept && contentStampOnStrand() == std::pair(kept->dataVersion, kept->ownChanges)) {
        return std::move(kept->groups);
    }
    return groupsOnStrand();
}

std::vector<PhotoAssetGroup> ProjectRepository::groupsOnStrand() {
    return readGroups(connection()).groups;
}

Task<PhotoAssetGroup> ProjectRepository::group(GroupID id) {
    return perform([this, id] { return groupOnStrand(id); });
}

PhotoAssetGroup ProjectRepository::groupOnStrand(const GroupID& id) {
    std::optional<PhotoAssetGroup> group = readOneGroup(connection(), id);
    if (!group) {
        throw ProjectError::missing("Photo group not found");
    }
    return std::move(*group);
}

// ---- Writing members -----------------------------------------------------

void ProjectRepository::store(const PhotoAssetMember& member) {
    connection().execute(
        "INSERT INTO asset_members VALUES(?,?,?,?) "
        "ON CONFLICT(member_id) DO UPDATE SET payload=excluded.payload",
        {SQLValue::text(member.id.description()), SQLValue::text(member.groupID.description()),
         SQLValue::text(member.originalRelativePath), SQLValue::blob(member.toJsonText())});
}

Task<void> ProjectRepository::updateMemberLocation(MemberID id, std::string path,
                                                   std::optional<std::string> outputPath,
                                                   AssetAvailability availability,
                                                   std::optional<SourceVersion> version) {
    return perform([this, id, path = std::move(path), outputPath = std::move(outputPath),
                    availability, version = std::move(version)] {
        auto& db = connection();
        db.transaction([&] {
            const auto rows = db.rows("SELECT payload FROM asset_members WHERE member_id=?",
                                      {SQLValue::text(id.description())});
            if (rows.empty()) {
                throw ProjectError::missing("Asset member not found");
            }
            auto member = rowCoding::decodeBlob<PhotoAssetMember>(rows.front(), "payload");
            member.currentPath = path;
            member.outputPath = outputPath;
            member.availability = availability;
            member.sourceVersion = version;
            store(member);
            bumpRevisionOnStrand();
        });
    });
}

Task<std::size_t> ProjectRepository::updateMembersAvailability(std::vector<MemberID> ids,
                                                               AssetAvailability from,
                                                               AssetAvailability to) {
    return perform([this, ids = std::move(ids), from, to] {
        auto& db = connection();
        std::size_t changed = 0;
        db.transaction([&] {
            changed = 0;
            for (const MemberID& id : ids) {
                const auto rows = db.rows("SELECT payload FROM asset_members WHERE member_id=?",
                                          {SQLValue::text(id.description())});
                if (rows.empty()) {
                    continue;
                }
                auto member = rowCoding::decodeBlob<PhotoAssetMember>(rows.front(), "payload");
                if (member.availability != from) {
                    continue;
                }
                member.availability = to;
                store(member);
                ++changed;
            }
            if (changed > 0) {
                bumpRevisionOnStrand();
            }
        });
        return changed;
    });
}

// ---- Reconciliation ------------------------------------------------------

namespace {

// The rows one discovered photo changes, or the members of one stored group
// that discovery no longer finds: written in one transaction, so that every
// commit leaves whole photos behind.
struct PhotoWrites {
    // The group whose key the photo takes over (kept under its history key).
    std::optional<GroupID> displaced;
    // Null for a group's missing members.
    const DiscoveredGroup* photo = nullptr;
    GroupID group;
    enum class GroupRow { keep, issues, insert } groupRow = GroupRow::keep;
    bool alias = false;
    // Each member as it is to be stored, with the stored row it replaces
    // (null for a new member).
    std::vector<std::pair<PhotoAssetMember, const PhotoAssetMember*>> members;

    std::size_t rows() const {
        return (displaced ? 2 : 0) + (groupRow == GroupRow::keep ? 0 : 1) + (alias ? 1 : 0) +
               members.size();
    }
};

// What a reconciliation read and what it is to write: the photos it found
// changed or new, in the order they are written (found photos in discovery
// order, then new ones in key order, then missing members group by group).
struct ReconcilePlan {
    Snapshot snapshot;
    // PRAGMA data_version and this connection's changed rows as the rows
    // were read.
    std::pair<std::int64_t, std::int64_t> stamp;
    std::vector<std::string> issues;
    std::vector<PhotoWrites> writes;
};

// What a reconciliation of some files only (reconcileNamed()) may touch.
struct ReconcileScope {
    // The groups the caller relates to the files, by path or version.
    std::vector<GroupID> related;
    // The files looked at: only members here can be missing.
    std::unordered_set<std::string_view> lookedAt;
};

// The groups a reconciliation within `scope` reads: the related ones and
// every owner of a discovered photo's key, by its row or its alias.
StoredGroups readScopedGroups(SQLiteConnection& db, const std::vector<DiscoveredGroup>& discovered,
                              const ReconcileScope& scope) {
    std::vector<GroupID> ids = scope.related;
    const auto owner = [&ids](std::string_view text, const char* invalid) {
        const auto id = GroupID::parse(text);
        if (!id) {
            throw ProjectError::storage(invalid);
        }
        ids.push_back(*id);
    };
    for (const auto& photo : discovered) {
        const auto key = SQLValue::text(photo.key);
        db.each("SELECT group_id FROM asset_groups WHERE pairing_key=?", {key},
                [&](const SQLColumns& row) { owner(row.text(0), "Invalid group ID"); });
        db.each("SELECT group_id FROM group_aliases WHERE pairing_key=?", {key},
                [&](const SQLColumns& row) { owner(row.text(0), "Invalid alias group ID"); });
    }
    std::sort(ids.begin(), ids.end(),
              [](const GroupID& a, const GroupID& b) { return a.value().bytes < b.value().bytes; });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return readGroupsByID(db, ids);
}

// Reads the stored groups, members and aliases into `plan` (with `scope`,
// only those it may touch) and works out every write of the reconciliation
// from them. Writes nothing. REQUIRES: in a transaction of `db`, so that
// every row is read from one state.
void planReconcile(ReconcilePlan& plan, SQLiteConnection& db,
                   const std::vector<DiscoveredGroup>& discovered, bool markMissing,
                   const std::vector<std::string>& unreadFolders, bool sourceVerified,
                   const ReconcileScope* scope = nullptr) {
    auto& snapshot = plan.snapshot;
    snapshot.stored = scope ? readScopedGroups(db, discovered, *scope) : readGroups(db);
    // Read inside this transaction, so the stamp is that of the rows
    // just read.
    plan.stamp = contentStamp(db);
    auto& issues = plan.issues;
    const auto& groups = snapshot.groups();
    snapshot.keyMap.reserve(groups.size() + discovered.size());
    snapshot.firstMember.reserve(groups.size());
    std::size_t memberCount = 0;
    for (const auto& group : groups) {
        snapshot.firstMember.push_back(memberCount);
        memberCount += group.members.size();
    }
    snapshot.seen.assign(memberCount, false);
    snapshot.byVersion.reserve(memberCount);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        snapshot.keyMap.insert_or_assign(group.pairingKey, KeyEntry{group.id, g, false});
        for (std::size_t m = 0; m < group.members.size(); ++m) {
            const auto& version = group.members[m].sourceVersion;
            if (version) {
                snapshot.byVersion.push_back(
                    {{group.members[m].kind, version->byteCount, version->modifiedNanoseconds},
                     {g, m}});
            }
        }
    }
    std::sort(snapshot.byVersion.begin(), snapshot.byVersion.end());
    const auto alias = [&](const SQLColumns& row) {
        const auto idText = row.text(1);
        const auto key = row.text(0);
        auto* known = snapshot.entryOf(key);
        // Nearly every alias is a group's own key, leading to that group:
        // its identifier is compared, not parsed.
        if (known && known->group != noGroup && isTextOf(idText, known->id.value())) {
            known->alias = true;
            return;
        }
        const auto id = GroupID::parse(idText);
        if (!id) {
            throw ProjectError::storage("Invalid alias group ID");
        }
        if (!known) {
            known = &snapshot.keyMap.emplace(snapshot.aliasKeys.emplace_back(key), KeyEntry{*id})
                         .first->second;
        }
        const auto stored = snapshot.stored.positions.find(*id);
        *known = KeyEntry{*id, stored == snapshot.stored.positions.end() ? noGroup : stored->second,
                          true};
    };
    if (!scope) {
        db.each("SELECT pairing_key,group_id FROM group_aliases", {}, alias);
    } else {
        // The aliases of the keys this run can meet: the discovered ones
        // and those of the groups read.
        std::vector<std::string_view> keys;
        for (const auto& photo : discovered) {
            keys.push_back(photo.key);
        }
        for (const auto& group : groups) {
            keys.push_back(group.pairingKey);
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const std::string_view key : keys) {
            db.each("SELECT pairing_key,group_id FROM group_aliases WHERE pairing_key=?",
                    {SQLValue::text(std::string(key))}, alias);
        }
    }

    // Candidates of every photo first: a photo that would merge groups is
    // left out with the groups it touches, whatever its place in the
    // discovery order, and so is any photo that would change one of those
    // groups (by joining it or taking over its key). Photo p's candidates
    // are the stored groups candidates[candidateEnd[p - 1] ..
    // candidateEnd[p]), and its key's entry as the run began keyOf[p].
    std::vector<KeyEntry*> keyOf;
    keyOf.reserve(discovered.size());
    std::vector<std::size_t> candidates;
    candidates.reserve(discovered.size());
    std::vector<std::size_t> candidateEnd;
    candidateEnd.reserve(discovered.size());
    for (const auto& photo : discovered) {
        keyOf.push_back(snapshot.entryOf(photo.key));
        addCandidateGroups(candidates, snapshot, keyOf.back(), photo, sourceVerified);
        candidateEnd.push_back(candidates.size());
    }
    const auto candidatesOf = [&](std::size_t p) {
        const std::size_t first = p == 0 ? 0 : candidateEnd[p - 1];
        return std::span<const std::size_t>(candidates.data() + first, candidateEnd[p] - first);
    };
    std::vector<bool> leftOut(discovered.size(), false);
    // Stored groups, by place, that this run leaves exactly as stored.
    std::vector<bool> untouchable(groups.size(), false);
    bool anyUntouchable = false;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t p = 0; p < discovered.size(); ++p) {
            if (leftOut[p]) {
                continue;
            }
            const auto candidates = candidatesOf(p);
            bool ambiguous = candidates.size() >= 2;
            for (const auto g : candidates) {
                ambiguous = ambiguous || untouchable[g];
            }
            if (const auto* owner = keyOf[p];
                anyUntouchable && owner && owner->group != noGroup && untouchable[owner->group] &&
                (candidates.empty() || candidates.front() != owner->group)) {
                ambiguous = true;
            }
            if (ambiguous) {
                leftOut[p] = true;
                for (const auto g : candidates) {
                    untouchable[g] = true;
                }
                anyUntouchable = anyUntouchable || !candidates.empty();
                changed = true;
            }
        }
    }

    // New photos (a new project holds nothing else) are written after
    // the others, their groups in key order with identifiers handed out
    // in ascending order, and their members in group and path order,
    // so that every index of the new rows grows at its end instead of
    // at random places (the identifiers stay random). Their keys and
    // aliases are theirs alone, and a row of an earlier owner of a key
    // is renamed below before the new group is written.
    std::vector<std::size_t> newPhotos;
    for (std::size_t p = 0; p < discovered.size(); ++p) {
        if (!leftOut[p] && candidatesOf(p).empty()) {
            newPhotos.push_back(p);
        }
    }
    std::sort(newPhotos.begin(), newPhotos.end(),
              [&](std::size_t a, std::size_t b) { return discovered[a].key < discovered[b].key; });
    std::unordered_map<std::size_t, GroupID> newGroupOf;
    newGroupOf.reserve(newPhotos.size());
    {
        const auto ids = ascendingRandomIDs<GroupID>(newPhotos.size());
        for (std::size_t i = 0; i < newPhotos.size(); ++i) {
            newGroupOf.emplace(newPhotos[i], ids[i]);
        }
    }
    std::vector<PhotoWrites> newWrites;

    // Per photo, reused: each matched member as it is to be stored (none
    // when it is found exactly as stored) with the position of the
    // stored one it continues (none for a new member), and the stored
    // members already taken.
    std::vector<std::pair<std::optional<PhotoAssetMember>, std::optional<MemberPosition>>> matched;
    std::vector<bool> taken;
    for (std::size_t p = 0; p < discovered.size(); ++p) {
        const auto& photo = discovered[p];
        if (leftOut[p]) {
            issues.push_back("Discovery would merge existing photo groups: " + photo.key);
            continue;
        }
        const auto candidates = candidatesOf(p);
        const bool found = !candidates.empty();
        const std::size_t chosenIndex = found ? candidates.front() : noGroup;
        const GroupID chosen = found ? groups[chosenIndex].id : newGroupOf.at(p);

        // Every member is matched before anything is written, so a photo
        // refused below leaves its group as stored.
        static const std::vector<PhotoAssetMember> none;
        const auto& recorded = found ? groups[chosenIndex].members : none;
        matched.clear();
        taken.assign(recorded.size(), false);
        std::optional<std::string> refusal;
        for (const auto& file : photo.members) {
            // A member another discovered file already took in this
            // run is not taken again: the second file would overwrite
            // its row and the first file would vanish from the project.
            const auto available = [&](std::size_t m) {
                return !taken[m] && !snapshot.seenAt({chosenIndex, m});
            };
            std::optional<std::size_t> match;
            for (std::size_t m = 0; m < recorded.size(); ++m) {
                if (available(m) && versionMatched(recorded[m], file, sourceVerified)) {
                    match = m;
                    break;
                }
            }
            if (!match) {
                for (std::size_t m = 0; m < recorded.size(); ++m) {
                    const auto& member = recorded[m];
                    if (available(m) && member.originalRelativePath == file.relativePath &&
                        member.currentPath == file.currentPath &&
                        member.availability != AssetAvailability::trashed) {
                        match = m;
                        break;
                    }
                }
            }
            if (!match) {
                // A member that was moved or trashed keeps its original
                // relative path; a new file there must not take its place.
                for (const auto& member : recorded) {
                    if (member.originalRelativePath == file.relativePath) {
                        refusal =
                            "New file would replace a relocated group member: " + file.relativePath;
                        break;
                    }
                }
                if (refusal) {
                    break;
                }
            }
            std::optional<MemberPosition> position;
            if (match) {
                taken[*match] = true;
                position = MemberPosition{chosenIndex, *match};
                // A member found exactly as stored is not written again
                // (nor copied): a repeat reconciliation of an unchanged
                // folder writes nothing.
                const auto& was = recorded[*match];
                if (was.currentPath == file.currentPath && was.sourceVersion == file.version &&
                    was.availability == AssetAvailability::present) {
                    matched.emplace_back(std::nullopt, position);
                    continue;
                }
            }
            // A new photo's members get their identifiers when written.
            PhotoAssetMember stored =
                match ? recorded[*match]
                      : PhotoAssetMember{.id = found ? MemberID::random() : MemberID(UUID{}),
                                         .groupID = chosen,
                                         .originalRelativePath = file.relativePath,
                                         .currentPath = {},
                                         .outputPath = std::nullopt,
                                         .kind = file.kind,
                                         .sourceVersion = std::nullopt,
                                         .availability = AssetAvailability::present};
            stored.currentPath = file.currentPath;
            stored.sourceVersion = file.version;
            stored.availability = AssetAvailability::present;
            matched.emplace_back(std::move(stored), position);
        }
        if (refusal) {
            // The group keeps its stored members, missing or not, until
            // the user sorts the files out. (A new group has no members
            // to refuse for.)
            issues.push_back(std::move(*refusal));
            untouchable[chosenIndex] = true;
            continue;
        }

        // The key's entry now: an earlier photo of this run may have
        // given it an owner since the candidates were found.
        KeyEntry* entry = keyOf[p] ? keyOf[p] : snapshot.entryOf(photo.key);

        PhotoWrites writes{.displaced = std::nullopt,
                           .photo = &photo,
                           .group = chosen,
                           .groupRow = PhotoWrites::GroupRow::keep,
                           .alias = false,
                           .members = {}};
        // The key's previous owner is displaced with the photo's rows.
        if (entry && entry->id != chosen) {
            writes.displaced = entry->id;
            entry->alias = false;
        }
        if (!entry) {
            entry = &snapshot.keyMap.emplace(photo.key, KeyEntry{chosen}).first->second;
        }

        if (!found) {
            *entry = KeyEntry{chosen, noGroup, true};
            writes.groupRow = PhotoWrites::GroupRow::insert;
            writes.alias = true;
            for (auto& member : matched) {
                writes.members.emplace_back(std::move(*member.first), nullptr);
            }
            newWrites.push_back(std::move(writes));
            continue;
        }
        if (groups[chosenIndex].issues != photo.issues) {
            writes.groupRow = PhotoWrites::GroupRow::issues;
        }
        // The alias is written only when it is new: an existing row for
        // the key is never re-pointed, so writing it again changes nothing.
        writes.alias = !entry->alias;
        *entry = KeyEntry{chosen, chosenIndex, true};

        for (auto& [member, position] : matched) {
            if (member) {
                writes.members.emplace_back(std::move(*member),
                                            position ? &snapshot.member(*position) : nullptr);
            }
            if (position) {
                snapshot.seenAt(*position) = true;
            }
        }
        if (writes.rows() > 0) {
            plan.writes.push_back(std::move(writes));
        }
    }

    // In key order, each group's members in path order: with the
    // identifiers handed out in ascending order, that is the order of
    // every index of the new rows.
    std::sort(newWrites.begin(), newWrites.end(),
              [](const auto& a, const auto& b) { return a.photo->key < b.photo->key; });
    std::size_t newMemberCount = 0;
    for (auto& writes : newWrites) {
        std::sort(writes.members.begin(), writes.members.end(), [](const auto& a, const auto& b) {
            return a.first.originalRelativePath < b.first.originalRelativePath;
        });
        newMemberCount += writes.members.size();
    }
    const auto memberIDs = ascendingRandomIDs<MemberID>(newMemberCount);
    std::size_t nextID = 0;
    for (auto& writes : newWrites) {
        for (auto& member : writes.members) {
            member.first.id = memberIDs[nextID++];
        }
        plan.writes.push_back(std::move(writes));
    }

    // Discovery could not look below an unread folder: what is stored
    // there is unknown, not missing, and keeps its row as it was.
    const auto unread = [&](const std::string& path) {
        for (const auto& folder : unreadFolders) {
            if (SourcePaths::equalOrWithin(path, folder)) {
                return true;
            }
        }
        return false;
    };
    if (markMissing) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (untouchable[g]) {
                continue;
            }
            const auto& group = groups[g];
            PhotoWrites writes{.displaced = std::nullopt,
                               .photo = nullptr,
                               .group = group.id,
                               .groupRow = PhotoWrites::GroupRow::keep,
                               .alias = false,
                               .members = {}};
            for (std::size_t m = 0; m < group.members.size(); ++m) {
                const auto& member = group.members[m];
                // A member out of reach when last looked for (its folder
                // was away) is missing once its folder is read again
                // without it.
                const bool lookedFor = member.availability == AssetAvailability::present ||
                                       member.availability == AssetAvailability::inaccessible;
                if (lookedFor && !snapshot.seenAt({g, m}) && !unread(member.currentPath) &&
                    (!scope || scope->lookedAt.contains(member.currentPath))) {
                    auto missing = member;
                    missing.availability = AssetAvailability::missing;
                    writes.members.emplace_back(std::move(missing), &member);
                }
            }
            if (!writes.members.empty()) {
                plan.writes.push_back(std::move(writes));
            }
        }
    }
}

// Thrown by a write that finds a stored row other than the plan read: the
// run starts over from a new read.
struct StoredRowsChanged {};

// Another connection committed since the plan was read: every member row a
// batch replaces is first compared with the one the plan read, and a row
// that differs (a file operation or another scan stored it meanwhile) or a
// key another scan took starts the run over from a new read, so a change
// of another connection is never overwritten with what was read before it.
void checkStoredMember(SQLiteConnection& db, const PhotoAssetMember& read) {
    bool same = false;
    db.each("SELECT member_id,group_id,original_path,payload FROM asset_members "
            "WHERE member_id=?",
            {SQLValue::text(read.id.description())},
            [&](const SQLColumns& row) { same = decodeMemberColumns(row) == read; });
    if (!same) {
        throw StoredRowsChanged{};
    }
}

void writePhoto(ProjectRepository& repository, const PhotoWrites& photo, bool othersWrote) {
    auto& db = repository.connection();
    const auto groupText = SQLValue::text(photo.group.description());
    if (photo.displaced) {
        // The key's previous owner keeps its members and decision under a
        // key no discovery can produce.
        const auto ownerText = photo.displaced->description();
        const auto keyText = SQLValue::text(photo.photo->key);
        db.execute("UPDATE asset_groups SET pairing_key=? WHERE group_id=? AND pairing_key=?",
                   {SQLValue::text(std::string(historyKeyPrefix) + ownerText),
                    SQLValue::text(ownerText), keyText});
        db.execute("DELETE FROM group_aliases WHERE pairing_key=? AND group_id=?",
                   {keyText, SQLValue::text(ownerText)});
    }
    switch (photo.groupRow) {
    case PhotoWrites::GroupRow::keep:
        break;
    case PhotoWrites::GroupRow::issues:
        db.execute("UPDATE asset_groups SET issues=? WHERE group_id=?",
                   {SQLValue::blob(json::encodeText(photo.photo->issues)), groupText});
        break;
    case PhotoWrites::GroupRow::insert:
        db.execute("INSERT INTO asset_groups VALUES(?,?,?)",
                   {groupText, SQLValue::text(photo.photo->key),
                    SQLValue::blob(json::encodeText(photo.photo->issues))});
        break;
    }
    if (photo.alias) {
        db.execute("INSERT INTO group_aliases VALUES(?,?) ON CONFLICT(pairing_key) DO NOTHING",
                   {SQLValue::text(photo.photo->key), groupText});
    }
    for (const auto& [member, stored] : photo.members) {
        if (othersWrote && stored) {
            checkStoredMember(db, *stored);
        }
        repository.store(member);
    }
}

// Writes the plan's photos in transactions of at most `rowBound` rows
// (one photo with more rows alone), each raising the project revision with
// `bumpRevision`. Throws StoredRowsChanged when another connection changed
// what the plan read; the transactions committed before stay.
void writeReconciled(ProjectRepository& repository, const ReconcilePlan& plan, std::size_t rowBound,
                     const std::function<void()>& bumpRevision) {
    auto& db = repository.connection();
    std::size_t next = 0;
    while (next < plan.writes.size()) {
        if (next > 0) {
            // A statement of another connection waiting for the lock tries
            // again every SQLiteConnection::busyRetryInterval: this pause
            // lets it in before the next transaction begins.
            std::this_thread::sleep_for(reconcileTransactionPause);
        }
        db.transaction([&] {
            const bool othersWrote = contentStamp(db).first != plan.stamp.first;
            std::size_t rows = 0;
            do {
                rows += plan.writes[next].rows();
                try {
                    writePhoto(repository, plan.writes[next], othersWrote);
                } catch (const SQLiteError& error) {
                    // A key or a member's place another scan took meanwhile.
                    if (othersWrote && (error.resultCode() & 0xff) == SQLITE_CONSTRAINT) {
                        throw StoredRowsChanged{};
                    }
                    throw;
                }
                ++next;
            } while (next < plan.writes.size() && rows + plan.writes[next].rows() <= rowBound);
            // Each transaction is a stored change of the project.
            bumpRevision();
        });
    }
}

} // namespace

Task<std::vector<std::string>>
ProjectRepository::reconcile(std::vector<DiscoveredGroup> discovered, bool markMissing,
                             std::vector<std::string> unreadFolders) {
    return perform([this, discovered = std::move(discovered), markMissing,
                    unreadFolders = std::move(unreadFolders)] {
        return reconcileOnStrand(discovered, markMissing, unreadFolders);
    });
}

std::vector<std::string>
ProjectRepository::reconcileOnStrand(const std::vector<DiscoveredGroup>& discovered,
                                     bool markMissing,
                                     const std::vector<std::string>& unreadFolders) {
    // Remount matching trusts inode and birth time only when the source folder
    // is provably the one the project recorded.
    const auto project = projectOnStrand();
    const bool sourceVerified =
        project.source.volumeID && SourceLocator::check(project.source).available();
    auto& db = connection();

    // The writes are committed in transactions of at most
    // reconcileRowsPerTransaction rows, each holding whole photos, with a
    // pause between them: the first scan of a large folder writes hundreds
    // of thousands of rows, and one transaction for all of them held the
    // write lock longer than another connection's decision waits for it.
    //
    // Every commit leaves a project the next scan reconciles like any
    // other: each group is stored with its alias and members, and a photo
    // that takes over a key displaces the key's owner in the same
    // transaction. After a crash (or an error) between two transactions,
    // the next scan finds the photos already written as stored, writes the
    // rest, and marks missing what it does not find, so it ends where the
    // interrupted scan would have ended.
    //
    // The rows are read first, without the write lock. When another
    // connection commits during the run, each later transaction checks the
    // stored rows it replaces; one that changed starts the run over from a
    // new read (the transactions already committed stay). After
    // batchedAttempts such starts, the last run reads and writes in one
    // transaction, so that a project changed without pause by another
    // program is still reconciled.
    constexpr int batchedAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        ReconcilePlan plan;
        if (attempt > batchedAttempts) {
            db.readFirstTransaction([&] {
                // A second run of the body (under the write lock) starts
                // from nothing read.
                plan = ReconcilePlan{};
                reconciledGroups_.reset();
                planReconcile(plan, db, discovered, markMissing, unreadFolders, sourceVerified);
                for (const auto& photo : plan.writes) {
                    writePhoto(*this, photo, false);
                }
                if (!plan.writes.empty()) {
                    bumpRevisionOnStrand();
                }
            });
        } else {
            reconciledGroups_.reset();
            db.readFirstTransaction([&] {
                planReconcile(plan, db, discovered, markMissing, unreadFolders, sourceVerified);
            });
            try {
                writeReconciled(*this, plan, reconcileRowsPerTransaction,
                                [this] { bumpRevisionOnStrand(); });
            } catch (const StoredRowsChanged&) {
                continue;
            }
        }
        if (plan.writes.empty()) {
            // Nothing written: the groups just read are still the stored
            // ones, for the groups() that follows a scan.
            reconciledGroups_ = GroupsRead{plan.stamp.first, plan.stamp.second,
                                           std::move(plan.snapshot.stored.groups)};
        }
        return std::move(plan.issues);
    }
}

Task<ProjectRepository::NamedReconciliation>
ProjectRepository::reconcileNamed(std::vector<DiscoveredGroup> discovered,
                                  std::vector<std::string> lookedAt, std::vector<GroupID> related) {
    return perform([this, discovered = std::move(discovered), lookedAt = std::move(lookedAt),
                    related = std::move(related)] {
        return reconcileNamedOnStrand(discovered, lookedAt, related);
    });
}

ProjectRepository::NamedReconciliation
ProjectRepository::reconcileNamedOnStrand(const std::vector<DiscoveredGroup>& discovered,
                                          const std::vector<std::string>& lookedAt,
                                          const std::vector<GroupID>& related) {
    const auto project = projectOnStrand();
    const bool sourceVerified =
        project.source.volumeID && SourceLocator::check(project.source).available();
    ReconcileScope scope{related, {lookedAt.begin(), lookedAt.end()}};
    NamedReconciliation done;
    auto& db = connection();
    reconciledGroups_.reset();
    // A few rows: read and written under the write lock at once, so no
    // other connection's change can fall between them.
    db.readFirstTransaction([&] {
        // A second run of the body (under the write lock) starts from
        // nothing read.
        ReconcilePlan plan;
        done = NamedReconciliation{};
        planReconcile(plan, db, discovered, true, {}, sourceVerified, &scope);
        for (const auto& photo : plan.writes) {
            writePhoto(*this, photo, false);
            done.changed.push_back(photo.group);
            if (photo.displaced) {
                done.changed.push_back(*photo.displaced);
            }
            done.regrouped = done.regrouped || photo.displaced.has_value();
        }
        if (!plan.writes.empty()) {
            bumpRevisionOnStrand();
        }
        done.revision = db.rows("SELECT revision FROM project_info").front().integer("revision");
        done.issues = std::move(plan.issues);
    });
    std::sort(done.changed.begin(), done.changed.end(),
              [](const GroupID& a, const GroupID& b) { return a.value().bytes < b.value().bytes; });
    done.changed.erase(std::unique(done.changed.begin(), done.changed.end()), done.changed.end());
    return done;
}

} // namespace zorvik
