#pragma once

#include "ZorvikCore/ProjectModel/ProjectSummary.h"
#include "ZorvikCore/ProjectModel/StableID.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zorvik::app {

class ProjectAppStore;
class RepaintAdapter;
class UserPreferences;

// The picker's content: the start-up's progress, the folders opened before
// (at most ten rows), the open-folder button, and the application's error
// text with Retry. It keeps no state of its own: everything shown is read
// from the application store when it publishes, and every action is one
// store or window operation. Texts follow the "language" preference.
//
// Main thread only. The store and the preferences outlive the view.
class ProjectPickerView final : public QWidget {
public:
    // The window operations the picker asks for: show the project window of
    // an identifier (bring it forward when open, else open it) and close the
    // picker window.
    struct Environment {
        // Where the view's tasks run (the application store's main thread).
        Executor& main;
        std::function<void(const WindowID&)> showProjectWindow;
        std::function<void()> dismiss;
        // Each time the picker comes on screen (the application's hooks).
        std::function<void()> appeared;
        // The store's openings: the folder chooser, a recent folder, and
        // pointing a project at another folder. `completed` receives the
        // window that shows the project. `openSummary` answers false when
        // the folder of the summary cannot be found (nothing was opened).
        std::function<void(std::function<void(const WindowID&)> completed)> chooseFolder;
        std::function<bool(const ProjectSummary&, std::function<void(const WindowID&)> completed)>
            openSummary;
        std::function<Task<void>(ProjectID, std::string folder)> relocateSource;
    };

    ProjectPickerView(std::shared_ptr<ProjectAppStore> app, UserPreferences& preferences,
                      Environment environment, QWidget* parent = nullptr);
    ~ProjectPickerView() override;

    // The actions of the view (also reached through its buttons).
    void chooseFolder();
    void open(const ProjectID& id);
    void relocate(const ProjectID& id);
    void retry();
    // The completion of every opening the picker starts: shows the project
    // window and closes the picker.
    void showProject(const WindowID& windowID);

    // Rebuilds the content from the store now (otherwise once per
    // event-loop turn after the store announced a change).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string_view text(std::string_view chinese, std::string_view english) const;
    QWidget* makeRow(const ProjectSummary& summary);
    // The delete button's question ("project.delete.confirm"); the history
    // goes only when it is answered with its delete button.
    void confirmRemoval(const ProjectSummary& summary);
    // A row whose folder cannot be found: why, where it was looked for, and
    // "Locate source…" ("project.unavailable").
    void explainUnavailable(const ProjectSummary& summary);

    // Set at construction.
    const std::shared_ptr<ProjectAppStore> app_;
    UserPreferences& preferences_;
    const Environment environment_;

    QLabel* title_ = nullptr;
    QPushButton* create_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* loadingLabel_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* errorArea_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* retry_ = nullptr;
    std::unique_ptr<RepaintAdapter> repaint_;
    // The open delete question, if any.
    QPointer<QMessageBox> removalQuestion_;
    // The open explanation of a folder that cannot be found, if any.
    QPointer<QMessageBox> unavailableNotice_;
};

} // namespace zorvik::app
