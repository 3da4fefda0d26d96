/*
 * Finds the texts on screen that are not shown whole. cutTexts hands the root and every widget
 * below it to check, which picks the text by the kind of widget and asks labelCut or buttonCut
 * whether the widget itself is too small. Only when that gives no reason does clipCut look at the
 * ancestors, so a widget adds at most one entry. A reason travels as a string, and an empty one
 * means that the text fits. The current geometry is read as it stands, so the widgets must be
 * shown and laid out before the call.
 */
#include "tests/ZorvikApp/support/TextFit.h"

#include "ZorvikApp/ViewKit/FrameParts.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QWidget>

#include <charconv>

namespace zorvik::test {

namespace text_fit {

// The longest int, -2147483648, takes 11 characters, so 16 are enough and the error code needs no
// look. to_chars writes no terminator; the end pointer bounds the string.
std::string number(int value) {
    char digits[16];
    return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
}

// Walks up from the widget and puts each name in front of what it has. Ancestors without a name
// are left out, while a nameless widget gives its class: a nameless QLabel in "panel" in the root
// "window" becomes "window/panel/QLabel".
std::string path(const QWidget& widget, const QWidget& root) {
    std::string result;
    for (const QWidget* at = &widget; at; at = at->parentWidget()) {
        const QString name = at->objectName();
        if (!name.isEmpty() || at == &widget) {
            const std::string part =
                name.isEmpty() ? at->metaObject()->className() : name.toStdString();
            result = result.empty() ? part : part + "/" + result;
        }
        // Tested after the name was added, so the root's own name begins the path.
        if (at == &root) {
            break;
        }
    }
    return result;
}

// What a button shows of its text: mnemonic markers go ("&&" stays "&").
QString shownButtonText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps what follows it: "Save && E&xit" becomes "Save & Exit". An
        // "&" at the very end has nothing to mark and stays.
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

// Why the label does not show its text whole, or empty.
std::string labelCut(const QLabel& label) {
    // Under AutoText, Qt::mightBeRichText decides, so that tags are not measured as if they were
    // shown.
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    const QString text =
        rich ? QTextDocumentFragment::fromHtml(label.text()).toPlainText() : label.text();
    // A text shortened by the code that set it: the whole text is kept as
    // the hover help.
    if (text.contains(QChar(0x2026)) && !label.toolTip().isEmpty() && label.toolTip() != text &&
        !label.toolTip().contains(QChar(0x2026))) {
        return "elided, whole in its help text";
    }
    // The room for the text itself, without frame and margin. Only the word check below uses it;
    // heightForWidth and sizeHint include both and are compared with the whole widget.
    const QRect area = label.contentsRect().adjusted(label.margin(), label.margin(),
                                                     -label.margin(), -label.margin());
    if (label.wordWrap()) {
        const int needed = label.heightForWidth(label.width());
        if (needed > label.height()) {
            return "its lines need " + number(needed) + " px of height, it has " +
                   number(label.height());
        }
        // Word wrapping breaks between words only, so a word wider than the area widens the
        // rectangle: in 80 px a word of 95 px gives a width of 95. The height of 2000 only leaves
        // room for the lines.
        const QRect lines = QFontMetrics(label.font())
                                .boundingRect(QRect(0, 0, area.width(), 2000),
                                              Qt::AlignLeft | Qt::TextWordWrap, text);
        if (lines.width() > area.width()) {
            return "a word needs " + number(lines.width()) + " px of width, it has " +
                   number(area.width());
        }
        return {};
    }
    const QSize needed = label.sizeHint();
    if (needed.width() > label.width() || needed.height() > label.height()) {
        return "needs " + number(needed.width()) + " x " + number(needed.height()) + " px, has " +
               number(label.width()) + " x " + number(label.height());
    }
    return {};
}

// Tool buttons are judged by their size hint, in width only; other buttons by the contents
// rectangle their style gives them.
std::string buttonCut(const QAbstractButton& button) {
    const QString text = shownButtonText(button.text());
    const auto* tool = qobject_cast<const QToolButton*>(&button);
    if (tool) {
        // An icon-only button shows no text that could be cut. Without an icon it goes on to the
        // width check.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) {
            return {};
        }
        const QSize needed = tool->sizeHint();
        if (needed.width() > tool->width()) {
            return "needs " + number(needed.width()) + " px of width, has " + number(tool->width());
        }
        return {};
    }
    QStyleOptionButton option;
    option.initFrom(&button);
    // The style gets the text with its mnemonic markers; the width below is measured without them.
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    // Check boxes and radio buttons have a contents rectangle of their own, beside the indicator.
    // Any other button is treated as a push button.
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(&button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<const QRadioButton*>(&button)) {
        element = QStyle::SE_RadioButtonContents;
    } else if (const auto* push = qobject_cast<const QPushButton*>(&button);
               push && push->isFlat()) {
        option.features |= QStyleOptionButton::Flat;
    }
    const QRect area = button.style()->subElementRect(element, &option, &button);
    const QFontMetrics metrics(button.font());
    int needed = metrics.horizontalAdvance(text);
    if (!button.icon().isNull()) {
        // A text of 60 px beside an icon of 16 px needs 60 + 16 + 4 = 80 px.
        needed += button.iconSize().width() + 4;
    }
    // Sideways the text stays inside the style's contents rectangle; upwards
    // and downwards only the button's own edges cut it.
    if (needed > area.width() || metrics.height() > button.height()) {
        return "needs " + number(needed) + " x " + number(metrics.height()) + " px, has " +
               number(area.width()) + " x " + number(button.height());
    }
    return {};
}

// The ancestor below `root` that cuts `widget`'s rectangle, or null.
std::string clipCut(const QWidget& widget, const QWidget& root) {
    // The rectangle starts in the widget's own coordinates and is moved into those of each parent
    // in turn. The result is a sentence, or empty when nothing cuts. The root's rectangle is
    // checked too, as the last parent; a window ends the walk, since its parent does not clip it.
    QRect rect = widget.rect();
    const QWidget* at = &widget;
    while (at != &root && !at->isWindow()) {
        const QWidget* parent = at->parentWidget();
        if (!parent) {
            break;
        }
        rect.translate(at->pos());
        // Scrolled content is a child of the viewport, which is itself a child of the scroll area,
        // hence the look two levels up.
        const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
        if (area && area->viewport() == parent) {
            // Scrolled into view, unless it cannot scroll sideways.
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                (rect.left() < 0 || rect.right() > parent->rect().right())) {
                return "sticks out sideways of " + path(*area, root) +
                       ", which does not scroll sideways";
            }
            // The walk ends at the scroll area; ancestors outside it are not asked about this
            // widget.
            return {};
        }
        // A label 40 px wide at x = 90 in a parent 100 px wide reaches to 129, past the last
        // column 99, and counts as clipped.
        if (!parent->rect().contains(rect)) {
            return "clipped by " + path(*parent, root);
        }
        at = parent;
    }
    return {};
}

