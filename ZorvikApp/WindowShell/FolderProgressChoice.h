#pragma once

#include "ZorvikCore/ProjectModel/ProjectSummary.h"

#include <QDialog>

#include <memory>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace zorvik::app {

class ProjectAppStore;
class RepaintAdapter;

// The sheet that asks which saved progress of a folder to continue when the
// folder has several projects and none is remembered: one row per candidate
// of `ProjectAppStore::folderChoices` (name, selected / total), and Cancel.
// A pick goes back through selectFolderProgress(); Cancel, Escape and
// closing the sheet abandon the waiting opening. The rows follow the store;
// once its list is empty the sheet closes. Its texts hold both languages and
// read the same whatever the interface language. Main thread only.
class FolderProgressChoice final : public QDialog {
public:
    explicit FolderProgressChoice(std::shared_ptr<ProjectAppStore> app, QWidget* parent = nullptr);
    ~FolderProgressChoice() override;

    // "12 / 340".
    static QString countsText(const ProjectCounts& counts);

    // The candidate rows, in the store's order.
    const std::vector<QPushButton*>& rows() const noexcept { return rows_; }

    void refresh();

    // Escape and closing the sheet abandon the opening like Cancel.
    void reject() override;

private:
    void pick(const ProjectSummary& summary);

    // Set at construction.
    const std::shared_ptr<ProjectAppStore> app_;

    // Main thread only.
    RepaintAdapter* adapter_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::vector<QPushButton*> rows_;
    std::vector<ProjectSummary> shown_;
};

} // namespace zorvik::app
