/*
 * Opens the choice sheet whenever the watched list has candidates and no sheet is up, and leaves
 * closing to the sheet. `sheet_` clears itself when the sheet is deleted, which lets a later list
 * open a new one.
 */
#include "ZorvikApp/WindowShell/FolderProgressPresenter.h"

#include "ZorvikApp/Stores/ProjectAppStore.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/WindowShell/FolderProgressChoice.h"

#include <QWidget>

namespace zorvik::app {

FolderProgressPresenter::FolderProgressPresenter(std::shared_ptr<ProjectAppStore> app,
                                                 QWidget* host)
    : QObject(host), app_(app), host_(host) {
    adapter_ = new RepaintAdapter(host_, [this] { refresh(); });
    adapter_->setParent(this);
    adapter_->watch(app->folderChoices);
    refresh();
}

FolderProgressPresenter::~FolderProgressPresenter() {
    // The sheet's parent is the host's window, so it would otherwise outlive the presenter. After
    // a normal close the pointer is null and the delete does nothing.
    delete sheet_.data();
}

void FolderProgressPresenter::refresh() {
    const std::shared_ptr<ProjectAppStore> app = app_.lock();
    if (!app || app->folderChoices->empty() || sheet_) {
        // The sheet closes itself once the list is empty.
        return;
    }
    auto* sheet = new FolderProgressChoice(app, host_->window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    sheet->open();
}

} // namespace zorvik::app
