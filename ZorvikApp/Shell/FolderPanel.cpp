#include "ZorvikApp/Shell/FolderPanel.h"

#include <QFileDialog>
#include <QStringList>

namespace zorvik::app::FolderPanel {

std::optional<std::string> choose(bool canCreateDirectories,
                                  const std::optional<std::string>& directory) {
    QFileDialog dialog;
    dialog.setObjectName(QStringLiteral("folderPanel"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own chooser: the desktop's portal dialogs may offer files, and the
    // same chooser runs under every desktop and in the tests.
    QFileDialog::Options options = QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog;
    if (!canCreateDirectories) {
        // A read-only model offers no "new folder" action.
        options |= QFileDialog::ReadOnly;
    }
    dialog.setOptions(options);
    if (directory) {
        dialog.setDirectory(QString::fromStdString(*directory));
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(chosen.front());
    if (!info.isDir()) {
        return std::nullopt;
    }
    return chosen.front().toStdString();
}

} // namespace zorvik::app::FolderPanel
