#pragma once

#include "ZorvikApp/Engine/Photo.h"

#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"

#include <QPlainTextEdit>
#include <QTextOption>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace zorvik::app {

class UserPreferences;

// A text shown whole in the review panels (a path, a file name): it wraps
// anywhere at the width it is given and is exactly as tall as its lines there
// (its height for a width, so a scrolling column that holds it knows its
// full height before it is laid out), selectable and copied as one text.
class WholeText final : public QPlainTextEdit {
public:
    // The lines `text` takes in `font` at `width` pixels, wrapped by `mode`
    // (at least one).
    static int lineCount(const QString& text, const QFont& font, int width,
                         QTextOption::WrapMode mode);

    WholeText(const QString& text, int pixelSize, QWidget* parent = nullptr);

    void setText(const QString& text);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// The details popover's collapsible "File information" card: how many files
// the photo's group has, a chooser among its RAW and JPEG files, a warning
// when the shown file cannot be reached, the source, current and output
// paths (whole, wrapping anywhere, selectable and copied whole), and the
// camera and size lines. It keeps nothing: what it shows is its inputs, the
// expansion is the embedder's, and choosing a member is the embedder's
// action. Main thread.
class PhotoFileInfoView final : public QWidget {
public:
    struct Inputs {
        Photo photo;
        std::string sourcePath;
        std::int64_t groupMemberCount = 0;
        std::optional<PhotoAssetMember> member;
        std::vector<PhotoAssetMember> members;
    };
    enum class Item { memberCount, chooser, unavailable, source, current, output, camera, size };
    using ChooseMember = std::function<void(const MemberID&)>;
    using SetExpanded = std::function<void(bool)>;

    // What the expanded card shows, in order.
    static std::vector<Item> items(const Inputs& inputs);
    // Camera model and capture time, the empty ones left out, joined by " · ".
    static std::string cameraLine(const Photo& photo);
    // "W × H · ISO n"; without " · ISO n" when n is below 1 (no ISO known).
    static std::string sizeLine(const Photo& photo);

    PhotoFileInfoView(UserPreferences& preferences, ChooseMember chooseMember,
                      SetExpanded setExpanded, QWidget* parent = nullptr);

    void setInputs(Inputs inputs, bool expanded);

    bool expanded() const noexcept { return expanded_; }
    QToolButton& header() const noexcept { return *header_; }
    // Present while shown.
    QComboBox* chooser() const noexcept { return chooser_; }
    QPlainTextEdit* path(const char* identifier) const;

private:
    void rebuild();

    UserPreferences& preferences_;
    const ChooseMember chooseMember_;
    const SetExpanded setExpanded_;
    Inputs inputs_;
    bool expanded_ = false;

    QVBoxLayout* column_;
    QToolButton* header_;
    QWidget* body_ = nullptr;
    QComboBox* chooser_ = nullptr;
};

} // namespace zorvik::app
