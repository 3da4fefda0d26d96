#pragma once

#include "ZorvikCore/Runtime/Published.h"

#include <QObject>

#include <functional>

class QWidget;

namespace zorvik::app {

// What the Edit menu's Undo and Redo act on. While a text field is being
// edited they undo and redo its text; otherwise Undo takes back the focused
// project's last decision (the menu's business) and Redo does nothing. One
// instance serves the whole menu bar.
//
// It refreshes itself after every event that can change the answers (focus,
// keys, clicks, windows activated, blocked or unblocked by a modal dialog),
// once per event-loop turn, and when the edited field's text changes.
// Main thread only.
class ProjectUndoCommandState final : public QObject {
    Q_OBJECT

public:
    // The text field being edited: a QLineEdit, QTextEdit or QPlainTextEdit,
    // or none.
    using Editor = std::function<QWidget*()>;
    using Modal = std::function<bool()>;

    // Defaults: the focused, editable text field of the active window; and
    // whether an application- or window-modal dialog is up.
    static QWidget* focusedTextEditor();
    static bool modalDialogPresented();

    explicit ProjectUndoCommandState(Editor editor = focusedTextEditor,
                                     Modal modalPresented = modalDialogPresented);
    ~ProjectUndoCommandState() override;

    ChangeSignal objectWillChange;
    Published<bool> editingText{false, &objectWillChange};
    Published<bool> canUndoText{false, &objectWillChange};
    Published<bool> canRedoText{false, &objectWillChange};
    Published<bool> modalPresented{false, &objectWillChange};

    // Re-reads the four flags; assigns only those that changed.
    void update();
    // Undoes one text edit when a field is being edited. True when a field was
    // being edited, whether or not anything could be undone.
    bool undoTextIfEditing();
    // Redoes one text edit when possible; refreshes the flags in every case.
    void redoText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleUpdate();
    void watchEditor(QWidget* editor);

    Editor editor_;
    Modal modal_;
    bool updateScheduled_ = false;
    QMetaObject::Connection editorConnection_;
};

} // namespace zorvik::app
