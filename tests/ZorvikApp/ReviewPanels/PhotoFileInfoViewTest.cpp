/*
 * Checks a photo's file information card in two steps. The first test calls the card's static
 * functions on hand-made inputs, so it needs no widget: they decide which rows appear, in which
 * order, and how the camera and size lines read. The second drives a real card, which takes its
 * photo and its expanded flag together through setInputs and reports clicks and picks through two
 * callbacks. The test plays the owner there: it sees the reported click, then passes the new flag
 * back in.
 */
#include "ZorvikApp/ReviewPanels/PhotoFileInfoView.h"

#include "ZorvikApp/Stores/UserPreferences.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace zorvik {
namespace {

using app::PhotoFileInfoView;
using Item = PhotoFileInfoView::Item;

// Each call draws fresh random ids, so a member has to be kept in a variable if its id is compared
// later, as jpeg.id is in the second test. By default a member is present and has no output path.
PhotoAssetMember member(const std::string& path, AssetMemberKind kind,
                        AssetAvailability availability = AssetAvailability::present,
                        std::optional<std::string> output = std::nullopt) {
    return PhotoAssetMember{
        MemberID::random(), GroupID::random(), "A", path, std::move(output), kind,
        std::nullopt,       availability};
}

TEST(PhotoFileInfo, WhatTheCardShows) {
    app::Photo photo = app::Photo::placeholder("/shoot/A.ARW");
    photo.width = 6000;
    photo.height = 4000;
    const auto raw = member("/shoot/A.ARW", AssetMemberKind::raw);
    const auto jpeg = member("/shoot/A.JPG", AssetMemberKind::jpeg);
    // The count is passed apart from the member list because the two may differ: a RAW with a
    // sidecar counts 2 files but lists one image.
    const auto base = [&](std::int64_t count, std::optional<PhotoAssetMember> shown,
                          std::vector<PhotoAssetMember> members) {
        return PhotoFileInfoView::Inputs{photo, "/shoot/A.ARW", count, std::move(shown),
                                         std::move(members)};
    };
    // Only the width is cleared and the height stays 4000, so one missing dimension is enough to
    // drop the size row.
    app::Photo narrow = photo;
    narrow.width = 0;
    struct Case {
        const char* name;
        PhotoFileInfoView::Inputs inputs;
        std::vector<Item> items;
    };
    const std::vector<Item> paths = {Item::source, Item::current, Item::camera, Item::size};
    // The count row starts at 2 files, while the chooser needs two listed images and a shown
    // member: count 3 with raw and jpeg gives both rows, count 2 with raw alone gives only the
    // count. Missing, inaccessible and trashed members add the unavailable row, but a relocated
    // one does not.
    const Case cases[] = {
        {"no group", base(0, std::nullopt, {}), paths},
        {"one member", base(1, raw, {raw}), paths},
        {"RAW + sidecar: a count, no chooser",
         base(2, raw, {raw}),
         {Item::memberCount, Item::source, Item::current, Item::camera, Item::size}},
        {"two images: count and chooser",
         base(3, raw, {raw, jpeg}),
         {Item::memberCount, Item::chooser, Item::source, Item::current, Item::camera, Item::size}},
        {"no member record: no chooser",
         base(2, std::nullopt, {raw, jpeg}),
         {Item::memberCount, Item::source, Item::current, Item::camera, Item::size}},
        {"missing",
         base(1, member("/x", AssetMemberKind::raw, AssetAvailability::missing), {}),
         {Item::unavailable, Item::source, Item::current, Item::camera, Item::size}},
        {"inaccessible",
         base(1, member("/x", AssetMemberKind::raw, AssetAvailability::inaccessible), {}),
         {Item::unavailable, Item::source, Item::current, Item::camera, Item::size}},
        {"trashed",
         base(1, member("/x", AssetMemberKind::raw, AssetAvailability::trashed), {}),
         {Item::unavailable, Item::source, Item::current, Item::camera, Item::size}},
        {"relocated", base(1, member("/x", AssetMemberKind::raw, AssetAvailability::relocated), {}),
         paths},
        {"output path",
         base(1, member("/x", AssetMemberKind::raw, AssetAvailability::present, "/out/A.ARW"), {}),
         {Item::source, Item::current, Item::output, Item::camera, Item::size}},
        {"width 0",
         PhotoFileInfoView::Inputs{narrow, "/s", 0, std::nullopt, {}},
         {Item::source, Item::current, Item::camera}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Vectors compare element by element, so a row in the wrong place fails just like a
        // missing one.
        EXPECT_EQ(PhotoFileInfoView::items(c.inputs), c.items);
    }

    struct Line {
        std::string camera;
        std::string time;
        const char* line;
    };
    // The dot stands only between two filled parts; with one part empty the other is shown bare,
    // and with both empty the line is empty.
    const Line lines[] = {{"", "", ""},
                          {"X-T5", "", "X-T5"},
                          {"", "2024:05:01 11:00:00", "2024:05:01 11:00:00"},
                          {"X-T5", "2024:05:01 11:00:00", "X-T5 · 2024:05:01 11:00:00"}};
    for (const Line& l : lines) {
        app::Photo p = photo;
        p.cameraModel = l.camera;
        p.captureTime = l.time;
        EXPECT_EQ(PhotoFileInfoView::cameraLine(p), l.line);
    }
    EXPECT_EQ(PhotoFileInfoView::sizeLine(photo), "6000 × 4000") << "no ISO known: none shown";
    app::Photo withIso = photo;
    withIso.iso = 100;
    EXPECT_EQ(PhotoFileInfoView::sizeLine(withIso), "6000 × 4000 · ISO 100");
}

TEST(PhotoFileInfo, ChooserHeaderAndWholePaths) {
    app::InMemoryUserPreferences preferences;
    std::vector<MemberID> chosen;
    std::vector<bool> expansions;
    // The callbacks write into vectors declared before the card, so these are destroyed after it
    // and the references stay valid for its whole life.
    PhotoFileInfoView card(
        preferences, [&chosen](const MemberID& id) { chosen.push_back(id); },
        [&expansions](bool on) { expansions.push_back(on); });
    // The narrow width matters: it is what forces the long path to wrap for the height check at
    // the end.
    card.resize(270, 600);
    const std::string longPath =
        "/Volumes/Card/DCIM/2024-05-01 Wedding of Someone With A Long Name/Ceremony/Second "
        "Shooter/RAW/A.ARW";
    app::Photo photo = app::Photo::placeholder(longPath);
    const auto raw = member(longPath, AssetMemberKind::raw);
    const auto jpeg = member("/Volumes/Card/A.JPG", AssetMemberKind::jpeg);
    card.setInputs({photo, longPath, 3, raw, {raw, jpeg}}, false);
    card.show();
    EXPECT_EQ(card.chooser(), nullptr) << "collapsed: the header alone";
    EXPECT_EQ(card.header().text(), "文件信息");
    EXPECT_EQ(card.header().accessibleDescription(), "Collapsed");
    QTest::mouseClick(&card.header(), Qt::LeftButton);
    EXPECT_EQ(expansions, std::vector<bool>{true}) << "only the binding is written";

    // The click only reported the wish to expand. The rows come once the owner passes true here.
    card.setInputs({photo, longPath, 3, raw, {raw, jpeg}}, true);
    QApplication::processEvents();
    EXPECT_EQ(card.header().accessibleDescription(), "Expanded");
    QComboBox* chooser = card.chooser();
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(chooser->count(), 2);
    EXPECT_EQ(chooser->itemText(0), "A.ARW");
    EXPECT_EQ(chooser->itemText(1), "A.JPG");
    EXPECT_EQ(chooser->currentIndex(), 0);
    EXPECT_TRUE(chosen.empty()) << "the synced selection sends nothing";
    // In Qt a programmatic index change does not emit activated, which is kept for user
    // interaction. A card listening to the index change instead would report its own syncing as a
    // pick.
    chooser->setCurrentIndex(1);
    EXPECT_TRUE(chosen.empty()) << "only the user's pick counts";
    // Emitting the signal stands in for a pick from the list. Index 1 must lead back to the second
    // member, the JPEG.
    emit chooser->activated(1);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], jpeg.id);

    // The long path wraps onto several lines and copies whole.
    QPlainTextEdit* current = card.path("photo.current.path");
    ASSERT_NE(current, nullptr);
    QApplication::processEvents();
    // The limit is measured in the widget's own line spacing, so it holds for whatever font the
    // machine uses.
    EXPECT_GT(current->height(), 2 * current->fontMetrics().lineSpacing());
    EXPECT_EQ(current->toPlainText().toStdString(), longPath);
    // Wrapping must stay visual: a line break put into the text itself would end up in the copied
    // path. The copy replaces what the clipboard held.
    current->selectAll();
    current->copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), longPath);
}

} // namespace
} // namespace zorvik
