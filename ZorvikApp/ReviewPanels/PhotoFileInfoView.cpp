/*
 * Shows a photo's file facts as a foldable column: a header and, when expanded, a body of
 * captions, selectable paths and sometimes a member chooser. setInputs() replaces the inputs and
 * rebuild() makes the body anew from them, with items() deciding which rows appear and in what
 * order. A header click or a member pick goes out through a callback and leaves the stored inputs
 * and the expanded flag alone until setInputs() is called again. The path fields wrap anywhere and
 * tell the layout the height they need for a given width, so a long path is shown whole.
 */
#include "ZorvikApp/ReviewPanels/PhotoFileInfoView.h"

#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Sources/SourcePaths.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QTextOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zorvik::app {

namespace {

// Any other availability gets no warning row.
bool unavailable(const PhotoAssetMember& member) {
    return member.availability == AssetAvailability::missing ||
           member.availability == AssetAvailability::inaccessible ||
           member.availability == AssetAvailability::trashed;
}

QColor secondaryInk() {
    QColor colour = PhotoUIStyle::graphite();
    colour.setAlphaF(0.6F);
    return colour;
}

QLabel* captionLabel(const QString& text, QWidget* parent, int pixels = 11) {
    auto label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryInk());
    label->setPalette(palette);
    // A long camera model or a Chinese line wraps rather than widening the
    // popover past its edge.
    label->setWordWrap(true);
    return label;
}

} // namespace

WholeText::WholeText(const QString& text, int pixelSize, QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // A path can be one long run without spaces, so it may break at any character.
    // heightForWidth() counts lines with the same mode; the two must change together.
    setWordWrapMode(QTextOption::WrapAnywhere);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The field is meant to be as tall as its text. A scroll bar would also take width that the
    // line count does not allow for.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Needed along with hasHeightForWidth() so that the height is treated as depending on the
    // width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The height is worked out from the lines alone, so a document margin would cut into the text.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    // this-> is needed here, since the plain name already means the new local variable.
    QFont font = this->font();
    font.setPixelSize(pixelSize);
    setFont(font);
    setText(text);
}

void WholeText::setText(const QString& text) {
    // Setting the same text again would drop the user's selection and cause a needless layout.
    if (text == toPlainText()) {
        return;
    }
    setPlainText(text);
    setAccessibleName(text);
    // Another text may need another number of lines, so the layout has to ask for the size again.
    updateGeometry();
}

bool WholeText::hasHeightForWidth() const {
    return true;
}

// Lays the text out on its own, away from any widget, so the count depends on the arguments alone.
// A width below 1 is taken as 1, and the result is at least 1, which gives an empty path the
// height of one line.
int WholeText::lineCount(const QString& text, const QFont& font, int width,
                         QTextOption::WrapMode mode) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        ++lines;
    }
    layout.endLayout();
    return std::max(lines, 1);
}

// Three lines at a line spacing of 14 need 3 * 14 + 2 = 44 pixels.
int WholeText::heightForWidth(int width) const {
    // The lines the plain-text layout makes at that width. It was measured
    // from the document after a resize, when the document had not yet been
    // laid out again: the popover's content then thought itself shorter
    // than it was and stopped scrolling before its end.
    return lineCount(toPlainText(), font(), width, QTextOption::WrapAnywhere) *
               fontMetrics().lineSpacing() +
           2;
}

// The preferred width holds the whole text on one line; the extra pixel keeps the last character
// from wrapping.
QSize WholeText::sizeHint() const {
    const int width = fontMetrics().horizontalAdvance(toPlainText()) + 1;
    return {width, heightForWidth(width)};
}

// Much narrower than the size hint, so that a long path can be squeezed and wrapped instead of
// forcing the column wide.
QSize WholeText::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing() + 2};
}

