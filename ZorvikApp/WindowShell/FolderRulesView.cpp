/*
 * Edits a private copy of the project's rules, `rules_`, and writes it to the store on Save. The
 * controls' handlers change that copy as the user works, so save() reads no widget. relabel() sets
 * the texts for the current language and ends in refreshState(), which derives visibility,
 * enabling and the error line from `rules_`, `saving_` and `error_`. Saving runs as a coroutine on
 * the main executor: success closes the sheet, failure shows the error and leaves the edits in
 * place for another try.
 */
#include "ZorvikApp/WindowShell/FolderRulesView.h"

#include "ZorvikApp/Shell/FolderPanel.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"

#include "ZorvikCore/Foundation/ErrorDescription.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace zorvik::app {

namespace {

// The entries of the two action pickers, in the order they are listed.
constexpr std::array selectedActions{SelectedAction::copy, SelectedAction::move};
// An array position is also the item's index in its picker, and relabel() writes the texts by the
// same index: trash is 3 here and "Move to Trash" is item 3 there. Change the order in both places
// together.
constexpr std::array rejectedActions{RejectedAction::markOnly, RejectedAction::copy,
                                     RejectedAction::move, RejectedAction::trash};

// Where the chooser starts: the folder the field names, else its nearest
// existing parent, else the project's source folder.
std::optional<std::string> startFolder(const std::string& field, const std::string& root) {
    // Only an absolute path is searched; an empty or relative field goes straight to the source
    // folder.
    if (!field.empty() && field.front() == '/') {
        std::error_code failure;
        // Climbs one level at a time: for "/a/b/new/x" where only "/a/b" exists, it tries x, then
        // new, and returns "/a/b". The error code overload makes a missing or unreadable folder
        // count as no folder instead of throwing.
        for (std::filesystem::path folder(field); !folder.empty(); folder = folder.parent_path()) {
            if (std::filesystem::is_directory(folder, failure)) {
                return folder.string();
            }
            // The parent of "/" is "/" itself, so without this break the loop would not end when
            // the root fails the test.
            if (folder == folder.root_path()) {
                break;
            }
        }
    }
    // With no source folder either, the chooser is given no starting place.
    if (root.empty()) {
        return std::nullopt;
    }
    return root;
}

} // namespace

