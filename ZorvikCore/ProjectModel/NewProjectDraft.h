#pragma once

#include "ZorvikCore/ProjectModel/NewProjectEnvironment.h"
#include "ZorvikCore/ProjectModel/Project.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/ProjectModel/SourceReference.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// The form model of a project being created from a source folder. While the
// user has edited neither, the name follows the chosen folder and the
// selected output folder follows the name: "<Pictures>/Zorvik/<name>_selected",
// or with "_2", "_3", ... appended when that path is another project's output
// folder or already exists. prepare() validates the draft and builds the
// project and its first rules, which the caller registers.
//
// A plain value owned by its caller and used on one thread. Its operations ask
// the file system through the environment (synchronously) but never change
// anything on disk.
class NewProjectDraft {
public:
    struct Prepared {
        Project project;
        ProjectRules rules;
    };

    // `pictures`: the folder under which outputs are suggested; absent means
    // the environment's Pictures folder. `reservedDestinations`: output folders
    // other projects use. No suggestion is computed yet.
    // REQUIRES: environment != nullptr.
    NewProjectDraft(std::shared_ptr<const NewProjectEnvironment> environment,
                    std::optional<std::string> pictures,
                    std::vector<std::string> reservedDestinations);

    const std::optional<SourceReference>& source() const { return source_; }
    // As chosen or typed, untrimmed.
    const std::string& name() const { return name_; }
    const std::string& selectedDestination() const { return selectedDestination_; }
    // Once set, never absent again.
    const std::optional<std::string>& rejectedDestination() const { return rejectedDestination_; }
    bool nameWasEdited() const { return nameWasEdited_; }
    bool selectedDestinationWasEdited() const { return selectedDestinationWasEdited_; }
    const std::string& pictures() const { return pictures_; }

    // Assigning an action changes nothing else.
    SelectedAction selectedAction = SelectedAction::copy;
    RejectedAction rejectedAction = RejectedAction::markOnly;

    // Captures the folder, names the project after the folder's last path
    // component as given (unless the name was edited) and refreshes the
    // suggestion. On failure the capture's error is passed on and the draft is
    // left as it was.
    void chooseSource(const std::string& folder);
    // The user typed a name: stored as typed; the suggestion follows it.
    void editName(std::string name);
    // The user typed the selected output folder: stored as typed, even empty;
    // the suggestion no longer replaces it.
    void editSelectedDestination(std::string path);
    // The user typed the rejected output folder: stored as typed, even empty.
    void editRejectedDestination(std::string path);
    // The user picked the selected output folder: stored standardised with
    // links resolved; the suggestion no longer replaces it.
    void chooseSelectedDestination(const std::string& folder);
    // The user picked the rejected output folder: stored standardised with
    // links resolved.
    void chooseRejectedDestination(const std::string& folder);
    // Other projects' output folders changed; the suggestion is refreshed.
    void updateReservedDestinations(std::vector<std::string> destinations);

    // Validates the draft and builds the project (the given id, the trimmed
    // name, the source at its current path, created now) and its first rules
    // (revision 1, actions and destinations as in the draft). Checks in order,
    // first failure thrown: invalid "Choose a source folder"; missing with the
    // source check's message; the name rule; the rules validation with access
    // checks. Changes nothing, in the draft or on disk.
    Prepared prepare(const ProjectID& id) const;

private:
    void refreshSuggestedDestination();
    std::string comparisonForm(const std::string& path, bool caseSensitive) const;

    std::shared_ptr<const NewProjectEnvironment> environment_;
    std::optional<SourceReference> source_;
    std::string name_;
    std::string selectedDestination_;
    std::optional<std::string> rejectedDestination_;
    bool nameWasEdited_ = false;
    bool selectedDestinationWasEdited_ = false;
    std::string pictures_;
    std::vector<std::string> reservedDestinations_;
};

} // namespace zorvik
