#include "tests/ZorvikCore/Registry/RegistryTestSupport.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

namespace fs = std::filesystem;

constexpr std::string_view historyPrefix = "//zorvik-history/";

// What the first reconciliation made, so later states can name groups and
// members by where they came from.
struct Labels {
    std::unordered_map<GroupID, std::string> groups;
    std::unordered_map<MemberID, std::string> members;
};

Labels labelsOf(const std::vector<PhotoAssetGroup>& groups) {
    Labels labels;
    for (const auto& group : groups) {
        labels.groups.emplace(group.id, group.pairingKey);
        for (const auto& member : group.members) {
            labels.members.emplace(member.id, member.originalRelativePath);
        }
    }
    return labels;
}

std::string relativeTo(const fs::path& source, const std::string& path) {
    const auto prefix = source.string() + "/";
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

// One line per group, in the order groups() gives them:
// "<first key or new>@<stored key or history>: <original>=<current>/<availability>"
// with "*" after a member the first reconciliation did not make; then the
// aliases as "key>group".
std::string render(const test::OpenProject& open, const Labels& labels) {
    const auto groups = syncWait(open.repository->groups());
    std::string text;
    std::unordered_map<std::string, std::string> labelByID;
    for (const auto& group : groups) {
        const auto known = labels.groups.find(group.id);
        const auto label = known == labels.groups.end() ? std::string("new") : known->second;
        labelByID.emplace(group.id.description(), label);
        const bool history =
            group.pairingKey == std::string(historyPrefix) + group.id.description();
        text += label + "@" + (history ? std::string("history") : group.pairingKey) + ":";
        for (const auto& member : group.members) {
            text += " " + member.originalRelativePath + "=" +
                    relativeTo(open.source(), member.currentPath) + "/" +
                    std::string(rawValue(member.availability)) +
                    (labels.members.contains(member.id) ? "" : "*");
        }
        text += "\n";
    }
    text += "aliases:";
    for (const auto& row : test::query(*open.repository, "SELECT pairing_key,group_id FROM "
                                                         "group_aliases ORDER BY pairing_key")) {
        text += " " + row.string("pairing_key") + ">" + labelByID[row.string("group_id")];
    }
    return text;
}

void reconcileSource(const test::OpenProject& open, bool markMissing = true) {
    syncWait(open.repository->reconcile(test::discoverSource(open.sample.project), markMissing));
}

struct FolderCase {
    const char* name;
    // Changes of the source folder, each followed by a reconciliation.
    std::vector<std::function<void(const TempDirectory&)>> steps;
    std::string expected;
};

void rename(const TempDirectory& base, const char* from, const char* to) {
    fs::create_directories((base / to).parent_path());
    fs::rename(base / from, base / to);
}

// Before every case the source holds one RAW+JPEG photo "A" and one RAW "B".
TEST(Reconciliation, IdentitiesFollowTheFilesThroughFolderChanges) {
    const FolderCase cases[] = {
        {"unchanged",
         {},
         "A@A: A.ARW=A.ARW/present A.JPG=A.JPG/present\n"
         "B@B: B.NEF=B.NEF/present\n"
         "aliases: A>A B>B"},
        {"renamed",
         {[](const TempDirectory& b) {
             rename(b, "Shoot/A.ARW", "Shoot/C.ARW");
             rename(b, "Shoot/A.JPG", "Shoot/C.JPG");
         }},
         "A@A: A.ARW=C.ARW/present A.JPG=C.JPG/present\n"
         "B@B: B.NEF=B.NEF/present\n"
         "aliases: A>A B>B C>A"},
        {"moved into a folder",
         {[](const TempDirectory& b) {
             rename(b, "Shoot/B.NEF", "Shoot/Day 2/B.NEF");
         }},
         "A@A: A.ARW=A.ARW/present A.JPG=A.JPG/present\n"
         "B@B: B.NEF=Day 2/B.NEF/present\n"
         "aliases: A>A B>B Day 2/B>B"},
        {"vanished",
         {[](const TempDirectory& b) {
             fs::remove(b / "Shoot/B.NEF");
         }},
         "A@A: A.ARW=A.ARW/present A.JPG=A.JPG/present\n"
         "B@B: B.NEF=B.NEF/missing\n"
         "aliases: A>A B>B"},
        {"JPEG deleted, RAW kept",
         {[](const TempDirectory& b) {
             fs::remove(b / "Shoot/A.JPG");
         }},
         "A@A: A.ARW=A.ARW/present A.JPG=A.JPG/missing\n"
         "B@B: B.NEF=B.NEF/present\n"
         "aliases: A>A B>B"},
        {"sidecar added",
         {[](const TempDirectory& b) {
             b.write("Shoot/A.xmp", "<xmp/>");
         }},
         "A@A: A.ARW=A.ARW/present A.JPG=A.JPG/present A.xmp=A.xmp/present*\n"
         "B@B: B.NEF=B.NEF/present\n"
         "aliases: A>A B>B"},
        {"file rewritten in place",
         {[](const TempDirectory& b) {
             b.write("Shoot/B.NEF", "raw B, developed again");
         }},
         "A@A: A.ARW=A.ARW/present A.JPG=A.JPG/present\n"
         "B@B: B.NEF=B.NEF/present\n"
         "aliases: A>A B>B"},
        // The new file keeps the name and with it the member; the renamed
        // one joins the group as a file of its own instead of taking the
        // same member over (which would drop the new file).
        {"renamed, and a new photo under the old name at once",
         {[](const TempDirectory& b) {
             rename(b, "Shoot/B.NEF", "Shoot/Z.NEF");
             b.write("Shoot/B.NEF", "another raw B");
         }},
         "A@A: A.ARW=A.ARW/present A.JPG=A.JPG/present\n"
         "B@B: B.NEF=B.NEF/present Z.NEF=Z.NEF/present*\n"
         "aliases: A>A B>B Z>B"},
        {"renamed, then a new photo under the old name",
         {[](const TempDirectory& b) {
              rename(b, "Shoot/A.ARW", "Shoot/C.ARW");
              rename(b, "Shoot/A.JPG", "Shoot/C.JPG");
          },
          [](const TempDirectory& b) {
              b.write("Shoot/A.ARW", "another raw A");
          }},
         "A@history: A.ARW=C.ARW/present A.JPG=C.JPG/present\n"
         "new@A: A.ARW=A.ARW/present*\n"
         "B@B: B.NEF=B.NEF/present\n"
         "aliases: A>new B>B C>A"},
        {"renamed and deleted, then a new photo under the old name",
         {[](const TempDirectory& b) {
              rename(b, "Shoot/A.ARW", "Shoot/C.ARW");
              rename(b, "Shoot/A.JPG", "Shoot/C.JPG");
          },
          [](const TempDirectory& b) {
              fs::remove(b / "Shoot/C.ARW");
              fs::remove(b / "Shoot/C.JPG");
              b.write("Shoot/A.ARW", "another raw A");
          }},
         "A@history: A.ARW=C.ARW/missing A.JPG=C.JPG/missing\n"
         "new@A: A.ARW=A.ARW/present*\n"
         "B@B: B.NEF=B.NEF/present\n"
         "aliases: A>new B>B C>A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        const auto open = test::initializedProject(base);
        base.write("Shoot/A.ARW", "raw A");
        base.write("Shoot/A.JPG", "jpeg of A");
        base.write("Shoot/B.NEF", "raw B");
        reconcileSource(open);
        const auto labels = labelsOf(syncWait(open.repository->groups()));
        for (const auto& step : c.steps) {
            step(base);
            reconcileSource(open);
        }
        EXPECT_EQ(render(open, labels), c.expected);
        EXPECT_EQ(test::projectRevision(*open.repository),
                  static_cast<std::int64_t>(c.steps.size()) + 1);
    }
}

TEST(Reconciliation, RepeatedDiscoveryRewritesIssuesAndKeepsDecisions) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    base.write("Shoot/A.ARW", "raw A");
    reconcileSource(open);
    const auto before = syncWait(open.repository->groups());
    ASSERT_EQ(before.size(), 1u);
    (void)syncWait(open.repository->decide(before[0].id, GroupDecision::selected));

    auto discovered = test::discoverSource(open.sample.project);
    discovered[0].issues = {"multiple-raw-candidates"};
    syncWait(open.repository->reconcile(discovered, true));
    const auto after = syncWait(open.repository->groups());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_EQ(after[0].members, before[0].members);
    EXPECT_EQ(after[0].issues, std::vector<std::string>{"multiple-raw-candidates"});
    ASSERT_TRUE(after[0].decision);
    EXPECT_EQ(after[0].decision->value, GroupDecision::selected);
    EXPECT_EQ(test::projectRevision(*open.repository), 3);
}

TEST(Reconciliation, WithoutMarkingMissingMembersKeepTheirAvailability) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    base.write("Shoot/A.ARW", "raw A");
    reconcileSource(open);
    fs::remove(base / "Shoot/A.ARW");
    reconcileSource(open, false);
    EXPECT_EQ(syncWait(open.repository->groups())[0].members[0].availability,
              AssetAvailability::present);
    reconcileSource(open, true);
    EXPECT_EQ(syncWait(open.repository->groups())[0].members[0].availability,
              AssetAvailability::missing);
}

