#pragma once

#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Runtime/Executor.h"

#include "ZorvikCore/Runtime/Task.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace zorvik::app {

class ProjectStore;
class RepaintAdapter;
class UserPreferences;

// The storage and culling rules sheet: edits a private copy of the project's
// rules (subfolders, what happens to selected and rejected photos, and
// where they go) and hands the whole copy to ProjectStore::updateRules on
// Save. It checks nothing itself: the store's refusal is shown in red under
// the form and the sheet stays editable. A successful save closes it (the
// dialog's accept); Cancel or Escape closes it with nothing sent (reject).
// Whoever presents it clears the window's `creatingProject` when it
// finishes.
//
// Main thread only; `preferences` and `main` must outlive the sheet.
class FolderRulesView final : public QDialog {
    Q_OBJECT

public:
    // The chooser behind "Choose folder…": folder creation allowed, starting
    // at the given folder; none when cancelled. FolderPanel::choose in the
    // program.
    using ChooseFolder = std::function<std::optional<std::string>(
        bool canCreateDirectories, const std::optional<std::string>& directory)>;

    FolderRulesView(std::shared_ptr<ProjectStore> project, UserPreferences& preferences,
                    Executor& main, QWidget* parent = nullptr, ChooseFolder choose = {});
    ~FolderRulesView() override;

    // The edited copy as it stands.
    const ProjectRules& rules() const noexcept { return rules_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    bool saving() const noexcept { return saving_; }

    // What Save (or Return) does: disables the form and the buttons and
    // starts the update, with a typed "~" read as the home folder.
    void save();

    // `path` with a leading "~" component replaced by `home`: the program
    // shows destinations in the home folder that way (the output bar), so a
    // path typed as it is shown means the home folder. "~name" and every
    // other path are returned unchanged.
    static std::string expandedHome(const std::string& path, const std::string& home);
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct DestinationRow {
        QLabel* title = nullptr;
        QWidget* box = nullptr;
        QLineEdit* path = nullptr;
        QPushButton* choose = nullptr;
    };
    DestinationRow destination(const QString& id);
    void chooseInto(QLineEdit& field);
    void relabel();
    void refreshState();
    static Task<void> saving(QPointer<FolderRulesView> view, std::shared_ptr<ProjectStore> project,
                             ProjectRules rules);

    // Set at construction.
    const std::shared_ptr<ProjectStore> project_;
    UserPreferences& preferences_;
    Executor& main_;
    const ChooseFolder choose_;

    // The view's state.
    ProjectRules rules_;
    std::optional<std::string> error_;
    bool saving_ = false;

    QLabel* title_;
    QLabel* folder_;
    QWidget* form_;
    QFormLayout* formLayout_;
    QLabel* recursiveLabel_;
    QCheckBox* recursive_;
    QLabel* selectedLabel_;
    QComboBox* selectedAction_;
    DestinationRow selectedDestination_;
    QLabel* rejectedLabel_;
    QComboBox* rejectedAction_;
    DestinationRow rejectedDestination_;
    QLabel* note_;
    QLabel* errorLabel_;
    QWidget* buttons_;
    QProgressBar* spinner_;
    QPushButton* cancel_;
    QPushButton* save_;
    RepaintAdapter* adapter_;
};

} // namespace zorvik::app
