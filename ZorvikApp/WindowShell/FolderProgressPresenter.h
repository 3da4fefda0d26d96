#pragma once

#include "ZorvikApp/WindowShell/FolderProgressChoice.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace zorvik::app {

class ProjectAppStore;
class RepaintAdapter;

// Presents the saved-progress choice as a window-modal sheet over `host`'s
// window while the application store waits for the user to pick among a
// folder's saved progress records (its `folderChoices` is not empty). The
// picker and every project window keep one; a pick or Cancel in any of them
// empties the list, which closes every sheet. Owned by `host`. Main thread
// only.
class FolderProgressPresenter final : public QObject {
public:
    FolderProgressPresenter(std::shared_ptr<ProjectAppStore> app, QWidget* host);
    ~FolderProgressPresenter() override;

    // The sheet while it is up, else null.
    FolderProgressChoice* sheet() const { return sheet_; }

    void refresh();

private:
    // Set at construction. Weak: the windows do not keep the store alive.
    const std::weak_ptr<ProjectAppStore> app_;
    QWidget* const host_;

    // Main thread only.
    RepaintAdapter* adapter_ = nullptr;
    QPointer<FolderProgressChoice> sheet_;
};

} // namespace zorvik::app