// Whether `widget` shows a text; a cut one is added to `cuts`.
bool check(const QWidget& widget, const QWidget& root, std::vector<CutText>& cuts) {
    // isVisible is false as well when an ancestor is hidden, so texts on hidden pages are neither
    // checked nor counted.
    if (!widget.isVisible()) {
        return false;
    }
    std::string why;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        text = label->text();
        if (text.isEmpty()) {
            return false;
        }
        why = labelCut(*label);
    } else if (const auto* elided = dynamic_cast<const app::ElidedLabel*>(&widget)) {
        text = elided->fullText();
        if (text.isEmpty()) {
            return false;
        }
        if (elided->shownText() != text) {
            why = "elided to \"" + elided->shownText().toStdString() + "\"";
        }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        text = button->text();
        if (text.isEmpty()) {
            return false;
        }
        why = buttonCut(*button);
    } else {
        return false;
    }
    if (why.empty()) {
        why = clipCut(widget, root);
    }
    if (!why.empty()) {
        cuts.push_back({path(widget, root), text.toStdString(), why});
    }
    return true;
}

} // namespace text_fit

// findChildren goes through all levels but leaves out the root, which is therefore checked first.
// The count lets a caller tell "nothing is cut" from "no text was found".
std::vector<CutText> cutTexts(const QWidget& root, std::size_t* checked) {
    std::vector<CutText> cuts;
    std::size_t texts = text_fit::check(root, root, cuts) ? 1 : 0;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        texts += text_fit::check(*widget, root, cuts) ? 1 : 0;
    }
    if (checked) {
        *checked = texts;
    }
    return cuts;
}

// An empty list gives an empty string.
std::string describe(const std::vector<CutText>& cuts) {
    std::string lines;
    for (const CutText& cut : cuts) {
        lines += cut.where + " \"" + cut.text + "\": " + cut.why + "\n";
    }
    return lines;
}

} // namespace zorvik::test
