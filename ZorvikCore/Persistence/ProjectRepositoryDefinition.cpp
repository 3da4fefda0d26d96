// The operations of ProjectRepository that store the project's definition and
// rules: initializing, updating the rules and the definition, relocating the
// source folder.

#include "ZorvikCore/Persistence/ProjectRepository.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Sources/OutputLocator.h"
#include "ZorvikCore/Sources/ProjectValidation.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <limits>
#include <string_view>

namespace zorvik {

namespace {

// The project definition is a single row that is replaced in place, while rules are added as new
// revisions, of which the highest is current. Validation and output binding run before a
// transaction opens, so their refusals leave the stored data untouched. Updates bump the project
// revision in the same transaction as their write, and relocating the source goes through the
// definition update to get the same treatment. Definition and rules are both stored as JSON blobs.
SQLValue jsonBlob(const Json& json) {
    return SQLValue::blob(json::dump(json));
}

} // namespace

Task<void> ProjectRepository::initialize(Project project, ProjectRules rules,
                                         std::optional<std::string> legacyOrigin) {
    return perform([this, project = std::move(project), rules = std::move(rules),
                    legacyOrigin = std::move(legacyOrigin)] {
        initializeOnStrand(project, rules, legacyOrigin);
    });
}

void ProjectRepository::initializeOnStrand(const Project& project, const ProjectRules& rules,
                                           const std::optional<std::string>& legacyOrigin) {
    // An untrimmed name is refused rather than corrected, so the stored name is exactly the one
    // the caller passed.
    if (ProjectValidation::name(project.name) != project.name) {
        throw ProjectError::invalid("Project name must be trimmed");
    }
    ProjectValidation::rules(rules, project.source, false);
    const auto bound = OutputLocator::bindAvailable(rules);

    auto& db = connection();
    db.transaction([&] {
        // Any existing row counts as initialized, whichever project it belongs to. The test shares
        // the transaction with both inserts, so definition and first rules appear together.
        if (!db.rows("SELECT project_id FROM project_info").empty()) {
            throw ProjectError::conflict("Project is already initialized");
        }
        // A legacy origin starts the project as "importing"; without one the origin is null and
        // the project is "ready" at once.
        db.execute("INSERT INTO project_info VALUES(1,?,?,0,?,?,0)",
                   {SQLValue::text(project.id.description()), jsonBlob(project.toJson()),
                    legacyOrigin ? SQLValue::text(*legacyOrigin) : SQLValue::null(),
                    SQLValue::text(legacyOrigin ? "importing" : "ready")});
        // The first rules keep the revision they came with, and later updates count on from it.
        db.execute("INSERT INTO project_rules VALUES(?,?)",
                   {SQLValue::integer(bound.revision), jsonBlob(bound.toJson())});
    });
}

Task<ProjectRules> ProjectRepository::rules() {
    return perform([this] { return rulesOnStrand(); });
}

// Older revisions stay in the table; only the newest is decoded.
ProjectRules ProjectRepository::rulesOnStrand() {
    const auto rows =
        connection().rows("SELECT payload FROM project_rules ORDER BY revision DESC LIMIT 1");
    if (rows.empty()) {
        throw ProjectError::missing("Project rules are missing");
    }
    const auto& payload = rows.front().data("payload");
    // The view reads the blob in place, so the rows must stay alive until decoding has finished.
    return json::decodeText<ProjectRules>(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

Task<ProjectRules> ProjectRepository::updateRules(ProjectRules proposed) {
    return perform(
        [this, proposed = std::move(proposed)] { return updateRulesOnStrand(proposed); });
}

// The revision in the proposed rules is ignored: if the stored one is 4, the new rules become 5.
ProjectRules ProjectRepository::updateRulesOnStrand(ProjectRules proposed) {
    const auto project = projectOnStrand();
    const auto current = rulesOnStrand();
    if (current.revision == std::numeric_limits<std::int64_t>::max()) {
        throw ProjectError::invalid("Rule revision exhausted");
    }
    proposed.revision = current.revision + 1;
    ProjectValidation::rules(proposed, project.source, true);
    // A binding belongs to the destination it was made for.
    if (proposed.selectedDestination != current.selectedDestination) {
        // Dropped before binding, even if the caller supplied a reference along with the new
        // destination. The two sides are compared separately, so changing one folder leaves the
        // other side's reference alone.
        proposed.selectedOutputReference.reset();
    }
    if (proposed.rejectedDestination != current.rejectedDestination) {
        proposed.rejectedOutputReference.reset();
    }
    auto bound = OutputLocator::bind(proposed);

    auto& db = connection();
    db.transaction([&] {
        db.execute("INSERT INTO project_rules VALUES(?,?)",
                   {SQLValue::integer(bound.revision), jsonBlob(bound.toJson())});
        bumpRevisionOnStrand();
    });
    // Callers get the bound rules with their new revision, which may differ from what they
    // proposed.
    return bound;
}

Task<void> ProjectRepository::updateProject(Project project) {
    return perform([this, project = std::move(project)] { updateProjectOnStrand(project); });
}

void ProjectRepository::updateProjectOnStrand(const Project& project) {
    // Only the identity is fixed; name, source and the other fields may change.
    if (projectOnStrand().id != project.id) {
        throw ProjectError::invalid("Cannot change project identity");
    }
    (void)ProjectValidation::name(project.name);
    auto& db = connection();
    db.transaction([&] {
        db.execute("UPDATE project_info SET definition=? WHERE singleton=1",
                   {jsonBlob(project.toJson())});
        bumpRevisionOnStrand();
    });
}

Task<Project> ProjectRepository::relocateSource(std::string selectedFolder, bool anotherFolder) {
    return perform([this, selectedFolder = std::move(selectedFolder), anotherFolder] {
        return relocateSourceOnStrand(selectedFolder, anotherFolder);
    });
}

// Only the definition's source changes here; member rows keep their stored paths.
Project ProjectRepository::relocateSourceOnStrand(const std::string& selectedFolder,
                                                  bool anotherFolder) {
    auto project = projectOnStrand();
    // Another folder is captured afresh, without regard to the old reference, while a moved one is
    // matched starting from it.
    project.source = anotherFolder ? SourceLocator::capture(selectedFolder)
                                   : SourceLocator::relocate(project.source, selectedFolder);
    // The current rules must also hold for the new source. This runs before the update, so a
    // refusal keeps the old source.
    ProjectValidation::rules(rulesOnStrand(), project.source, false);
    updateProjectOnStrand(project);
    return project;
}

} // namespace zorvik
