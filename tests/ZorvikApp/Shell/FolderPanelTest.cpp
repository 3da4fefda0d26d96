#include "ZorvikApp/Shell/FolderPanel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace zorvik::app {
namespace {

// Acts on the chooser once it is up (it runs its own modal loop).
void whenChooserOpens(std::function<void(QFileDialog&)> act) {
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act = std::move(act), poll] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            act(*dialog);
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

TEST(FolderPanel, ReturnsTheChosenFolderOrNoneWhenCancelled) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("Shoot")));
    const QString shoot = root.filePath(QStringLiteral("Shoot"));

    bool offeredFiles = true;
    bool mayCreate = true;
    whenChooserOpens([&](QFileDialog& dialog) {
        offeredFiles = dialog.fileMode() != QFileDialog::Directory;
        mayCreate = !dialog.testOption(QFileDialog::ReadOnly);
        EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(root.path()).canonicalPath());
        dialog.selectFile(shoot);
        static_cast<QDialog&>(dialog).accept(); // public on the base
    });
    const auto chosen = FolderPanel::choose(false, root.path().toStdString());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QDir(QString::fromStdString(*chosen)).canonicalPath(), QDir(shoot).canonicalPath());
    EXPECT_FALSE(offeredFiles);
    EXPECT_FALSE(mayCreate);

    whenChooserOpens([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(FolderPanel::choose(true, std::nullopt).has_value());
}

} // namespace
} // namespace zorvik::app
