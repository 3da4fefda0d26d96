#pragma once

#include "ZorvikApp/ViewKit/FrameParts.h"
#include "ZorvikApp/WindowShell/ContentContext.h"

#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <string>

namespace zorvik::app {

class ProjectStore;
class RepaintAdapter;
class TabStore;
class WindowStore;

// The strip across the foot of a project window: how many photos the tab
// picked, where selected photos go and whether they are copied or moved
// there (with the switch between the two), the way to the rules sheet, the
// decision conflicts, the project's running job with a way to cancel a scan,
// and the file-queue status.
//
// Everything shown is read from the stores at each refresh; the only state
// of its own is `savingRule`, true while a change of the selected-photo
// action is being saved, which disables the switch and refuses a second
// change. Main thread only.
class WorkspaceOutputBar final : public QWidget {
public:
    WorkspaceOutputBar(ContentContext& context, std::shared_ptr<WindowStore> window,
                       std::shared_ptr<TabStore> tab, QWidget* parent = nullptr);
    ~WorkspaceOutputBar() override;

    // "Copy" / "复制", "Move" / "移动".
    QString title(SelectedAction action) const;
    // Asks for another selected-photo action: saved as a new rules revision
    // of the project unless a save runs or it is the current action. A
    // refused save shows its text as the project's error.
    void change(SelectedAction action);
    bool savingRule() const noexcept { return savingRule_; }

    // `path` with the home folder `home` written "~", only where a whole
    // path component matches ("/home/ann" does not shorten "/home/anna").
    static QString abbreviatedPath(const QString& path, const QString& home);

    // Reads the stores again.
    void refresh();

private:
    static Task<void> save(std::shared_ptr<ProjectStore> project, ProjectRules rules,
                           QPointer<WorkspaceOutputBar> bar);
    void finishSave(const std::optional<std::string>& failure);
    QToolButton* actionButton(SelectedAction action);

    // Set at construction.
    ContentContext& context_;
    const std::shared_ptr<WindowStore> window_;
    const std::shared_ptr<TabStore> tab_;

    // Main thread only.
    bool savingRule_ = false;
    RepaintAdapter* adapter_ = nullptr;
    QLabel* pickedSymbol_ = nullptr;
    QLabel* picked_ = nullptr;
    QWidget* pickedRule_ = nullptr;
    QLabel* caption_ = nullptr;
    QWidget* destination_ = nullptr;
    ElidedLabel* path_ = nullptr;
    QPushButton* changeButton_ = nullptr;
    QToolButton* actionMenu_ = nullptr;
    QAction* copyItem_ = nullptr;
    QAction* moveItem_ = nullptr;
    QAction* rulesItem_ = nullptr;
    QWidget* actionRow_ = nullptr;
    QToolButton* copyButton_ = nullptr;
    QToolButton* moveButton_ = nullptr;
    QWidget* conflicts_ = nullptr;
    QLabel* conflictsText_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QPushButton* cancelScan_ = nullptr;
};

} // namespace zorvik::app
