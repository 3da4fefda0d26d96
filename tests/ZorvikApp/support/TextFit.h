#pragma once

#include <cstddef>
#include <string>
#include <vector>

class QWidget;

namespace zorvik::test {

// A text on screen that its widget does not show whole.
struct CutText {
    // The object names from the root down ("QLabel" where a widget has none).
    std::string where;
    std::string text;
    // What cuts it: elided, narrower or lower than the text, clipped by an
    // ancestor.
    std::string why;
};

// Walks the visible labels and text buttons under `root` (itself included)
// and reports every text that is elided (a shortening label, or a label
// whose "…" text has the whole text as its help), does not fit its widget
// (one line too wide or too low, wrapped lines taller than the label, a word
// wider than a wrapping label) or sticks out of an ancestor that clips it.
// Scrollable areas are not clipping: what lies beyond a scroll area's edge is
// reached by scrolling, unless the area cannot scroll that way. Texts that a
// widget paints itself are not seen.
// `checked`, when given, receives the number of texts looked at.
std::vector<CutText> cutTexts(const QWidget& root, std::size_t* checked = nullptr);

// One line per cut, for a failure message.
std::string describe(const std::vector<CutText>& cuts);

} // namespace zorvik::test