// ---- The version rule, with made-up versions ------------------------------

SourceVersion version(std::string resourceID, std::optional<std::int64_t> born,
                      std::int64_t size = 100, std::int64_t modified = 5'000) {
    return {size, modified, std::move(resourceID), born};
}

struct VersionCase {
    const char* name;
    SourceVersion recorded;
    AssetAvailability availability;
    bool sourceVerified;
    SourceVersion discovered;
    AssetMemberKind discoveredKind;
    bool matched;
};

// A file recorded under key "old" is discovered under key "new" at another
// path: only its version can tie it to its group.
TEST(Reconciliation, VersionRuleDecidesWhetherAMovedFileKeepsItsGroup) {
    using enum AssetAvailability;
    const auto raw = AssetMemberKind::raw;
    const VersionCase cases[] = {
        {"same file", version("10:77", 900), present, true, version("10:77", 900), raw, true},
        {"other kind", version("10:77", 900), present, true, version("10:77", 900),
         AssetMemberKind::jpeg, false},
        {"size changed", version("10:77", 900), present, true, version("10:77", 900, 101), raw,
         false},
        {"modified", version("10:77", 900), present, true, version("10:77", 900, 100, 5'001), raw,
         false},
        {"birth time differs", version("10:77", 900), present, true, version("10:77", 901), raw,
         false},
        {"no birth time recorded", version("10:77", std::nullopt), present, true,
         version("10:77", 900), raw, true},
        {"no birth time recorded, remounted", version("10:77", std::nullopt), present, true,
         version("11:77", 900), raw, false},
        {"remounted, present", version("10:77", 900), present, true, version("11:77", 900), raw,
         true},
        {"remounted, missing", version("10:77", 900), missing, true, version("11:77", 900), raw,
         true},
        {"remounted, inaccessible", version("10:77", 900), inaccessible, true,
         version("11:77", 900), raw, false},
        {"remounted, relocated", version("10:77", 900), relocated, true, version("11:77", 900), raw,
         false},
        {"remounted, trashed", version("10:77", 900), trashed, true, version("11:77", 900), raw,
         false},
        {"remounted, source not verified", version("10:77", 900), present, false,
         version("11:77", 900), raw, false},
        {"trashed, same resource", version("10:77", 900), trashed, true, version("10:77", 900), raw,
         true},
        {"other inode", version("10:77", 900), present, true, version("10:78", 900), raw, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        auto sample = test::sampleProject(base);
        if (!c.sourceVerified) {
            // Without a volume identity the source is never checked, so
            // nothing vouches for a remounted volume.
            sample.project.source.volumeID.reset();
        }
        const auto repository = test::openRepository(base / "Project");
        syncWait(repository->initialize(sample.project, sample.rules, std::nullopt));

        const auto first = test::syntheticMember("old.ARW", AssetMemberKind::raw, c.recorded);
        syncWait(repository->reconcile({DiscoveredGroup{"old", {first}, {}}}, false));
        const auto recorded = syncWait(repository->groups());
        const auto& member = recorded[0].members[0];
        syncWait(repository->updateMemberLocation(member.id, member.currentPath, std::nullopt,
                                                  c.availability, member.sourceVersion));

        const auto extension = c.discoveredKind == AssetMemberKind::raw ? ".ARW" : ".JPG";
        const auto moved =
            test::syntheticMember(std::string("new") + extension, c.discoveredKind, c.discovered);
        syncWait(repository->reconcile({DiscoveredGroup{"new", {moved}, {}}}, false));
        const auto groups = syncWait(repository->groups());
        EXPECT_EQ(groups.size(), c.matched ? 1u : 2u);
        if (c.matched) {
            ASSERT_EQ(groups[0].members.size(), 1u);
            EXPECT_EQ(groups[0].members[0].id, member.id);
            EXPECT_EQ(groups[0].members[0].originalRelativePath, "old.ARW");
            EXPECT_EQ(groups[0].members[0].currentPath, moved.currentPath);
            EXPECT_EQ(groups[0].members[0].sourceVersion, c.discovered);
            EXPECT_EQ(groups[0].members[0].availability, AssetAvailability::present);
        }
    }
}

TEST(Reconciliation, SidecarsJoinAChosenGroupButNeverChooseOne) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    const auto rawA = version("10:1", 1);
    const auto rawB = version("10:2", 2);
    const auto sidecar = version("10:3", 3, 10, 10);
    using K = AssetMemberKind;
    syncWait(open.repository->reconcile(
        {DiscoveredGroup{"A", {test::syntheticMember("A.ARW", K::raw, rawA)}, {}},
         DiscoveredGroup{"B",
                         {test::syntheticMember("B.ARW", K::raw, rawB),
                          test::syntheticMember("B.xmp", K::sidecar, sidecar)},
                         {}}},
        true));
    const auto before = syncWait(open.repository->groups());

    // B's sidecar now travels with A (renamed to C) and B lost it.
    syncWait(open.repository->reconcile(
        {DiscoveredGroup{"B", {test::syntheticMember("B.ARW", K::raw, rawB)}, {}},
         DiscoveredGroup{"C",
                         {test::syntheticMember("C.ARW", K::raw, rawA),
                          test::syntheticMember("C.xmp", K::sidecar, sidecar)},
                         {}}},
        true));
    const auto after = syncWait(open.repository->groups());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].id, before[0].id);
    ASSERT_EQ(after[0].members.size(), 2u);
    EXPECT_EQ(after[0].members[0].id, before[0].members[0].id);
    EXPECT_EQ(after[0].members[1].originalRelativePath, "C.xmp");
    EXPECT_EQ(after[1].members[1].availability, AssetAvailability::missing);

    // Once a group is chosen, its sidecar is found by version as well.
    syncWait(open.repository->reconcile(
        {DiscoveredGroup{"D",
                         {test::syntheticMember("D.ARW", K::raw, rawA),
                          test::syntheticMember("D.xmp", K::sidecar, sidecar)},
                         {}}},
        false));
    const auto renamed = syncWait(open.repository->group(before[0].id));
    EXPECT_EQ(renamed.members, (std::vector<PhotoAssetMember>{[&] {
                                                                  auto m = after[0].members[0];
                                                                  m.currentPath = "/photos/D.ARW";
                                                                  return m;
                                                              }(),
                                                              [&] {
                                                                  auto m = after[0].members[1];
                                                                  m.currentPath = "/photos/D.xmp";
                                                                  return m;
                                                              }()}));
}

