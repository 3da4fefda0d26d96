#include "ZorvikApp/Shell/FolderPanel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace zorvik::app::FolderPanel {

namespace {

// The folder the last confirmed choice was made in (main thread only).
QString& lastBrowsed() {
    static QString folder;
    return folder;
}

std::function<std::optional<std::string>()>& recentFolder() {
    static std::function<std::optional<std::string>()> recent;
    return recent;
}

} // namespace

std::string defaultDirectory() {
    const QString& last = lastBrowsed();
    if (!last.isEmpty() && QFileInfo(last).isDir()) {
        return last.toStdString();
    }
    if (const auto& recent = recentFolder()) {
        if (const std::optional<std::string> folder = recent(); folder && !folder->empty()) {
            const QDir beside = QFileInfo(QString::fromStdString(*folder)).absoluteDir();
            if (beside.exists()) {
                return beside.path().toStdString();
            }
        }
    }
    return QDir::homePath().toStdString();
}

void setRecentFolder(std::function<std::optional<std::string>()> recent) {
    recentFolder() = std::move(recent);
}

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
    dialog.setDirectory(QString::fromStdString(directory ? *directory : defaultDirectory()));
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
    if (!directory) {
        // The next default chooser opens beside this folder, where the next
        // card or shoot usually is. A chooser given its own start folder (an
        // output folder of the rules) leaves that memory alone.
        lastBrowsed() = info.absoluteDir().path();
    }
    return chosen.front().toStdString();
}

} // namespace zorvik::app::FolderPanel
