/*
 * Exercises the draft behind a new project: choosing a source, naming it, suggesting a free
 * destination and preparing the final project with its rules. The draft asks its environment for
 * everything outside itself, and here TestEnvironment answers from real temporary folders while
 * scripting the volume's case rule and the rules check. It also records the questions it is asked,
 * so tests can check that a call was made and with what. The fixture owns the folders and shares
 * one environment with the drafts it makes, so a test can change an answer between two calls on
 * the same draft.
 */
#include "ZorvikCore/ProjectModel/NewProjectDraft.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace zorvik {
namespace {

namespace fs = std::filesystem;

// Stands in for the source locator and the name and rule checks, over the
// real file system: capture and check look at real folders, paths resolve
// real links, existence is lstat. The volume's case answer and the rules
// check are scripted.
class TestEnvironment final : public NewProjectEnvironment {
public:
    // Only a placeholder: SetUp puts a real folder here before a test body runs.
    std::string pictures = "/nonexistent/Pictures";
    // Empty means that the volume gives no answer, which is a case of its own beside true and
    // false.
    std::optional<bool> caseAnswer = true;
    std::optional<ProjectError> rulesFailure;
    // Where the source check finds a folder now, by its captured path.
    std::map<std::string, std::string> movedFolders;

    // Mutable because the interface's methods are const, yet these logs have to grow while they
    // run.
    mutable std::vector<std::string> caseQuestions;
    mutable std::vector<std::tuple<ProjectRules, SourceReference, bool>> rulesChecks;

    std::string picturesFolder() const override { return pictures; }

    // stat follows links, so a link to a folder is accepted. Both read and search permission are
    // required, since listing a folder and reaching its entries need one each. The stored path is
    // the resolved one, and the inode number serves as the directory's identity.
    SourceReference captureSource(const std::string& folder) const override {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            ::access(folder.c_str(), R_OK | X_OK) != 0) {
            throw ProjectError::missing("Source folder is not readable: " + folder);
        }
        return SourceReference{resolvedPath(folder),          std::nullopt, "VOLUME",
                               std::to_string(status.st_ino), true,         std::nullopt};
    }

    std::string availableSourcePath(const SourceReference& source) const override {
        // The key is the captured, resolved path, so a test must register a move under
        // lastKnownPath and not under the path it passed in.
        const auto moved = movedFolders.find(source.lastKnownPath);
        const auto path = moved == movedFolders.end() ? source.lastKnownPath : moved->second;
        struct stat status {};
        // A folder counts as the source only if its inode matches the captured one. Another folder
        // at the same path is refused, and so is a source without a directoryID, because an empty
        // optional never equals a string.
        if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            std::to_string(status.st_ino) != source.directoryID) {
            throw ProjectError::missing("Source folder is missing");
        }
        return path;
    }

    // The project-name rule: trimmed; not empty, ".", ".."; at most 200 bytes;
    // no "/", ":" or control or format characters.
    std::string validatedName(std::string_view name) const override {
        // The limit and the other checks apply to the trimmed text, and size() counts bytes, so
        // accented letters use up the 200 faster than plain ones.
        auto trimmed = unicode::trimmingWhitespace(name);
        if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.size() > 200 ||
            trimmed.find_first_of("/:") != std::string::npos || unicode::containsControl(trimmed)) {
            throw ProjectError::invalid(
                "Enter a project name without path separators or control characters");
        }
        return trimmed;
    }

    std::string defaultDestination(std::string_view name,
                                   const std::string& pictures) const override {
        // For the root the base is empty, which gives "/Zorvik/..." and not "//Zorvik/...". A bad
        // name throws out of validatedName, so no path is built from it.
        const auto base = pictures == "/" ? std::string() : pictures;
        return base + "/Zorvik/" + validatedName(name) + "_selected";
    }

    void validateRules(const ProjectRules& rules, const SourceReference& source,
                       bool checkAccess) const override {
        // Recorded before the scripted failure is thrown, so a rejected check is still counted.
        rulesChecks.emplace_back(rules, source, checkAccess);
        if (rulesFailure) {
            throw *rulesFailure;
        }
    }

    std::optional<bool> caseSensitive(const std::string& path) const override {
        caseQuestions.push_back(path);
        return caseAnswer;
    }

    std::string resolvedPath(const std::string& path) const override {
        // weakly_canonical resolves links in the part of the path that exists and tidies the rest
        // by text alone, so a destination not yet created can be resolved too. The loop then drops
        // trailing slashes but stops at one character, which keeps "/" intact.
        auto resolved = fs::weakly_canonical(fs::path(path)).string();
        while (resolved.size() > 1 && resolved.back() == '/') {
            resolved.pop_back();
        }
        return resolved;
    }

    bool exists(const std::string& path) const override {
        // lstat looks at the entry itself, so a dangling link also counts as a taken path, where
        // stat would report nothing there.
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0;
    }
};