// ---- Refusals leave everything as it was -----------------------------------

// The rows of the group stored under `key`, its aliases and its members,
// byte for byte.
std::string tablesOf(const ProjectRepository& repository, const std::string& key) {
    const auto groups = test::query(
        repository, "SELECT group_id FROM asset_groups WHERE pairing_key='" + key + "'");
    if (groups.size() != 1) {
        return "no group " + key;
    }
    const auto id = groups.front().string("group_id");
    std::string text;
    for (const auto& sql : {"SELECT group_id AS a,pairing_key AS b,issues AS c FROM asset_groups "
                            "WHERE group_id='" +
                                id + "'",
                            "SELECT pairing_key AS a,group_id AS b,'' AS c FROM group_aliases "
                            "WHERE group_id='" +
                                id + "' ORDER BY a",
                            "SELECT member_id AS a,original_path AS b,payload AS c FROM "
                            "asset_members WHERE group_id='" +
                                id + "' ORDER BY a"}) {
        for (const auto& row : test::query(repository, sql)) {
            for (const char* column : {"a", "b", "c"}) {
                const auto& value = row.columns.at(column);
                if (const auto* t = value.textValue()) {
                    text += *t;
                } else if (const auto* b = value.blobValue()) {
                    text.append(b->begin(), b->end());
                }
                text += "|";
            }
            text += "\n";
        }
    }
    return text;
}

// The program reconciles at every load: over an unchanged folder nothing is
// written and the write lock is never taken, so a second connection writing
// meanwhile (another window's decision) does not wait for it.
TEST(Reconciliation, RepeatRunOverAnUnchangedFolderWritesNothing) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    base.write("Shoot/A.ARW", "raw A");
    base.write("Shoot/A.JPG", "jpeg of A");
    base.write("Shoot/B.NEF", "raw B");
    reconcileSource(open);
    const auto before = tablesOf(*open.repository, "A") + tablesOf(*open.repository, "B");
    const auto revision = test::projectRevision(*open.repository);

    SQLiteConnection writer(open.repository->databasePath(), false);
    writer.execute("BEGIN IMMEDIATE");
    reconcileSource(open);
    writer.execute("ROLLBACK");
    EXPECT_EQ(tablesOf(*open.repository, "A") + tablesOf(*open.repository, "B"), before);
    EXPECT_EQ(test::projectRevision(*open.repository), revision);

    // A change is still written, and counted.
    fs::remove(base / "Shoot/B.NEF");
    reconcileSource(open);
    EXPECT_EQ(test::projectRevision(*open.repository), revision + 1);
}

