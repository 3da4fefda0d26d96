/*
 * Keeps the four flags current and carries out text undo and redo. An event filter on the
 * application and the watched field's textChanged signal both lead to scheduleUpdate, which queues
 * a single update. That update asks the two callbacks for the editor and the modal state, moves
 * the text watch to the current editor and assigns the flags that differ. The undo and redo calls
 * ask for the editor again instead of relying on the flags, which may lag by one event-loop turn.
 */
#include "ZorvikApp/Shell/ProjectUndoCommandState.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

namespace zorvik::app {

namespace {

struct UndoAbility {
    bool canUndo = false;
    bool canRedo = false;
};

// Both answers are false for null, for a widget of another kind and for a document whose undo
// history is turned off. A line edit is asked directly because it has no QTextDocument.
UndoAbility abilityOf(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        return {line->isUndoAvailable(), line->isRedoAvailable()};
    }
    QTextDocument* document = nullptr;
    if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        document = text->document();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        document = plain->document();
    }
    if (document == nullptr || !document->isUndoRedoEnabled()) {
        return {};
    }
    return {document->isUndoAvailable(), document->isRedoAvailable()};
}

void undoOrRedo(QWidget* editor, bool undo) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        undo ? line->undo() : line->redo();
    } else if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        undo ? text->undo() : text->redo();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        undo ? plain->undo() : plain->redo();
    }
}

// Null gives false, because qobject_cast passes null through; focusedTextEditor relies on this
// when the window has no focus widget.
bool isEditableText(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        return !line->isReadOnly();
    }
    if (auto* text = qobject_cast<QTextEdit*>(widget)) {
        return !text->isReadOnly();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        return !plain->isReadOnly();
    }
    return false;
}

// Qt sends WindowBlocked and WindowUnblocked to windows as a modal dialog starts or stops blocking
// them, so these two keep modalPresented current even when no key or click is involved.
bool refreshes(QEvent::Type type) {
    switch (type) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
    case QEvent::Show:
    case QEvent::Hide:
        return true;
    default:
        return false;
    }
}

} // namespace

QWidget* ProjectUndoCommandState::focusedTextEditor() {
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) {
        return nullptr;
    }
    QWidget* focused = window->focusWidget();
    return isEditableText(focused) ? focused : nullptr;
}

bool ProjectUndoCommandState::modalDialogPresented() {
    // Qt keeps application- and window-modal windows on one stack.
    return QApplication::activeModalWidget() != nullptr;
}

ProjectUndoCommandState::ProjectUndoCommandState(Editor editor, Modal modalPresented)
    : editor_(std::move(editor)), modal_(std::move(modalPresented)) {
    // Filtering at the application object catches events for fields created later too, without
    // registering each one.
    if (auto* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
    update();
}

ProjectUndoCommandState::~ProjectUndoCommandState() {
    if (auto* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
    disconnect(editorConnection_);
}

void ProjectUndoCommandState::update() {
    QWidget* editor = editor_ ? editor_() : nullptr;
    // Called for a null editor as well, so that the watch on the previous field is dropped.
    watchEditor(editor);
    const bool editing = editor != nullptr;
    const UndoAbility ability = editing ? abilityOf(editor) : UndoAbility{};
    const bool modal = modal_ ? modal_() : false;
    if (*editingText != editing) {
        editingText = editing;
    }
    if (*canUndoText != ability.canUndo) {
        canUndoText = ability.canUndo;
    }
    if (*canRedoText != ability.canRedo) {
        canRedoText = ability.canRedo;
    }
    if (*modalPresented != modal) {
        modalPresented = modal;
    }
}

bool ProjectUndoCommandState::undoTextIfEditing() {
    QWidget* editor = editor_ ? editor_() : nullptr;
    if (editor == nullptr) {
        return false;
    }
    // An empty history still leads to true below: the caller can then tell "nothing left to undo
    // in this field" from "no field is being edited".
    if (abilityOf(editor).canUndo) {
        undoOrRedo(editor, true);
    }
    // Refreshes at once, so the flags match the text when this returns; the queued update set off
    // by textChanged comes later.
    update();
    return true;
}

void ProjectUndoCommandState::redoText() {
    QWidget* editor = editor_ ? editor_() : nullptr;
    if (editor != nullptr && abilityOf(editor).canRedo) {
        undoOrRedo(editor, false);
    }
    update();
}

// The filter runs before the target handles the event, so reading the flags here would give the
// state before the key or click. The base class returns false, which lets the event go on to its
// target.
bool ProjectUndoCommandState::eventFilter(QObject* watched, QEvent* event) {
    if (refreshes(event->type())) {
        scheduleUpdate();
    }
    return QObject::eventFilter(watched, event);
}

void ProjectUndoCommandState::scheduleUpdate() {
    // After the event has been handled, and once however many events the
    // turn delivered.
    if (updateScheduled_) {
        return;
    }
    updateScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the update, so an event arriving while it runs can queue another. A
            // key press and release in one turn queue one update: the press sets the flag, the
            // release finds it set.
            updateScheduled_ = false;
            update();
        },
        Qt::QueuedConnection);
}

// Holds at most one connection. Without the disconnect, ten updates on the same field would leave
// ten connections, all firing on each change.
void ProjectUndoCommandState::watchEditor(QWidget* editor) {
    // Text changes made without a key (a paste from the menu, a programmatic
    // edit) refresh too.
    disconnect(editorConnection_);
    editorConnection_ = {};
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        editorConnection_ =
            connect(line, &QLineEdit::textChanged, this, [this] { scheduleUpdate(); });
    } else if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        editorConnection_ =
            connect(text, &QTextEdit::textChanged, this, [this] { scheduleUpdate(); });
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        editorConnection_ =
            connect(plain, &QPlainTextEdit::textChanged, this, [this] { scheduleUpdate(); });
    }
}

} // namespace zorvik::app
