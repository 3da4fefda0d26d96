/*
 * Holds the state of a new-project form and turns it into a project with its first rules. Changes
 * to the source, the name or the reserved folders all end in refreshSuggestedDestination(), which
 * recomputes the output folder until the user sets one. Two flags record what the user has taken
 * over, and nothing here resets them. prepare() needs a chosen source and works on copies, so it
 * can be called again after a failure.
 */
#include "ZorvikCore/ProjectModel/NewProjectDraft.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/UnicodeText.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"

#include <cassert>
#include <unordered_set>

namespace zorvik {

namespace {

// The last component of a path as given: trailing slashes do not count, and
// the root is "/".
std::string lastPathComponent(std::string_view path) {
    // Stopping at one character keeps the root: "/a/b//" becomes "/a/b", and "//" becomes "/".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return "/";
    }
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

NewProjectDraft::NewProjectDraft(std::shared_ptr<const NewProjectEnvironment> environment,
                                 std::optional<std::string> pictures,
                                 std::vector<std::string> reservedDestinations)
    : environment_(std::move(environment)), reservedDestinations_(std::move(reservedDestinations)) {
    assert(environment_);
    // Reads the member, not the parameter, which has already been moved from.
    pictures_ = pictures ? std::move(*pictures) : environment_->picturesFolder();
}

void NewProjectDraft::chooseSource(const std::string& folder) {
    // Capture first: a failure leaves the draft untouched.
    auto captured = environment_->captureSource(folder);
    source_ = std::move(captured);
    if (!nameWasEdited_) {
        name_ = lastPathComponent(folder);
    }
    refreshSuggestedDestination();
}

void NewProjectDraft::editName(std::string name) {
    name_ = std::move(name);
    nameWasEdited_ = true;
    refreshSuggestedDestination();
}

void NewProjectDraft::editSelectedDestination(std::string path) {
    selectedDestination_ = std::move(path);
    selectedDestinationWasEdited_ = true;
}

void NewProjectDraft::editRejectedDestination(std::string path) {
    rejectedDestination_ = std::move(path);
}

void NewProjectDraft::chooseSelectedDestination(const std::string& folder) {
    // Resolved before the flag is set, unlike a typed path, which is stored untouched.
    selectedDestination_ = environment_->resolvedPath(folder);
    selectedDestinationWasEdited_ = true;
}

void NewProjectDraft::chooseRejectedDestination(const std::string& folder) {
    rejectedDestination_ = environment_->resolvedPath(folder);
}

void NewProjectDraft::updateReservedDestinations(std::vector<std::string> destinations) {
    reservedDestinations_ = std::move(destinations);
    refreshSuggestedDestination();
}

// Both sides of a comparison must go through this form with the same case rule; otherwise two
// spellings of one folder would count as different.
std::string NewProjectDraft::comparisonForm(const std::string& path, bool caseSensitive) const {
    return unicode::comparisonKey(environment_->resolvedPath(path), caseSensitive);
}

void NewProjectDraft::refreshSuggestedDestination() {
    if (selectedDestinationWasEdited_) {
        return;
    }
    std::string base;
    try {
        base = environment_->defaultDestination(name_, pictures_);
    } catch (const ProjectError&) {
        // A name that cannot be a folder name suggests nothing.
        selectedDestination_.clear();
        return;
    }
    // An unanswered volume question means case matters.
    const bool caseSensitive = environment_->caseSensitive(pictures_).value_or(true);
    // Keys are built once per refresh, all under the case rule of the Pictures folder's volume.
    std::unordered_set<std::string> reserved;
    for (const auto& destination : reservedDestinations_) {
        reserved.insert(comparisonForm(destination, caseSensitive));
    }
    // Terminates: the reserved set and the folder are finite.
    for (std::int64_t counter = 1;; ++counter) {
        // If the base is reserved and base_2 exists on disk, the result is base_3; the number 1 is
        // never appended.
        const auto candidate = counter == 1 ? base : base + "_" + numberText::integer(counter);
        // Both tests are needed: another project's output folder may not exist on disk yet, and an
        // existing folder may belong to no project.
        if (!reserved.contains(comparisonForm(candidate, caseSensitive)) &&
            !environment_->exists(candidate)) {
            selectedDestination_ = candidate;
            return;
        }
    }
}

NewProjectDraft::Prepared NewProjectDraft::prepare(const ProjectID& id) const {
    if (!source_) {
        throw ProjectError::invalid("Choose a source folder");
    }
    // The copy takes the current path, so the draft keeps the source as captured; the project and
    // the rules check below both use the updated copy.
    auto source = *source_;
    source.lastKnownPath = environment_->availableSourcePath(*source_);
    auto name = environment_->validatedName(name_);
    Project project{id, std::move(name), source, Date::now()};
    auto rules = ProjectRules::make(1, selectedAction, selectedDestination_, rejectedAction,
                                    rejectedDestination_);
    // Runs before anything is returned, so the caller gets no project whose rules failed the
    // check.
    environment_->validateRules(rules, source, true);
    return Prepared{std::move(project), std::move(rules)};
}

} // namespace zorvik