// A scan while the project is decided in another process (a second program
// instance, or a window's decisions stored through another connection):
// SQLite refuses a read snapshot the write lock once another connection has
// written past it, and every scan that met a decision between its reads and
// its first write failed with "database is locked", so new photos never
// appeared. The child decides as fast as it can for the whole run; every
// scan must record its new photos, and every decision must land.
TEST(Reconciliation, ScansSucceedWhileAnotherProcessDecides) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    TempDirectory base;
    const auto open = test::initializedProject(base);
    const auto photos = [](int first, int count) {
        std::vector<DiscoveredGroup> discovered;
        for (int i = first; i < first + count; ++i) {
            const std::string name = "P" + std::to_string(100'000 + i);
            discovered.push_back(DiscoveredGroup{
                name,
                {test::syntheticMember(
                    name + ".ARW", AssetMemberKind::raw,
                    SourceVersion{.byteCount = 1'000 + i,
                                  .modifiedNanoseconds = 1'700'000'000'000'000'000 + i,
                                  .resourceID = "10:" + std::to_string(i),
                                  .createdNanoseconds = std::nullopt})},
                {}});
        }
        return discovered;
    };
    constexpr int initial = 2'000;
    constexpr int perScan = 100;
    constexpr int scans = 8;
    auto discovered = photos(0, initial);
    (void)syncWait(open.repository->reconcile(discovered, true));
    std::vector<GroupID> decided;
    for (const auto& group : syncWait(open.repository->groups())) {
        if (decided.size() < 16) {
            decided.push_back(group.id);
        }
    }

    int started[2];
    int stop[2];
    int answer[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    const std::string folder = open.repository->directory();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this thread exists in the child: it brings its own pool.
        std::string report = "no decision";
        {
            ThreadPool pool(1, "deciding-child");
            try {
                const auto repository =
                    syncWait(ProjectRepository::open(pool.lane(Lane::userInitiated), folder));
                std::int64_t count = 0;
                char ignored = 0;
                for (bool first = true; first || ::read(stop[0], &ignored, 1) != 1; first = false) {
                    // Each group's value alternates, so every decision is a
                    // new revision.
                    const auto round = count / static_cast<std::int64_t>(decided.size());
                    const auto value =
                        round % 2 == 0 ? GroupDecision::selected : GroupDecision::rejected;
                    (void)syncWait(repository->decide(decided[count % decided.size()], value));
                    ++count;
                    if (first) {
                        (void)::write(started[1], "s", 1);
                    }
                }
                report = std::to_string(count);
            } catch (const ProjectError& error) {
                report = "error: " + error.message();
            }
        }
        (void)::write(answer[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(started[1]);
    ::close(stop[0]);
    ::close(answer[1]);
    char ready = 0;
    ASSERT_EQ(::read(started[0], &ready, 1), 1);

    std::vector<std::string> failures;
    for (int scan = 0; scan < scans; ++scan) {
        const auto added = photos(initial + scan * perScan, perScan);
        discovered.insert(discovered.end(), added.begin(), added.end());
        try {
            const auto issues = syncWait(open.repository->reconcile(discovered, true));
            EXPECT_TRUE(issues.empty());
        } catch (const ProjectError& error) {
            failures.push_back(error.message());
        }
    }
    (void)::write(stop[1], "x", 1);
    std::string report;
    char buffer[256];
    for (ssize_t n = 0; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(started[0]);
    ::close(stop[1]);
    ::close(answer[0]);

    EXPECT_EQ(failures, std::vector<std::string>{});
    ASSERT_FALSE(report.starts_with("error")) << report;
    const std::int64_t decisions = std::stoll(report);
    EXPECT_GT(decisions, 0);
    const auto groups = syncWait(open.repository->groups());
    EXPECT_EQ(groups.size(), static_cast<std::size_t>(initial + scans * perScan));
    std::int64_t revisions = 0;
    for (const auto& group : groups) {
        if (group.decision) {
            revisions += group.decision->revision;
        }
    }
    EXPECT_EQ(revisions, decisions);
}

// ---- Large scans write in bounded transactions ----------------------------

// `count` photos "P<first>" ... of a RAW and a JPEG each, with made-up
// versions on `device`, in `folder` (their current paths
// "/photos/<folder>/...").
std::vector<DiscoveredGroup> rawAndJpegPhotos(int first, int count, const std::string& folder,
                                              const std::string& device = "10") {
    std::vector<DiscoveredGroup> discovered;
    for (int i = first; i < first + count; ++i) {
        const std::string name = "P" + numberText::integer(i);
        DiscoveredGroup photo{name, {}, {}};
        for (const auto& [extension, kind, inode] :
             {std::tuple{".ARW", AssetMemberKind::raw, 2 * i},
              std::tuple{".JPG", AssetMemberKind::jpeg, 2 * i + 1}}) {
            auto file = test::syntheticMember(
                name + extension, kind,
                SourceVersion{.byteCount = 1'000 + inode,
                              .modifiedNanoseconds = 1'700'000'000'000'000'000 + inode,
                              .resourceID = device + ":" + numberText::integer(inode),
                              .createdNanoseconds = std::nullopt});
            file.currentPath = "/photos/" + folder + "/" + file.relativePath;
            photo.members.push_back(std::move(file));
        }
        discovered.push_back(std::move(photo));
    }
    return discovered;
}

// The rows each committed transaction of the repository's connection
// changed, counted from the connection's total of changed rows.
struct CommittedRows {
    sqlite3* db = nullptr;
    std::int64_t atLastEnd = 0;
    std::vector<std::int64_t> perTransaction;

    static int committed(void* context) {
        auto& rows = *static_cast<CommittedRows*>(context);
        const auto total = sqlite3_total_changes64(rows.db);
        rows.perTransaction.push_back(total - rows.atLastEnd);
        rows.atLastEnd = total;
        return 0;
    }
    static void rolledBack(void* context) {
        auto& rows = *static_cast<CommittedRows*>(context);
        rows.atLastEnd = sqlite3_total_changes64(rows.db);
    }
};

// A scan of a large folder held the write lock for all its rows at once:
// at 100,000 photos longer than another program's decision waits for it,
// which then failed with "database is locked". No write transaction of a
// scan changes more than the bound's rows (and the project revision), and
// the scan's result is that of one transaction.
TEST(Reconciliation, LargeScansCommitInBoundedTransactions) {
    constexpr int count = 2'500;
    struct Case {
        const char* name;
        // Reconciled before the scan that is counted.
        std::vector<DiscoveredGroup> before;
        std::vector<DiscoveredGroup> scan;
        const char* folder;
        AssetAvailability availability;
    };
    const Case cases[] = {
        {"first scan: every group and member new",
         {},
         rawAndJpegPhotos(0, count, "Shoot"),
         "Shoot",
         AssetAvailability::present},
        {"the folder moved: every member at a new path", rawAndJpegPhotos(0, count, "Shoot"),
         rawAndJpegPhotos(0, count, "Moved"), "Moved", AssetAvailability::present},
        {"the folder emptied: every member missing",
         rawAndJpegPhotos(0, count, "Shoot"),
         {},
         "Shoot",
         AssetAvailability::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        const auto open = test::initializedProject(base);
        if (!c.before.empty()) {
            (void)syncWait(open.repository->reconcile(c.before, true));
        }
        CommittedRows rows;
        test::onStrand(*open.repository, [&] {
            rows.db = open.repository->connection().handle();
            rows.atLastEnd = sqlite3_total_changes64(rows.db);
            sqlite3_commit_hook(rows.db, &CommittedRows::committed, &rows);
            sqlite3_rollback_hook(rows.db, &CommittedRows::rolledBack, &rows);
        });
        const auto issues = syncWait(open.repository->reconcile(c.scan, true));
        test::onStrand(*open.repository, [&] {
            sqlite3_commit_hook(rows.db, nullptr, nullptr);
            sqlite3_rollback_hook(rows.db, nullptr, nullptr);
        });
        EXPECT_TRUE(issues.empty());

        ASSERT_GE(rows.perTransaction.size(), 2u);
        for (const auto changed : rows.perTransaction) {
            // The bound's rows and the project revision.
            EXPECT_LE(changed,
                      static_cast<std::int64_t>(ProjectRepository::reconcileRowsPerTransaction) +
                          1);
        }
        const auto groups = syncWait(open.repository->groups());
        ASSERT_EQ(groups.size(), static_cast<std::size_t>(count));
        for (const auto& group : groups) {
            ASSERT_EQ(group.members.size(), 2u) << group.pairingKey;
            for (const auto& member : group.members) {
                EXPECT_EQ(member.availability, c.availability) << member.originalRelativePath;
                EXPECT_EQ(member.currentPath,
                          "/photos/" + std::string(c.folder) + "/" + member.originalRelativePath);
            }
        }
    }
}

// A scan that ends between two of its transactions (the program killed,
// the disk full) leaves whole photos behind, and the next scan ends where
// the interrupted one would have ended. The interrupted scan removes
// photos, gives known keys to new files (their groups are kept under
// history keys) and adds many photos; a child process runs it and ends at
// its second commit.
TEST(Reconciliation, AScanCutShortBetweenTransactionsIsCompletedByTheNext) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    const auto first = rawAndJpegPhotos(0, 3'000, "Shoot");
    std::vector<DiscoveredGroup> second = rawAndJpegPhotos(100, 100, "New", "11");
    const auto kept = rawAndJpegPhotos(200, 2'800, "Shoot");
    const auto added = rawAndJpegPhotos(3'000, 3'000, "Shoot");
    second.insert(second.end(), kept.begin(), kept.end());
    second.insert(second.end(), added.begin(), added.end());

    // Both scans in full, as the reference.
    std::string expected;
    {
        TempDirectory base;
        const auto open = test::initializedProject(base);
        (void)syncWait(open.repository->reconcile(first, true));
        const auto labels = labelsOf(syncWait(open.repository->groups()));
        (void)syncWait(open.repository->reconcile(second, true));
        expected = render(open, labels);
    }

    TempDirectory base;
    const auto open = test::initializedProject(base);
    (void)syncWait(open.repository->reconcile(first, true));
    const auto labels = labelsOf(syncWait(open.repository->groups()));
    const std::string folder = open.repository->directory();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this thread exists in the child: it brings its own pool.
        ThreadPool pool(1, "cut-short-scan");
        const auto repository =
            syncWait(ProjectRepository::open(pool.lane(Lane::userInitiated), folder));
        test::onStrand(*repository, [&] {
            sqlite3_commit_hook(
                repository->connection().handle(),
                [](void*) -> int {
                    static int commits = 0;
                    if (++commits == 2) {
                        ::_exit(0);
                    }
                    return 0;
                },
                nullptr);
        });
        try {
            (void)syncWait(repository->reconcile(second, true));
        } catch (...) {
        }
        // The scan ended without a second commit.
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const auto cut = render(open, labels);
    EXPECT_NE(cut, expected);
    (void)syncWait(open.repository->reconcile(second, true));
    EXPECT_EQ(render(open, labels), expected);
}

// Between two transactions of a scan another connection may store a
// member the scan read before (the file queue of another program recording
// a copy). The scan must not write back what it read: it starts over from a
// new read, and the member keeps the copy's output path while it takes the
// new folder's path like every other. When the member changes before every
// transaction, the run gives up on short transactions after three starts
// and reconciles in one.
TEST(Reconciliation, AMemberStoredByAnotherConnectionDuringAScanIsNotOverwritten) {
    struct Case {
        const char* name;
        // The other connection stores the member at every "BEGIN IMMEDIATE"
        // of the scan from the second on, instead of at the second alone.
        bool everyTime;
    };
    for (const auto& c : {Case{"once, before the second transaction", false},
                          Case{"before every transaction but the first", true}}) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        const auto open = test::initializedProject(base);
        (void)syncWait(open.repository->reconcile(rawAndJpegPhotos(0, 3'000, "Shoot"), true));
        const auto copied = [&] {
            for (const auto& group : syncWait(open.repository->groups())) {
                if (group.pairingKey == "P2999") {
                    return group.members.front();
                }
            }
            throw std::runtime_error("no photo P2999");
        }();
        ASSERT_EQ(copied.originalRelativePath, "P2999.ARW");

        // At a transaction's "BEGIN IMMEDIATE", before it takes the lock,
        // the other connection stores an output path of the member.
        struct Interloper {
            SQLiteConnection other;
            PhotoAssetMember member;
            bool everyTime = false;
            int begins = 0;
        } interloper{SQLiteConnection(open.repository->databasePath(), false), copied, c.everyTime,
                     0};
        const auto started = [](unsigned, void* context, void* statement, void*) -> int {
            auto& self = *static_cast<Interloper*>(context);
            if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) !=
                "BEGIN IMMEDIATE") {
                return 0;
            }
            ++self.begins;
            if (self.begins == 2 || (self.everyTime && self.begins > 2)) {
                self.member.outputPath =
                    "/output/" + numberText::integer(self.begins) + "/P2999.ARW";
                self.other.execute("UPDATE asset_members SET payload=? WHERE member_id=?",
                                   {SQLValue::blob(self.member.toJsonText()),
                                    SQLValue::text(self.member.id.description())});
            }
            return 0;
        };
        test::onStrand(*open.repository, [&] {
            sqlite3_trace_v2(open.repository->connection().handle(), SQLITE_TRACE_STMT, started,
                             &interloper);
        });
        const auto issues =
            syncWait(open.repository->reconcile(rawAndJpegPhotos(0, 3'000, "Moved"), true));
        test::onStrand(*open.repository, [&] {
            sqlite3_trace_v2(open.repository->connection().handle(), 0, nullptr, nullptr);
        });
        EXPECT_TRUE(issues.empty());
        ASSERT_TRUE(interloper.member.outputPath);

        const auto groups = syncWait(open.repository->groups());
        ASSERT_EQ(groups.size(), 3'000u);
        for (const auto& group : groups) {
            for (const auto& member : group.members) {
                EXPECT_EQ(member.currentPath, "/photos/Moved/" + member.originalRelativePath);
                EXPECT_EQ(member.availability, AssetAvailability::present);
                if (member.id == copied.id) {
                    EXPECT_EQ(member.outputPath, interloper.member.outputPath);
                } else {
                    EXPECT_EQ(member.outputPath, std::nullopt) << member.originalRelativePath;
                }
            }
        }
    }
}

// The user moves a camera's JPEG folder copy next to its RAW: the photo now
// holds files of two stored groups. It is named, its groups stay as they
// were, and every other change of the folder is still recorded.
TEST(Reconciliation, AnAmbiguousPhotoIsReportedWhileTheRestIsRecorded) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    base.write("Shoot/DSC_1.ARW", "raw 1");
    base.write("Shoot/jpg/DSC_1.JPG", "jpeg 1");
    base.write("Shoot/DSC_2.ARW", "raw 2");
    base.write("Shoot/DSC_3.ARW", "raw 3");
    reconcileSource(open);
    const auto labels = labelsOf(syncWait(open.repository->groups()));

    rename(base, "Shoot/jpg/DSC_1.JPG", "Shoot/DSC_1.JPG");
    fs::remove(base / "Shoot/DSC_2.ARW");
    base.write("Shoot/DSC_4.ARW", "raw 4");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const auto issues =
            syncWait(open.repository->reconcile(test::discoverSource(open.sample.project), true));
        EXPECT_EQ(issues,
                  std::vector<std::string>{"Discovery would merge existing photo groups: DSC_1"});
        EXPECT_EQ(render(open, labels),
                  "DSC_1@DSC_1: DSC_1.ARW=DSC_1.ARW/present\n"
                  "DSC_2@DSC_2: DSC_2.ARW=DSC_2.ARW/missing\n"
                  "DSC_3@DSC_3: DSC_3.ARW=DSC_3.ARW/present\n"
                  "new@DSC_4: DSC_4.ARW=DSC_4.ARW/present*\n"
                  "jpg/DSC_1@jpg/DSC_1: jpg/DSC_1.JPG=jpg/DSC_1.JPG/present\n"
                  "aliases: DSC_1>DSC_1 DSC_2>DSC_2 DSC_3>DSC_3 DSC_4>new jpg/DSC_1>jpg/DSC_1");
    }
}

// Photos that cannot be merged are left out one by one: the groups they touch
// keep every row (no member of theirs is marked missing either), while the
// other photos are reconciled in the same transaction.
TEST(Reconciliation, PhotosThatCannotBeMergedLeaveTheirGroupsAsStored) {
    using K = AssetMemberKind;
    const auto rawX = version("10:1", 1);
    const auto jpegY = version("10:2", 2);
    const auto jpegW = version("10:4", 4);
    struct Case {
        const char* name;
        std::vector<DiscoveredGroup> discovered;
        std::vector<std::string> issues;
        // Groups whose rows must stay byte-identical.
        std::vector<std::string> untouched;
    };
    const Case cases[] = {
        {"files of two groups in one photo",
         {DiscoveredGroup{"Z",
                          {test::syntheticMember("Z.ARW", K::raw, rawX),
                           test::syntheticMember("Z.JPG", K::jpeg, jpegY)},
                          {}}},
         {"Discovery would merge existing photo groups: Z"},
         {"X", "Y"}},
        // A photo joining a group that an ambiguous photo touches is left
        // out as well, wherever it stands in the discovery order.
        {"a photo joining a group of an ambiguous one",
         {DiscoveredGroup{"Y", {test::syntheticMember("Y.JPG", K::jpeg, jpegY)}, {}},
          DiscoveredGroup{"Z",
                          {test::syntheticMember("Z.ARW", K::raw, rawX),
                           test::syntheticMember("Z.JPG", K::jpeg, jpegY)},
                          {}}},
         {"Discovery would merge existing photo groups: Y",
          "Discovery would merge existing photo groups: Z"},
         {"X", "Y"}},
        // X's RAW was moved out by a file operation; a new RAW at its
        // original place must not take over its member.
        {"new file where a relocated member came from",
         {DiscoveredGroup{"X",
                          {test::syntheticMember("X.ARW", K::raw, version("10:9", 9)),
                           test::syntheticMember("X.JPG", K::jpeg, version("10:3", 3))},
                          {}},
          DiscoveredGroup{"Y", {test::syntheticMember("Y.JPG", K::jpeg, jpegY)}, {}}},
         {"New file would replace a relocated group member: X.ARW"},
         {"X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        const auto open = test::initializedProject(base);
        syncWait(open.repository->reconcile(
            {DiscoveredGroup{"X",
                             {test::syntheticMember("X.ARW", K::raw, rawX),
                              test::syntheticMember("X.JPG", K::jpeg, version("10:3", 3))},
                             {}},
             DiscoveredGroup{"Y", {test::syntheticMember("Y.JPG", K::jpeg, jpegY)}, {}},
             DiscoveredGroup{"W", {test::syntheticMember("W.JPG", K::jpeg, jpegW)}, {}}},
            true));
        const auto x = syncWait(open.repository->groups())[1];
        ASSERT_EQ(x.pairingKey, "X");
        syncWait(open.repository->updateMemberLocation(x.members[0].id, "/out/X.ARW", "/out/X.ARW",
                                                       AssetAvailability::relocated, rawX));
        const auto rowsOf = [&](const std::string& key) {
            return tablesOf(*open.repository, key);
        };
        std::map<std::string, std::string> before;
        for (const auto& key : c.untouched) {
            before[key] = rowsOf(key);
        }
        const auto revision = test::projectRevision(*open.repository);

        auto discovered = c.discovered;
        discovered.push_back(DiscoveredGroup{
            "N", {test::syntheticMember("N.JPG", K::jpeg, version("10:5", 5))}, {}});
        EXPECT_EQ(syncWait(open.repository->reconcile(discovered, true)), c.issues);
        for (const auto& key : c.untouched) {
            EXPECT_EQ(rowsOf(key), before[key]) << key;
        }
        // W was not discovered: it is recorded as missing; N is new.
        std::map<std::string, std::string> availability;
        for (const auto& group : syncWait(open.repository->groups())) {
            availability[group.pairingKey] = std::string(rawValue(group.members[0].availability));
        }
        EXPECT_EQ(availability["W"], "missing");
        EXPECT_EQ(availability["N"], "present");
        EXPECT_EQ(test::projectRevision(*open.repository), revision + 1);
    }
}

// ---- Reading groups and writing members ------------------------------------

TEST(PhotoGroups, UnknownIdentifiersAndEmptyGroups) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    const auto groupError =
        projectErrorOf([&] { (void)syncWait(open.repository->group(GroupID::random())); });
    EXPECT_EQ(describe(groupError), describe(ProjectError::missing("Photo group not found")));
    const auto memberError = projectErrorOf([&] {
        syncWait(open.repository->updateMemberLocation(MemberID::random(), "/x", std::nullopt,
                                                       AssetAvailability::missing, std::nullopt));
    });
    EXPECT_EQ(describe(memberError), describe(ProjectError::missing("Asset member not found")));
    EXPECT_EQ(test::projectRevision(*open.repository), 0);

    const auto id = GroupID::random();
    {
        SQLiteConnection db(open.repository->databasePath(), false);
        db.execute(
            "INSERT INTO asset_groups VALUES(?,'K',?)",
            {SQLValue::text(id.description()), SQLValue::blob("[\"duplicate-member-path\"]")});
    }
    const auto group = syncWait(open.repository->group(id));
    EXPECT_EQ(group, (PhotoAssetGroup{.id = id,
                                      .pairingKey = "K",
                                      .members = {},
                                      .issues = {"duplicate-member-path"},
                                      .decision = std::nullopt}));
    EXPECT_EQ(syncWait(open.repository->groups()), std::vector<PhotoAssetGroup>{group});
}

// Groups come in the byte order of their keys, as SQLite orders text, in
// whatever order their rows were stored; each with all its members in path
// order, also when a group's member rows were stored apart.
TEST(PhotoGroups, GroupsComeInKeyOrderWithAllTheirMembers) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    // A key beyond ASCII ("été"), a capital, a key and its extensions.
    const std::vector<std::string> keys{"z", "\xC3\xA9t\xC3\xA9", "ab", "B", "a", "a b"};
    std::vector<GroupID> ids;
    {
        SQLiteConnection db(open.repository->databasePath(), false);
        for (const auto& key : keys) {
            ids.push_back(GroupID::random());
            db.execute("INSERT INTO asset_groups VALUES(?,?,?)",
                       {SQLValue::text(ids.back().description()), SQLValue::text(key),
                        SQLValue::blob("[]")});
        }
        // Every group's RAW row first, then every group's JPEG row.
        for (const auto& [file, kind] : {std::pair(".raw.ARW", AssetMemberKind::raw),
                                         std::pair(".jpeg.JPG", AssetMemberKind::jpeg)}) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const PhotoAssetMember member{.id = MemberID::random(),
                                              .groupID = ids[i],
                                              .originalRelativePath = keys[i] + file,
                                              .currentPath = "/s/" + keys[i] + file,
                                              .outputPath = std::nullopt,
                                              .kind = kind,
                                              .sourceVersion = std::nullopt,
                                              .availability = AssetAvailability::present};
                db.execute("INSERT INTO asset_members VALUES(?,?,?,?)",
                           {SQLValue::text(member.id.description()),
                            SQLValue::text(ids[i].description()),
                            SQLValue::text(member.originalRelativePath),
                            SQLValue::blob(member.toJsonText())});
            }
        }
    }
    std::vector<std::string> stored;
    for (const auto& row : test::query(
             *open.repository, "SELECT pairing_key FROM asset_groups ORDER BY pairing_key")) {
        stored.push_back(row.string("pairing_key"));
    }
    EXPECT_EQ(stored, (std::vector<std::string>{"B", "a", "a b", "ab", "z", "\xC3\xA9t\xC3\xA9"}));
    std::vector<std::string> read;
    for (const auto& group : syncWait(open.repository->groups())) {
        read.push_back(group.pairingKey);
        std::vector<std::string> paths;
        for (const auto& member : group.members) {
            paths.push_back(member.originalRelativePath);
        }
        EXPECT_EQ(paths, (std::vector<std::string>{group.pairingKey + ".jpeg.JPG",
                                                   group.pairingKey + ".raw.ARW"}))
            << group.pairingKey;
    }
    EXPECT_EQ(read, stored);
}

TEST(PhotoGroups, MemberLocationIsRewrittenWhole) {
    TempDirectory base;
    const auto open = test::initializedProject(base);
    syncWait(open.repository->reconcile(
        {DiscoveredGroup{
            "A", {test::syntheticMember("A.ARW", AssetMemberKind::raw, version("1:1", 1))}, {}}},
        true));
    const auto member = syncWait(open.repository->groups())[0].members[0];
    syncWait(open.repository->updateMemberLocation(
        member.id, "/out/A.ARW", "/out/A.ARW", AssetAvailability::relocated, version("2:5", 1)));
    auto expected = member;
    expected.currentPath = "/out/A.ARW";
    expected.outputPath = "/out/A.ARW";
    expected.availability = AssetAvailability::relocated;
    expected.sourceVersion = version("2:5", 1);
    EXPECT_EQ(syncWait(open.repository->groups())[0].members[0], expected);

    syncWait(open.repository->updateMemberLocation(member.id, "/photos/A.ARW", std::nullopt,
                                                   AssetAvailability::missing, std::nullopt));
    expected.currentPath = "/photos/A.ARW";
    expected.outputPath.reset();
    expected.availability = AssetAvailability::missing;
    expected.sourceVersion.reset();
    EXPECT_EQ(syncWait(open.repository->groups())[0].members[0], expected);
    EXPECT_EQ(test::projectRevision(*open.repository), 3);
}

// A load reconciles and then reads the groups; the groups the reconcile read
// may stand in for that read only while nothing at all was written since:
// neither by this repository nor by another connection.
TEST(PhotoGroups, TheReadAfterAReconcileSeesEveryWriteInBetween) {
    struct Case {
        const char* name;
        std::function<void(ProjectRepository&)> between;
        // Checked on the groups read afterwards (a read that must fail is
        // checked by its error instead).
        std::function<void(const std::vector<PhotoAssetGroup>&)> check;
        std::optional<ProjectError> error;
    };
    const Case cases[] = {
        {"nothing", [](ProjectRepository&) {},
         [](const std::vector<PhotoAssetGroup>& groups) {
             ASSERT_EQ(groups.size(), 2U);
             EXPECT_FALSE(groups[0].decision);
         },
         std::nullopt},
        {"a decision of this repository",
         [](ProjectRepository& r) {
             const auto first = test::query(r, "SELECT group_id FROM asset_groups ORDER BY "
                                               "pairing_key")[0]
                                    .string("group_id");
             (void)syncWait(r.decide(*GroupID::parse(first), GroupDecision::selected));
         },
         [](const std::vector<PhotoAssetGroup>& groups) {
             ASSERT_EQ(groups.size(), 2U);
             ASSERT_TRUE(groups[0].decision);
             EXPECT_EQ(groups[0].decision->value, GroupDecision::selected);
         },
         std::nullopt},
        {"a row changed by another connection",
         [](ProjectRepository& r) {
             SQLiteConnection db(r.databasePath(), false);
             db.execute("UPDATE asset_members SET original_path='C.ARW' WHERE "
                        "original_path='B.ARW'");
         },
         {},
         ProjectError::storage("Stored photo member disagrees with its row")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        const auto open = test::initializedProject(base);
        const std::vector<DiscoveredGroup> found{
            {"A", {test::syntheticMember("A.ARW", AssetMemberKind::raw, version("1:1", 1))}, {}},
            {"B", {test::syntheticMember("B.ARW", AssetMemberKind::raw, version("1:2", 1))}, {}}};
        syncWait(open.repository->reconcile(found, true));
        // The second reconcile writes nothing: its read is the one kept.
        syncWait(open.repository->reconcile(found, true));
        c.between(*open.repository);
        if (c.error) {
            EXPECT_EQ(describe(projectErrorOf([&] { (void)syncWait(open.repository->groups()); })),
                      describe(*c.error));
            continue;
        }
        const auto groups = syncWait(open.repository->groups());
        c.check(groups);
        // Read afresh, the same.
        EXPECT_EQ(syncWait(open.repository->groups()), groups);
    }
}

// Rows this system did not write in that shape are refused, not repaired.
TEST(PhotoGroups, DamagedRowsAreRefused) {
    struct Case {
        const char* name;
        const char* damage;
        std::function<void(ProjectRepository&)> call;
        ProjectError error;
    };
    const auto readAll = [](ProjectRepository& r) {
        (void)syncWait(r.groups());
    };
    const auto reconcileNothing = [](ProjectRepository& r) {
        syncWait(r.reconcile({}, true));
    };
    const Case cases[] = {
        {"group identity", "UPDATE asset_groups SET group_id='group-1'", readAll,
         ProjectError::storage("Invalid group ID")},
        {"alias identity", "INSERT INTO group_aliases VALUES('Q','not-a-group')", reconcileNothing,
         ProjectError::storage("Invalid alias group ID")},
        {"member path column", "UPDATE asset_members SET original_path='B.ARW'", readAll,
         ProjectError::storage("Stored photo member disagrees with its row")},
        {"decision value column", "UPDATE project_decisions SET value='rejected'", readAll,
         ProjectError::storage("Stored decision disagrees with its row")},
        {"issues column", "UPDATE asset_groups SET issues='[]'", readAll,
         ProjectError::storage("Expected blob column: issues")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory base;
        const auto open = test::initializedProject(base);
        syncWait(open.repository->reconcile(
            {DiscoveredGroup{
                "A",
                {test::syntheticMember("A.ARW", AssetMemberKind::raw, version("1:1", 1))},
                {}}},
            true));
        (void)syncWait(open.repository->decide(syncWait(open.repository->groups())[0].id,
                                               GroupDecision::selected));
        {
            SQLiteConnection db(open.repository->databasePath(), false);
            db.execute("PRAGMA foreign_keys=OFF");
            db.execute(c.damage);
        }
        EXPECT_EQ(describe(projectErrorOf([&] { c.call(*open.repository); })), describe(c.error));
    }
}

} // namespace
} // namespace zorvik
