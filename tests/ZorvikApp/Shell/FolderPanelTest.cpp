#include "ZorvikApp/Shell/FolderPanel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace zorvik::app {
namespace folder_panel_test {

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

QString canonical(const QString& path) {
    return QDir(path).canonicalPath();
}

// Restores $HOME when the test ends, however it ends.
struct HomeOverride {
    explicit HomeOverride(const QString& home) : saved(qgetenv("HOME")) {
        qputenv("HOME", home.toLocal8Bit());
    }
    ~HomeOverride() { qputenv("HOME", saved); }
    QByteArray saved;
};

TEST(FolderPanel, WithoutAStartFolderItOpensBesideTheLastFolderElseAtHome) {
    QTemporaryDir home;
    QTemporaryDir cards;
    ASSERT_TRUE(home.isValid() && cards.isValid());
    const HomeOverride homeOverride(home.path());
    ASSERT_TRUE(QDir(cards.path()).mkpath(QStringLiteral("Card 1/DCIM")));
    ASSERT_TRUE(QDir(cards.path()).mkpath(QStringLiteral("Output")));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Shoots/Monday")));
    const QString card = cards.filePath(QStringLiteral("Card 1"));
    ASSERT_NE(canonical(QDir::currentPath()), canonical(home.path()));

    // Nothing chosen and nothing opened before: home, not the working
    // directory; a folder opened in an earlier launch: beside it, while it
    // is there.
    std::optional<std::string> recent;
    FolderPanel::setRecentFolder([&] { return recent; });
    EXPECT_EQ(canonical(QString::fromStdString(FolderPanel::defaultDirectory())),
              canonical(home.path()));
    recent = home.filePath(QStringLiteral("Shoots/Monday")).toStdString();
    EXPECT_EQ(canonical(QString::fromStdString(FolderPanel::defaultDirectory())),
              canonical(home.filePath(QStringLiteral("Shoots"))));
    recent = home.filePath(QStringLiteral("Gone/Tuesday")).toStdString();
    EXPECT_EQ(canonical(QString::fromStdString(FolderPanel::defaultDirectory())),
              canonical(home.path()));
    recent = home.filePath(QStringLiteral("Shoots/Monday")).toStdString();

    QString openedIn;
    whenChooserOpens([&](QFileDialog& dialog) {
        openedIn = dialog.directory().path();
        dialog.setDirectory(cards.path());
        dialog.selectFile(card);
        static_cast<QDialog&>(dialog).accept();
    });
    ASSERT_TRUE(FolderPanel::choose(false, std::nullopt).has_value());
    EXPECT_EQ(canonical(openedIn), canonical(home.filePath(QStringLiteral("Shoots"))));

    // A chooser given its own start folder opens there and is not remembered.
    whenChooserOpens([&](QFileDialog& dialog) {
        openedIn = dialog.directory().path();
        dialog.selectFile(cards.filePath(QStringLiteral("Output")));
        static_cast<QDialog&>(dialog).accept();
    });
    ASSERT_TRUE(FolderPanel::choose(true, card.toStdString() + "/DCIM").has_value());
    EXPECT_EQ(canonical(openedIn), canonical(card + QStringLiteral("/DCIM")));

    // The next default chooser opens where the last default choice of this
    // launch was made, ahead of the earlier launch's folder, also after a
    // cancel.
    for (int attempt = 0; attempt < 2; ++attempt) {
        whenChooserOpens([&](QFileDialog& dialog) {
            openedIn = dialog.directory().path();
            dialog.reject();
        });
        EXPECT_FALSE(FolderPanel::choose(false, std::nullopt).has_value());
        EXPECT_EQ(canonical(openedIn), canonical(cards.path())) << "attempt " << attempt;
    }

    // That folder gone: beside the earlier launch's folder again.
    ASSERT_TRUE(QDir(cards.path()).removeRecursively());
    EXPECT_EQ(canonical(QString::fromStdString(FolderPanel::defaultDirectory())),
              canonical(home.filePath(QStringLiteral("Shoots"))));
    FolderPanel::setRecentFolder({});
}

} // namespace folder_panel_test
} // namespace zorvik::app