// The order here is the order on screen. rebuild() relies on these conditions: it dereferences the
// member for the chooser and the output path without testing again. A photo with no member, a
// group count of 1 and a known width gives source, current, camera and size.
std::vector<PhotoFileInfoView::Item> PhotoFileInfoView::items(const Inputs& inputs) {
    std::vector<Item> result;
    if (inputs.groupMemberCount >= 2) {
        result.push_back(Item::memberCount);
    }
    if (inputs.member && inputs.members.size() >= 2) {
        result.push_back(Item::chooser);
    }
    if (inputs.member && unavailable(*inputs.member)) {
        result.push_back(Item::unavailable);
    }
    result.push_back(Item::source);
    result.push_back(Item::current);
    if (inputs.member && inputs.member->outputPath) {
        result.push_back(Item::output);
    }
    result.push_back(Item::camera);
    if (inputs.photo.width >= 1) {
        result.push_back(Item::size);
    }
    return result;
}

// The separator appears only between two known parts: a model without a time, or a time without a
// model, stands alone. With neither the line is empty, though its row is still added.
std::string PhotoFileInfoView::cameraLine(const Photo& photo) {
    std::string line = photo.cameraModel;
    if (!photo.captureTime.empty()) {
        line += (line.empty() ? "" : " · ") + photo.captureTime;
    }
    return line;
}

std::string PhotoFileInfoView::sizeLine(const Photo& photo) {
    const std::string size = pixelSizeText(photo.width, photo.height);
    // An iso below 1 is taken as not known and left out, so the line is the pixel size alone.
    return photo.iso >= 1 ? size + " · ISO " + numberText::integer(photo.iso) : size;
}