class NewProjectDraftTest : public ::testing::Test {
protected:
    // Runs before each test body, and must, because draft() copies the Pictures path into the
    // draft when it is built.
    void SetUp() override {
        environment->pictures = (temp / "Pictures").string();
        temp.makeDirectory("Pictures/Zorvik");
    }

    NewProjectDraft draft(std::vector<std::string> reserved = {}) {
        return NewProjectDraft(environment, environment->pictures, std::move(reserved));
    }
    // Creates the folder under src as well as naming it, since choosing a source needs a real
    // directory.
    std::string folder(const std::string& name) {
        return temp.makeDirectory("src/" + name).string();
    }
    std::string pictures(const std::string& relative) {
        return environment->pictures + "/" + relative;
    }

    test::TempDirectory temp;
    std::shared_ptr<TestEnvironment> environment = std::make_shared<TestEnvironment>();
};

// Placeholders in the table: {P} is the Pictures folder, {T} the test folder.
std::string expand(std::string text, const std::string& pictures, const std::string& temp) {
    for (const auto& [key, value] :
         {std::pair{std::string("{P}"), pictures}, std::pair{std::string("{T}"), temp}}) {
        // Each search starts again from the beginning, so the loop ends only if the inserted path
        // does not contain the placeholder itself.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// The suggestion is the validated name plus "_selected", then "_2", "_3" and so on until a path is
// neither reserved nor on disk. Reservations are compared as resolved paths, with composed and
// decomposed accents treated alike, and letter case ignored only when the volume says it is
// insensitive.
TEST_F(NewProjectDraftTest, NamesAndSuggestionsAvoidReservedAndExistingPaths) {
    const std::string nfd = "Cafe\xCC\x81";         // "Café" with a combining accent
    const std::string nfc = "Caf\xC3\xA9";          // "Café" precomposed
    const std::string summer = "\xC3\x89T\xC3\x89"; // "ÉTÉ"
    struct Case {
        const char* name;
        std::string folder; // under {T}/src, or absolute
        std::vector<std::string> reserved;
        std::vector<std::string> existingFiles;
        std::vector<std::string> existingFolders;
        std::optional<bool> caseAnswer;
        std::string expectedName;
        std::string expectedDestination;
    };
    // With a folder at "Shoot 1_selected" and "_2" reserved, the two sources of conflict add up
    // and "_3" is suggested. An unanswered case question is treated as case-sensitive, so "SHOOT
    // 1_selected" does not block "Shoot 1_selected". The number goes at the very end, even when
    // the name has a dot.
    const Case cases[] = {
        {"nothing taken", "Shoot 1", {}, {}, {}, true, "Shoot 1", "{P}/Zorvik/Shoot 1_selected"},
        {"base reserved",
         "Shoot 1",
         {"{P}/Zorvik/Shoot 1_selected"},
         {},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_2"},
        {"base and _2 reserved",
         "Shoot 1",
         {"{P}/Zorvik/Shoot 1_selected_2", "{P}/Zorvik/Shoot 1_selected"},
         {},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_3"},
        {"reserved with trailing slash",
         "Shoot 1",
         {"{P}/Zorvik/Shoot 1_selected/"},
         {},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_2"},
        {"reserved with dot components",
         "Shoot 1",
         {"{P}/./Zorvik//Shoot 1_selected"},
         {},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_2"},
        {"reserved with dot-dot",
         "Shoot 1",
         {"{P}/Zorvik/other/../Shoot 1_selected"},
         {},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_2"},
        {"reserved through a link",
         "Shoot 1",
         {"{T}/alias/Zorvik/Shoot 1_selected"},
         {},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_2"},
        {"other case, insensitive volume",
         "Shoot 1",
         {"{P}/zorvik/SHOOT 1_selected"},
         {},
         {},
         false,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_2"},
        {"other case, sensitive volume",
         "Shoot 1",
         {"{P}/zorvik/SHOOT 1_selected"},
         {},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected"},
        {"other case, unanswered volume",
         "Shoot 1",
         {"{P}/zorvik/SHOOT 1_selected"},
         {},
         {},
         std::nullopt,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected"},
        {"decomposed name, composed reservation",
         nfd,
         {"{P}/Zorvik/" + nfc + "_selected"},
         {},
         {},
         true,
         nfd,
         "{P}/Zorvik/" + nfd + "_selected_2"},
        {"composed name, decomposed reservation",
         nfc,
         {"{P}/Zorvik/" + nfd + "_selected"},
         {},
         {},
         true,
         nfc,
         "{P}/Zorvik/" + nfc + "_selected_2"},
        {"non-ASCII case, insensitive volume",
         summer,
         {"{P}/Zorvik/\xC3\xA9t\xC3\xA9_selected"},
         {},
         {},
         false,
         summer,
         "{P}/Zorvik/" + summer + "_selected_2"},
        {"plain file at the base path",
         "Shoot 1",
         {},
         {"Pictures/Zorvik/Shoot 1_selected"},
         {},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_2"},
        {"folder at base, _2 reserved",
         "Shoot 1",
         {"{P}/Zorvik/Shoot 1_selected_2"},
         {},
         {"Pictures/Zorvik/Shoot 1_selected"},
         true,
         "Shoot 1",
         "{P}/Zorvik/Shoot 1_selected_3"},
        {"suffix appended after a dot",
         "a.b",
         {"{P}/Zorvik/a.b_selected"},
         {},
         {},
         true,
         "a.b",
         "{P}/Zorvik/a.b_selected_2"},
        {"folder given with trailing slash",
         "Shoot 2/",
         {},
         {},
         {},
         true,
         "Shoot 2",
         "{P}/Zorvik/Shoot 2_selected"},
        {"spaces kept in the name only",
         " Shoot 3 ",
         {},
         {},
         {},
         true,
         " Shoot 3 ",
         "{P}/Zorvik/Shoot 3_selected"},
        {"volume root", "/", {}, {}, {}, true, "/", ""},
    };
    fs::create_directory_symlink(temp / "Pictures", temp / "alias");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Pictures folder for each row, so files made for one row cannot take the suggestion
        // of the next.
        const test::TempDirectory scratch;
        environment->pictures = (scratch / "Pictures").string();
        scratch.makeDirectory("Pictures/Zorvik");
        // The link has to point at this row's Pictures folder, or a reservation written through
        // {T}/alias would resolve to a different place and no longer conflict.
        fs::remove(temp / "alias");
        fs::create_directory_symlink(scratch / "Pictures", temp / "alias");
        for (const auto& file : c.existingFiles) {
            scratch.write(file, "x");
        }
        for (const auto& made : c.existingFolders) {
            scratch.makeDirectory(made);
        }
        environment->caseAnswer = c.caseAnswer;
        std::vector<std::string> reserved;
        for (const auto& r : c.reserved) {
            reserved.push_back(expand(r, environment->pictures, temp.path().string()));
        }
        // Built only after the Pictures path and the case answer are in place, as the draft is
        // handed that path at construction.
        auto d = draft(reserved);
        // An absolute entry is used as it stands, which lets the volume root be chosen without
        // creating a folder for it.
        const auto path = c.folder.starts_with("/") ? c.folder : folder(c.folder);
        d.chooseSource(path);
        EXPECT_EQ(d.name(), c.expectedName);
        EXPECT_EQ(d.selectedDestination(),
                  expand(c.expectedDestination, environment->pictures, temp.path().string()));
        EXPECT_FALSE(d.nameWasEdited());
        EXPECT_FALSE(d.selectedDestinationWasEdited());
        // The volume root gives the name "/", which the name rule refuses, so there is no
        // suggestion and nothing to ask about letter case. The log is not cleared between rows,
        // hence the look at its last entry.
        if (!c.expectedDestination.empty()) {
            // The case rule is the Pictures volume's.
            ASSERT_FALSE(environment->caseQuestions.empty());
            EXPECT_EQ(environment->caseQuestions.back(), environment->pictures);
        }
    }
}

TEST_F(NewProjectDraftTest, NewDraftIsEmptyAndCannotBePrepared) {
    auto d = draft();
    EXPECT_EQ(d.name(), "");
    EXPECT_EQ(d.selectedDestination(), "");
    EXPECT_FALSE(d.rejectedDestination());
    EXPECT_FALSE(d.source());
    // Absent and empty differ for this field: a new draft has no rejected destination at all,
    // whereas clearing the field by hand leaves an empty string.
    EXPECT_EQ(d.selectedAction, SelectedAction::copy);
    EXPECT_EQ(d.rejectedAction, RejectedAction::markOnly);
    EXPECT_FALSE(d.nameWasEdited());
    EXPECT_FALSE(d.selectedDestinationWasEdited());
    try {
        (void)d.prepare(ProjectID::random());
        ADD_FAILURE() << "prepared without a source";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error, ProjectError::invalid("Choose a source folder"));
    }

    // Without a Pictures path of its own, the draft takes the environment's. The folder need not
    // exist for that.
    environment->pictures = "/home/u/Pictures";
    const NewProjectDraft fromEnvironment(environment, std::nullopt, {});
    EXPECT_EQ(fromEnvironment.pictures(), "/home/u/Pictures");
}

// A bad name is kept exactly as typed, so the user can go on correcting it, while the suggestion
// becomes empty. A valid name brings the suggestion back.
TEST_F(NewProjectDraftTest, InvalidNamesEmptyTheSuggestionUntilMended) {
    auto d = draft();
    d.chooseSource(folder("Shoot"));
    const auto suggestion = pictures("Zorvik/Shoot_selected");
    ASSERT_EQ(d.selectedDestination(), suggestion);
    // The 201 letters are one byte over the limit. The last name hides a zero-width space, a
    // format character, and its literal is split because the following b would otherwise be read
    // as part of the hex escape.
    for (const std::string& name : {std::string("   "), std::string("a/b"), std::string("a:b"),
                                    std::string(201, 'n'), std::string(".."),
                                    std::string("a\xE2\x80\x8B"
                                                "b")}) {
        d.editName(name);
        EXPECT_EQ(d.selectedDestination(), "") << name;
        EXPECT_EQ(d.name(), name);
        d.editName("Shoot");
        EXPECT_EQ(d.selectedDestination(), suggestion) << name;
    }
    // Exactly 200 bytes is still allowed. The limit covers the name alone, not the "_selected"
    // added to it.
    d.editName(std::string(200, 'n'));
    EXPECT_EQ(d.selectedDestination(), pictures("Zorvik/" + std::string(200, 'n') + "_selected"));
    EXPECT_TRUE(d.nameWasEdited());
}

TEST_F(NewProjectDraftTest, EditedFieldsAreNeverOverwritten) {
    // A typed name survives choosing another folder; the suggestion follows it.
    auto named = draft();
    named.editName("Wedding");
    named.chooseSource(folder("DCIM"));
    EXPECT_EQ(named.name(), "Wedding");
    EXPECT_EQ(named.selectedDestination(), pictures("Zorvik/Wedding_selected"));

    // A typed or chosen destination survives every refresh.
    fs::create_directory_symlink(temp / "Pictures", temp / "link");
    struct Case {
        const char* name;
        std::function<void(NewProjectDraft&)> set;
        std::string expected;
    };
    // Typed text is stored untouched, even when relative or empty, and emptying the field still
    // counts as an edit. A chosen path is resolved instead: "link/./Zorvik/" becomes the Zorvik
    // folder inside Pictures.
    const Case cases[] = {
        {"typed", [](auto& d) { d.editSelectedDestination("relative/out"); }, "relative/out"},
        {"typed empty", [](auto& d) { d.editSelectedDestination(""); }, ""},
        {"chosen",
         [&](auto& d) { d.chooseSelectedDestination((temp / "link/./Zorvik/").string()); },
         pictures("Zorvik")},
    };
    for (const auto& c : cases) {
        auto d = draft();
        d.chooseSource(folder("A"));
        c.set(d);
        EXPECT_TRUE(d.selectedDestinationWasEdited()) << c.name;
        // A new source, a new name and new reservations each refresh a suggestion, so all three
        // are tried against the edited field.
        d.chooseSource(folder("B"));
        d.editName("C");
        // Reserves the very path the draft holds. A suggestion would move on to another path, but
        // an edited destination has to stay.
        d.updateReservedDestinations({c.expected});
        EXPECT_EQ(d.selectedDestination(), c.expected) << c.name;
        EXPECT_EQ(d.name(), "C") << c.name;
    }

    auto rejected = draft();
    rejected.editRejectedDestination("");
    EXPECT_EQ(rejected.rejectedDestination(), std::string());
    // The path goes through a link and ends in a slash, and both are gone from the stored result.
    rejected.chooseRejectedDestination((temp / "link").string() + "/");
    EXPECT_EQ(rejected.rejectedDestination(), environment->pictures);
    // Each destination has its own edited mark, so editing the rejected one must not freeze the
    // suggestion for the selected one.
    EXPECT_FALSE(rejected.selectedDestinationWasEdited());
}

TEST_F(NewProjectDraftTest, SuggestionRefreshesOnlyOnNameSourceAndReservations) {
    auto d = draft();
    d.chooseSource(folder("Shoot"));
    const auto base = pictures("Zorvik/Shoot_selected");
    ASSERT_EQ(d.selectedDestination(), base);
    // Something appears at the suggestion: actions and destinations do not refresh.
    temp.makeDirectory("Pictures/Zorvik/Shoot_selected");
    // The actions are plain members assigned directly, so changing them gives the draft no
    // occasion to look at the disk again.
    d.selectedAction = SelectedAction::move;
    d.rejectedAction = RejectedAction::trash;
    d.editRejectedDestination("/r");
    EXPECT_EQ(d.selectedDestination(), base);
    // Even an empty list triggers a refresh, which now finds the folder made above and moves on to
    // "_2".
    d.updateReservedDestinations({});
    EXPECT_EQ(d.selectedDestination(), base + "_2");
    // The base is taken on disk and "_2" by reservation, so the first free path is "_3".
    d.updateReservedDestinations({base + "_2"});
    EXPECT_EQ(d.selectedDestination(), base + "_3");
}

TEST_F(NewProjectDraftTest, FailedChooseSourceLeavesTheDraftAsItWas) {
    auto d = draft();
    d.chooseSource(folder("Shoot"));
    // A copy of the values, taken while the draft is good, to compare with after each failure.
    const auto before = std::tuple(d.source(), d.name(), d.selectedDestination());
    const auto file = temp.write("src/notes.txt", "x").string();
    // One path exists but is a plain file, the other does not exist; both must fail with the same
    // error and change nothing. This needs the capture to succeed before the draft's own fields
    // are touched.
    for (const auto& path : {file, (temp / "src/absent").string()}) {
        try {
            d.chooseSource(path);
            ADD_FAILURE() << path;
        } catch (const ProjectError& error) {
            EXPECT_EQ(error, ProjectError::missing("Source folder is not readable: " + path));
        }
        EXPECT_EQ(std::tuple(d.source(), d.name(), d.selectedDestination()), before);
    }
}

TEST_F(NewProjectDraftTest, PrepareBuildsProjectAndFirstRules) {
    auto d = draft();
    // The spaces are deliberate: the draft keeps them in its name, while the prepared project gets
    // the trimmed "Shoot".
    const auto chosen = folder(" Shoot ");
    d.chooseSource(chosen);
    d.selectedAction = SelectedAction::move;
    d.rejectedAction = RejectedAction::trash;
    // A relative path reaches the rules as typed, because judging it is left to the rules check,
    // which is scripted to accept here.
    d.editRejectedDestination("not/absolute");
    // The folder was renamed after it was chosen; the check still finds it.
    const auto renamed = (temp / "src/Renamed").string();
    // Renaming keeps the inode, which is how availableSourcePath recognises the folder under its
    // new path.
    fs::rename(chosen, renamed);
    environment->movedFolders[d.source()->lastKnownPath] = renamed;

    const auto draftBefore = std::tuple(d.source(), d.name(), d.selectedDestination());
    const auto before = Date::now();
    const auto id = ProjectID::random();
    const auto prepared = d.prepare(id);
    EXPECT_EQ(prepared.project.id, id);
    EXPECT_EQ(prepared.project.name, "Shoot");
    EXPECT_EQ(prepared.project.source.lastKnownPath, renamed);
    // The project takes the captured source with only its path replaced; the other facts must come
    // through unchanged.
    auto expectedSource = *d.source();
    expectedSource.lastKnownPath = renamed;
    EXPECT_EQ(prepared.project.source, expectedSource);
    EXPECT_GE(prepared.project.createdAt, before);
    EXPECT_LE(prepared.project.createdAt, Date::now());
    EXPECT_EQ(prepared.rules,
              ProjectRules::make(1, SelectedAction::move, pictures("Zorvik/Shoot_selected"),
                                 RejectedAction::trash, "not/absolute"));
    // The check runs once, on the same rules and updated source that are returned, and with access
    // checking turned on.
    ASSERT_EQ(environment->rulesChecks.size(), 1u);
    const auto& [rules, source, checkAccess] = environment->rulesChecks[0];
    EXPECT_EQ(rules, prepared.rules);
    EXPECT_EQ(source, expectedSource);
    EXPECT_TRUE(checkAccess);

    // Preparing reads the draft without using it up: a second call works, and neither call writes
    // the renamed path back into the draft. The identifier comes from the caller, so the two
    // projects differ.
    const auto second = d.prepare(ProjectID::random());
    EXPECT_NE(second.project.id, prepared.project.id);
    EXPECT_EQ(std::tuple(d.source(), d.name(), d.selectedDestination()), draftBefore);
}

// The order is source, then name, then rules. Each row sets up failures for later steps too, so
// the error received shows which step ran first.
TEST_F(NewProjectDraftTest, PrepareReportsTheFirstFailureInOrder) {
    const auto rulesError = ProjectError::invalid("Choose an output folder for rejected photos");
    struct Case {
        const char* name;
        bool sourceGone;
        std::string editedName; // empty: keep the folder's name
        std::optional<ProjectError> rulesFailure;
        std::optional<ProjectError> expected;
        std::size_t rulesChecks;
    };
    const Case cases[] = {
        {"source missing before a bad name", true, "a/b", rulesError,
         ProjectError::missing("Source folder is missing"), 0},
        {"bad name before the rules", false, "  ", rulesError,
         ProjectError::invalid(
             "Enter a project name without path separators or control characters"),
         0},
        {"rules failure passed on unchanged", false, "", rulesError, rulesError, 1},
        {"everything valid", false, "", std::nullopt, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is shared by all rows, so its log is emptied for the count at the end to
        // belong to this row alone.
        environment->rulesChecks.clear();
        environment->rulesFailure = c.rulesFailure;
        auto d = draft();
        const auto path = folder(c.name);
        d.chooseSource(path);
        if (!c.editedName.empty()) {
            d.editName(c.editedName);
        }
        if (c.sourceGone) {
            // Removed after it was chosen, so choosing succeeds and only the later check in
            // prepare can notice. fs::remove deletes a directory only when it is empty, as this
            // one is.
            fs::remove(path);
        }
        try {
            (void)d.prepare(ProjectID::random());
            // Reached only if prepare did not throw, so a row that expects an error fails here.
            EXPECT_FALSE(c.expected);
        } catch (const ProjectError& error) {
            ASSERT_TRUE(c.expected) << error.message();
            EXPECT_EQ(error, *c.expected);
        }
        // A count of 0 proves that prepare stopped before the rules check, which the error alone
        // would not show.
        EXPECT_EQ(environment->rulesChecks.size(), c.rulesChecks);
    }
}

} // namespace
} // namespace zorvik