// `project` is moved into its member, so the rules have to be read through `project_`. An empty
// `choose` falls back to the application's folder panel; passing a function replaces it.
FolderRulesView::FolderRulesView(std::shared_ptr<ProjectStore> project,
                                 UserPreferences& preferences, Executor& main, QWidget* parent,
                                 ChooseFolder choose)
    : QDialog(parent), project_(std::move(project)), preferences_(preferences), main_(main),
      choose_(choose ? std::move(choose) : ChooseFolder(&FolderPanel::choose)),
      rules_(project_->rules.value()), title_(new QLabel(this)), folder_(new QLabel(this)),
      form_(new QFrame(this)), formLayout_(new QFormLayout(form_)),
      recursiveLabel_(new QLabel(form_)), recursive_(new QCheckBox(form_)),
      selectedLabel_(new QLabel(form_)), selectedAction_(new QComboBox(form_)),
      rejectedLabel_(new QLabel(form_)), rejectedAction_(new QComboBox(form_)),
      note_(new QLabel(this)), errorLabel_(new QLabel(this)), buttons_(new QWidget(this)),
      spinner_(new QProgressBar(buttons_)), cancel_(new QPushButton(buttons_)),
      save_(new QPushButton(buttons_)), adapter_(new RepaintAdapter(this, [this] { relabel(); })) {
    setObjectName(QStringLiteral("folder.rules"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, PhotoUIStyle::paper());
    surface.setColor(QPalette::Highlight, PhotoUIStyle::cobalt());
    setPalette(surface);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    title_->setObjectName(QStringLiteral("folder.rules.title"));
    title_->setFont(ShellText::font(16, QFont::Medium));
    column->addWidget(title_);

    folder_->setObjectName(QStringLiteral("folder.rules.source"));
    folder_->setFont(ShellText::font(13));
    column->addWidget(folder_);

    // `form_` was created as a QFrame in the initialiser list, which is what makes this cast
    // valid.
    auto* formFrame = static_cast<QFrame*>(form_);
    formFrame->setObjectName(QStringLiteral("folder.rules.form"));
    formFrame->setFrameShape(QFrame::StyledPanel);
    formLayout_->setContentsMargins(12, 12, 12, 12);
    formLayout_->setSpacing(10);
    formLayout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    // a. An unset field counts as on; only a click stores an explicit value.
    recursive_->setObjectName(QStringLiteral("folder.recursive"));
    recursive_->setChecked(rules_.includesSubfolders());
    // Only the box answers a click, so it must not stretch across the row.
    recursive_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(recursive_, &QCheckBox::clicked, this,
            [this](bool checked) { rules_.includeSubfolders = checked; });
    formLayout_->addRow(recursiveLabel_, recursive_);

    // b, c. Selected photos.
    selectedAction_->setObjectName(QStringLiteral("project.selected.action"));
    // The items are added without text, which relabel() supplies. The first item added becomes
    // current by itself, so the loop has to act only on a match: a stored move selects index 1.
    for (std::size_t index = 0; index < selectedActions.size(); ++index) {
        selectedAction_->addItem({});
        if (selectedActions[index] == rules_.selectedAction) {
            selectedAction_->setCurrentIndex(static_cast<int>(index));
        }
    }
    // `activated` fires only for a choice by the user, so setting the index from code does not
    // write back into the rules.
    connect(selectedAction_, &QComboBox::activated, this, [this](int index) {
        rules_.selectedAction = selectedActions.at(static_cast<std::size_t>(index));
    });
    formLayout_->addRow(selectedLabel_, selectedAction_);

    selectedDestination_ = destination(QStringLiteral("project.selected.destination"));
    // The text is set before the handler is connected, so filling the field does not count as a
    // change.
    selectedDestination_.path->setText(QString::fromStdString(rules_.selectedDestination));
    connect(selectedDestination_.path, &QLineEdit::textChanged, this,
            [this](const QString& text) { rules_.selectedDestination = text.toStdString(); });
    formLayout_->addRow(selectedDestination_.title, selectedDestination_.box);

    // d, e. Rejected photos; the destination row only for copy and move.
    rejectedAction_->setObjectName(QStringLiteral("project.rejected.action"));
    for (std::size_t index = 0; index < rejectedActions.size(); ++index) {
        rejectedAction_->addItem({});
        if (rejectedActions[index] == rules_.rejectedAction) {
            rejectedAction_->setCurrentIndex(static_cast<int>(index));
        }
    }
    // The action also decides whether the destination row is shown, so the state is refreshed at
    // once. Hiding the row leaves its text in the rules: going from copy to trash and back to copy
    // shows the same path again.
    connect(rejectedAction_, &QComboBox::activated, this, [this](int index) {
        rules_.rejectedAction = rejectedActions.at(static_cast<std::size_t>(index));
        refreshState();
    });
    formLayout_->addRow(rejectedLabel_, rejectedAction_);

    rejectedDestination_ = destination(QStringLiteral("project.rejected.destination"));
    rejectedDestination_.path->setText(
        QString::fromStdString(rules_.rejectedDestination.value_or(std::string())));
    // Any edit stores the text, so a field emptied by hand stores an empty
    // text and no longer the absent value the rules may have started with.
    connect(rejectedDestination_.path, &QLineEdit::textEdited, this,
            [this](const QString& text) { rules_.rejectedDestination = text.toStdString(); });
    formLayout_->addRow(rejectedDestination_.title, rejectedDestination_.box);
    column->addWidget(form_);

    note_->setObjectName(QStringLiteral("folder.rules.note"));
    note_->setWordWrap(true);
    note_->setFont(ShellText::font(11));
    ShellText::setTextColour(*note_, ShellText::secondary());
    column->addWidget(note_);

    errorLabel_->setObjectName(QStringLiteral("project.validation"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setFont(ShellText::font(11));
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ShellText::setTextColour(*errorLabel_, ShellText::failure());
    column->addWidget(errorLabel_);

    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    spinner_->setObjectName(QStringLiteral("folder.rules.progress"));
    // An empty range turns the bar into a busy indicator, as a save reports no progress.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(24, 6);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    cancel_->setObjectName(QStringLiteral("folder.rules.cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel_);
    save_->setObjectName(QStringLiteral("folder.rules.save"));
    // Save is the dialog's default, and Cancel and the folder buttons are not auto-default, so
    // Return in a path field saves.
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, &FolderRulesView::save);
    row->addWidget(save_);
    column->addWidget(buttons_);

    // 560 wide; the height follows the content.
    adjustSize();

    // A change in any of these runs relabel() again, which rereads the language and the source
    // path. The project's rules are not watched: the form keeps the copy taken at construction,
    // and a change elsewhere does not overwrite an edit in progress.
    adapter_->watch(preferences_.changed);
    adapter_->watch(project_->definition);
    adapter_->watch(project_->sourceStatus);
    relabel();
}

FolderRulesView::~FolderRulesView() = default;

// Builds the field and its folder button for either destination. The title is left out of the box
// because the form layout puts it in the label column. The button takes `id` as its object name
// and the field takes `id` with ".path" added.
FolderRulesView::DestinationRow FolderRulesView::destination(const QString& id) {
    DestinationRow row;
    row.title = new QLabel(form_);
    row.box = new QWidget(form_);
    auto* stack = new QVBoxLayout(row.box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    row.path = new QLineEdit(row.box);
    row.path->setObjectName(id + QStringLiteral(".path"));
    stack->addWidget(row.path);
    row.choose = new QPushButton(row.box);
    row.choose->setObjectName(id);
    row.choose->setAutoDefault(false);
    stack->addWidget(row.choose, 0, Qt::AlignRight);
    QLineEdit* field = row.path;
    connect(row.choose, &QPushButton::clicked, this, [this, field] { chooseInto(*field); });
    return row;
}

void FolderRulesView::chooseInto(QLineEdit& field) {
    QPointer<QLineEdit> guard(&field);
    // "~/…" names a folder under home here as it does when saved.
    const std::string typed =
        expandedHome(field.text().toStdString(), QDir::homePath().toStdString());
    const auto chosen = choose_(true, startFolder(typed, project_->rootPath()));
    // The chooser ran its own event loop: the sheet may be gone.
    if (!chosen || guard.isNull()) {
        return;
    }
    // setText() emits `textChanged`, which the selected destination listens to, but not
    // `textEdited`, which the rejected one needs. Without the explicit signal a folder picked for
    // rejected photos would show in the field and never reach the rules.
    field.setText(QString::fromStdString(*chosen));
    // A pick is an edit like typing.
    emit field.textEdited(field.text());
}

void FolderRulesView::save() {
    if (saving_) {
        return;
    }
    // Set before the coroutine starts, so a second click returns above and two saves cannot
    // overlap.
    saving_ = true;
    refreshState();
    // Home is expanded in a copy. If the save fails, `rules_` still holds "~/Out" as the field
    // shows it. An absent rejected destination stays absent.
    ProjectRules rules = rules_;
    const std::string home = QDir::homePath().toStdString();
    rules.selectedDestination = expandedHome(rules.selectedDestination, home);
    if (rules.rejectedDestination) {
        rules.rejectedDestination = expandedHome(*rules.rejectedDestination, home);
    }
    // The guarded pointer allows for the sheet being destroyed during the save, and the shared
    // pointer keeps the store alive until the save ends.
    spawnDetached(main_, saving(QPointer<FolderRulesView>(this), project_, std::move(rules)));
}

// Expands only a lone "~" or a leading "~/": with home "/home/u/", "~/Out" becomes "/home/u/Out",
// while "~other/Out" comes back unchanged.
std::string FolderRulesView::expandedHome(const std::string& path, const std::string& home) {
    std::string root = home;
    // Trailing slashes go, but a home of "/" keeps its one character.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // An empty or relative home cannot give an absolute path, so the text is returned as typed.
    if (root.empty() || root.front() != '/') {
        return path;
    }
    if (path == "~") {
        return root;
    }
    // `substr(1)` keeps the slash after "~". For a home of "/" the prefix is therefore empty,
    // giving "/Out" and not "//Out".
    if (path.starts_with("~/")) {
        return (root == "/" ? std::string() : root) + path.substr(1);
    }
    return path;
}

// Static, with its arguments taken by value: they live in the coroutine's frame, so nothing after
// the wait depends on a `this` that may be gone.
Task<void> FolderRulesView::saving(QPointer<FolderRulesView> view,
                                   std::shared_ptr<ProjectStore> project, ProjectRules rules) {
    std::optional<std::string> failure;
    try {
        co_await project->updateRules(std::move(rules));
    } catch (...) {
        // The exception becomes text here, so a failed update ends in the sheet's error line and
        // does not leave the coroutine.
        failure = errorDescription(std::current_exception());
    }
    // With the sheet gone there is nowhere to show the result, though the update itself has
    // already run.
    if (view.isNull()) {
        co_return;
    }
    if (!failure) {
        view->accept();
        co_return;
    }
    // Both fields must be set before refreshState(), which reads them to show the message and
    // enable the form and buttons again.
    view->error_ = std::move(failure);
    view->saving_ = false;
    view->refreshState();
}

void FolderRulesView::changeEvent(QEvent* event) {
    // Only schedules the adapter's callback, relabel(), as a watched change does; the base class
    // still receives the event.
    if (event->type() == QEvent::LanguageChange) {
        adapter_->schedule();
    }
    QDialog::changeEvent(event);
}

// Closing the window also comes through here, so during a save it is held off as well, and the
// sheet stays up to show a failure.
void FolderRulesView::reject() {
    // The whole button row is disabled during a save; Escape is Cancel.
    if (saving_) {
        return;
    }
    QDialog::reject();
}

void FolderRulesView::relabel() {
    const bool english = ShellText::english(preferences_);
    const auto text = [english](std::string_view chinese, std::string_view englishText) {
        return ShellText::pick(english, chinese, englishText);
    };
    setWindowTitle(text("存放位置与选片规则", "Storage and culling rules"));
    title_->setText(text("存放位置与选片规则", "Storage and culling rules"));
    const std::string root = project_->rootPath();
    // Only the folder's own name fits the heading; the tooltip has the full path.
    folder_->setText(ShellText::qText(SourcePaths::lastComponent(root)));
    folder_->setToolTip(QString::fromStdString(root));

    recursiveLabel_->setText(text("包含子文件夹", "Include subfolders"));
    recursive_->setAccessibleName(recursiveLabel_->text());
    selectedLabel_->setText(text("已选照片", "Selected photos"));
    // These indices follow the action arrays at the top of the file.
    selectedAction_->setItemText(0, text("复制", "Copy"));
    selectedAction_->setItemText(1, text("移动", "Move"));
    selectedDestination_.title->setText(text("已选照片存放位置", "Selected photo location"));
    rejectedLabel_->setText(text("未选照片", "Rejected photos"));
    rejectedAction_->setItemText(0, text("仅标记", "Mark only"));
    rejectedAction_->setItemText(1, text("复制", "Copy"));
    rejectedAction_->setItemText(2, text("移动", "Move"));
    rejectedAction_->setItemText(3, text("移到废纸篓", "Move to Trash"));
    rejectedDestination_.title->setText(text("未选目的地", "Rejected destination"));
    for (const DestinationRow* row : {&selectedDestination_, &rejectedDestination_}) {
        row->path->setPlaceholderText(text("绝对路径", "Absolute path"));
        row->path->setAccessibleName(row->title->text());
        row->choose->setText(text("选择文件夹…", "Choose folder…"));
    }
    note_->setText(
        text("选入照片后按以上规则自动保存。修改位置仅用于之后新选入的照片，已有文件保留原位。",
             "Selected photos are saved automatically using these rules. Location "
             "changes apply to future selections; existing files stay in place."));
    cancel_->setText(text("取消", "Cancel"));
    save_->setText(text("保存", "Save"));
    refreshState();
}

// Can be called at any time and repeatedly, since it only copies the current state into the
// widgets. save(), saving(), relabel() and the rejected action's handler each end or continue with
// it after changing something it shows.
void FolderRulesView::refreshState() {
    const bool rejectedTravels = rules_.rejectedAction == RejectedAction::copy ||
                                 rules_.rejectedAction == RejectedAction::move;
    // The row is found by its field widget, and its title is hidden along with it.
    formLayout_->setRowVisible(rejectedDestination_.box, rejectedTravels);
    // Disabling the form during a save keeps `rules_` equal to what was submitted, apart from the
    // expanded home, so an error refers to what the user still sees.
    form_->setEnabled(!saving_);
    buttons_->setEnabled(!saving_);
    spinner_->setVisible(saving_);
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(error_ ? QString::fromStdString(*error_) : QString());
}

} // namespace zorvik::app