PhotoFileInfoView::PhotoFileInfoView(UserPreferences& preferences, ChooseMember chooseMember,
                                     SetExpanded setExpanded, QWidget* parent)
    : QWidget(parent), preferences_(preferences), chooseMember_(std::move(chooseMember)),
      setExpanded_(std::move(setExpanded)), column_(new QVBoxLayout(this)),
      header_(new QToolButton(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    QFont base = font();
    base.setPixelSize(12);
    setFont(base);
    header_->setObjectName("photo.file-info");
    header_->setAutoRaise(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setFixedHeight(24);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setStyleSheet(QStringLiteral("QToolButton { text-align: left; border: none; }"));
    connect(header_, &QToolButton::clicked, this, [this] {
        if (setExpanded_) {
            // Passes on the wanted state without storing it; the section opens or folds when the
            // receiver answers with setInputs().
            setExpanded_(!expanded_);
        }
    });
    column_->addWidget(header_);
    // Gives the header its text and icon before the first setInputs().
    rebuild();
}

// Null while collapsed or when the present inputs have no such row, as with the output path of a
// member without one. The pointer must not be kept across a rebuild(), which discards the body.
QPlainTextEdit* PhotoFileInfoView::path(const char* identifier) const {
    return body_ ? body_->findChild<QPlainTextEdit*>(QString::fromLatin1(identifier)) : nullptr;
}

// Rebuilds even for equal inputs, so a text selection in a path field does not survive the call.
void PhotoFileInfoView::setInputs(Inputs inputs, bool expanded) {
    inputs_ = std::move(inputs);
    expanded_ = expanded;
    rebuild();
}

void PhotoFileInfoView::rebuild() {
    const auto text = [this](std::string_view chinese, std::string_view english) {
        return ShellText::pick(preferences_, chinese, english);
    };
    header_->setText(text("文件信息", "File information"));
    header_->setIcon(
        Symbols::icon(expanded_ ? "chevron.down" : "chevron.right", PhotoUIStyle::graphite()));
    header_->setIconSize(QSize(10, 10));
    header_->setAccessibleName(header_->text());
    header_->setAccessibleDescription(expanded_ ? "Expanded" : "Collapsed");

    // The old body may hold the chooser whose signal is being handled.
    if (body_) {
        // Deletion waits for the event loop, so the old body is hidden at once; otherwise it would
        // take up room in the column beside the new one.
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
        chooser_ = nullptr;
    }
    // A collapsed view has no body at all, which is why path() tests body_ first.
    if (!expanded_) {
        return;
    }
    body_ = new QWidget(this);
    auto body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    const auto pathRow = [&](const QString& title, const std::string& path, const char* id) {
        auto row = new QWidget(body_);
        auto lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(3);
        lines->addWidget(captionLabel(title, row, 10));
        auto field = new WholeText(QString::fromStdString(path), 11, row);
        // The object name is the key by which path() finds the field.
        field->setObjectName(id);
        lines->addWidget(field);
        body->addWidget(row);
    };
    for (const Item item : items(inputs_)) {
        switch (item) {
        case Item::memberCount: {
            auto label =
                captionLabel(QString::fromStdString(numberText::integer(inputs_.groupMemberCount)) +
                                 text(" 个成员文件", " member files"),
                             body_);
            label->setObjectName("photo.member-count");
            body->addWidget(label);
            break;
        }
        case Item::chooser: {
            auto row = new QHBoxLayout;
            row->addWidget(new QLabel(text("照片成员", "Photo member"), body_));
            chooser_ = new QComboBox(body_);
            chooser_->setObjectName("photo.member");
            chooser_->setAccessibleName(text("照片成员", "Photo member"));
            for (const PhotoAssetMember& member : inputs_.members) {
                // Items are added in the order of inputs_.members, one for each, so the index of a
                // pick is also an index into that vector.
                chooser_->addItem(ShellText::qText(SourcePaths::lastComponent(member.currentPath)),
                                  QString::fromStdString(member.id.description()));
                if (member.id == inputs_.member->id) {
                    chooser_->setCurrentIndex(chooser_->count() - 1);
                }
            }
            // Only the user's pick: setting the selection above sends nothing.
            connect(chooser_, &QComboBox::activated, this, [this](int index) {
                if (index < 0 || static_cast<std::size_t>(index) >= inputs_.members.size()) {
                    return;
                }
                // Copied out before the callback, which may lead straight to setInputs() and
                // replace the vector this id came from.
                const MemberID id = inputs_.members[static_cast<std::size_t>(index)].id;
                if (chooseMember_) {
                    chooseMember_(id);
                }
            });
            row->addWidget(chooser_, 1);
            body->addLayout(row);
            break;
        }
        case Item::unavailable: {
            auto row = new QWidget(body_);
            row->setObjectName("photo.member.unavailable");
            auto layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(5);
            const QColor orange(255, 149, 0);
            auto icon = new QLabel(row);
            icon->setPixmap(
                Symbols::pixmap("exclamationmark.triangle", 12, orange, devicePixelRatioF()));
            layout->addWidget(icon);
            auto label =
                captionLabel(text("该照片成员不可用", "This photo member is unavailable"), row);
            // The style sheet colour wins over the grey palette set by captionLabel(); here it
            // reads "color: #ff9500;".
            label->setStyleSheet(QStringLiteral("color: %1;").arg(orange.name()));
            layout->addWidget(label, 1);
            // The icon has no words of its own, so the row as a whole carries the message for
            // assistive tools.
            row->setAccessibleName(label->text());
            body->addWidget(row);
            break;
        }
        case Item::source:
            pathRow(text("源位置", "Source"), inputs_.sourcePath, "photo.source.path");
            break;
        case Item::current:
            pathRow(text("当前位置", "Current"), inputs_.photo.path, "photo.current.path");
            break;
        case Item::output:
            pathRow(text("输出位置", "Output"), *inputs_.member->outputPath, "photo.output.path");
            break;
        case Item::camera:
            body->addWidget(captionLabel(QString::fromStdString(cameraLine(inputs_.photo)), body_));
            break;
        case Item::size:
            body->addWidget(captionLabel(QString::fromStdString(sizeLine(inputs_.photo)), body_));
            break;
        }
    }
    // The constructor added the header first, so the new body lands below it.
    column_->addWidget(body_);
}

} // namespace zorvik::app
