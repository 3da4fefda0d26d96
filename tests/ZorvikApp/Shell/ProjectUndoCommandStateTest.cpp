#include "ZorvikApp/Shell/ProjectUndoCommandState.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace project_undo_command_state_test {

// A window with a search field and a button, active and shown.
struct EditWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Select"), &window);

    EditWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(button);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(ProjectUndoCommandState, UndoAndRedoActOnTheEditedFieldOnly) {
    EditWindow ui;
    ProjectUndoCommandState state;
    ui.field->setFocus();
    QTest::keyClicks(ui.field, QStringLiteral("dog"));
    settle();
    EXPECT_TRUE(*state.editingText);
    EXPECT_TRUE(*state.canUndoText);
    EXPECT_FALSE(*state.canRedoText);

    EXPECT_TRUE(state.undoTextIfEditing());
    EXPECT_NE(ui.field->text(), QStringLiteral("dog"));
    EXPECT_TRUE(*state.canRedoText);
    state.redoText();
    EXPECT_EQ(ui.field->text(), QStringLiteral("dog"));

    // A focused field with nothing to undo: Undo is still the field's, and
    // changes nothing.
    ui.field->clear();
    ui.field->setText(QString()); // programmatic: clears the field's history
    settle();
    EXPECT_TRUE(state.undoTextIfEditing());
    EXPECT_EQ(ui.field->text(), QString());

    // Focus elsewhere: nothing is being edited, and Undo goes to the decisions.
    ui.button->setFocus();
    settle();
    EXPECT_FALSE(*state.editingText);
    EXPECT_FALSE(*state.canUndoText);
    EXPECT_FALSE(state.undoTextIfEditing());
}

TEST(ProjectUndoCommandState, ANotificationWithoutChangeNotifiesNoObserverAndRedoStillRefreshes) {
    EditWindow ui;
    int announced = 0;
    ProjectUndoCommandState state;
    auto subscription = state.objectWillChange.subscribe([&] { ++announced; });
    state.update();
    state.update();
    EXPECT_EQ(announced, 0);

    // The flags are read when redoText() runs, even with nothing to redo.
    bool editing = false;
    ProjectUndoCommandState scripted([&]() -> QWidget* { return editing ? ui.field : nullptr; },
                                     [] { return false; });
    editing = true;
    scripted.redoText();
    EXPECT_TRUE(*scripted.editingText);
}

TEST(ProjectUndoCommandState, AWindowModalDialogCountsAsModalUntilItCloses) {
    EditWindow ui;
    ProjectUndoCommandState state;
    EXPECT_FALSE(*state.modalPresented);
    QDialog sheet(&ui.window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.open();
    settle();
    EXPECT_TRUE(*state.modalPresented);
    sheet.close();
    settle();
    EXPECT_FALSE(*state.modalPresented);
}

} // namespace project_undo_command_state_test
} // namespace zorvik::app
