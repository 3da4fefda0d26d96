/*
 * Checks which window sessions pass validation and which message and error kind the others raise.
 * A table of small edits is applied one at a time to a fresh valid session, which is then
 * validated against kProject. Rows at a limit must pass and rows just beyond it must fail, and
 * rows with two faults pin the order of the stages: schema, identity, sidebars, geometry,
 * closed-tab history, browse state. A second test covers what the constructor fills in for
 * missing, empty and given tab lists.
 */
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/ProjectModel/WindowSessionSnapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zorvik {
namespace window_session_validation_test {

// Sessions are built for kProject and validated against it; kOtherProject stands for a foreign
// owner wherever a row needs one.
const ProjectID kProject = ProjectID::random();
const ProjectID kOtherProject = ProjectID::random();
// NaN is neither below a minimum nor above a maximum, so a range check written as two rejections
// would let it through. The NaN rows guard against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A valid session with two open tabs, one closed tab and a geometry, so that
// every rule has something to examine.
WindowSessionSnapshot baseSession() {
    std::vector<TabSnapshot> tabs{TabSnapshot(TabID::random(), kProject),
                                  TabSnapshot(TabID::random(), kProject)};
    WindowSessionSnapshot session(kProject, WindowID::random(), tabs);
    // The constructor makes the first tab active; choosing the second makes the base session prove
    // that a later tab is accepted too.
    session.activeTabID = tabs[1].id;
    session.geometry = WindowGeometry{10, 20, 1440, 900};
    session.recentlyClosedTabs = std::vector<TabSnapshot>{TabSnapshot(TabID::random(), kProject)};
    return session;
}

// Each tab gets its own random id, so a long list breaks only the count limit and not the rule
// against duplicates. The caller must still set activeTabID when these tabs replace the open ones.
std::vector<TabSnapshot> manyTabs(std::size_t count, const ProjectID& project) {
    std::vector<TabSnapshot> tabs;
    for (std::size_t i = 0; i < count; ++i) {
        tabs.emplace_back(TabID::random(), project);
    }
    return tabs;
}

// All values lie inside the limits, so a row can spoil a single field. Filling a vector with one
// view() repeats the same member id, which validation accepts.
PhotoViewSnapshot view() {
    return PhotoViewSnapshot{MemberID::random(), 1.0, std::nullopt, false, 2.0, 0, 0};
}

using Edit = std::function<void(WindowSessionSnapshot&)>;

// Edits of the first open tab and of the closed tab.
Edit openTab(std::function<void(TabSnapshot&)> edit) {
    // The edit is captured by copy because the returned function runs later, when the parameter no
    // longer exists.
    return [edit](WindowSessionSnapshot& s) {
        edit(s.tabs.front());
    };
}
Edit closedTab(std::function<void(TabSnapshot&)> edit) {
    return [edit](WindowSessionSnapshot& s) {
        // Needs a history with at least one tab, which baseSession provides; the optional is
        // dereferenced without a check.
        edit(s.recentlyClosedTabs->front());
    };
}

// One text for each stage, in the order the stages run. The test loop also derives the expected
// error kind from kSchema, so a row's message settles both.
constexpr const char* kSchema = "Unsupported browser session schema";
constexpr const char* kIdentity = "Invalid project or tab session identity";
constexpr const char* kSidebar = "Invalid sidebar width";
constexpr const char* kGeometry = "Invalid window geometry";
constexpr const char* kHistory = "Invalid closed tab history";
constexpr const char* kBrowse = "Invalid tab browse state";

TEST(WindowSessionValidation, EveryRuleReachesItsOwnMessageAtItsBoundary) {
    struct Case {
        const char* name;
        Edit edit;
        const char* message; // nullptr: the session passes
    };
    // Each row breaks a single rule where it can, so that its message points to one check. Rows
    // that break two belong to the tests of stage order.
    const Case cases[] = {
        {"base session", [](auto&) {}, nullptr},
        // Schema, checked before anything else.
        {"window schema 2", [](auto& s) { s.schemaVersion = 2; }, kSchema},
        {"window schema 2 and foreign project",
         [](auto& s) {
             // The foreign project alone would give kIdentity; the schema message shows that the
             // version is looked at first.
             s.schemaVersion = 2;
             s.projectID = kOtherProject;
         },
         kSchema},
        {"open tab schema 2", openTab([](auto& t) { t.schemaVersion = 2; }), kSchema},
        {"open tab schema 0", openTab([](auto& t) { t.schemaVersion = 0; }), kSchema},
        // Identity.
        {"other project", [](auto& s) { s.projectID = kOtherProject; }, kIdentity},
        {"no tabs", [](auto& s) { s.tabs.clear(); }, kIdentity},
        {"1000 tabs",
         [](auto& s) {
             s.tabs = manyTabs(1000, kProject);
             // Index 999 is the last tab, so the search for the active tab has to cover the full
             // list.
             s.activeTabID = s.tabs[999].id;
         },
         nullptr},
        {"1001 tabs",
         [](auto& s) {
             s.tabs = manyTabs(1001, kProject);
             // The active tab is a real one here, leaving the count of 1001 as the only fault.
             s.activeTabID = s.tabs[0].id;
         },
         kIdentity},
        {"duplicate open ids", [](auto& s) { s.tabs[1].id = s.tabs[0].id; }, kIdentity},
        {"active tab only closed",
         [](auto& s) { s.activeTabID = s.recentlyClosedTabs->front().id; }, kIdentity},
        {"active tab unknown", [](auto& s) { s.activeTabID = TabID::random(); }, kIdentity},
        {"open tab of another project", [](auto& s) { s.tabs[1].projectID = kOtherProject; },
         kIdentity},
        // Sidebars.
        {"sidebars 120 and 800",
         [](auto& s) {
             // Both ends of the range 120 to 800 are allowed, one tried on each side; 119.99 and
             // 800.01 below are refused.
             s.leftSidebar.width = 120;
             s.rightSidebar.width = 800;
         },
         nullptr},
        {"left 119.99", [](auto& s) { s.leftSidebar.width = 119.99; }, kSidebar},
        {"right 800.01", [](auto& s) { s.rightSidebar.width = 800.01; }, kSidebar},
        {"left NaN", [](auto& s) { s.leftSidebar.width = kNaN; }, kSidebar},
        {"right infinite", [](auto& s) { s.rightSidebar.width = kInfinity; }, kSidebar},
        {"hidden sidebar still checked",
         [](auto& s) {
             // Hiding a sidebar does not excuse its stored width: 0 is below 120 and still fails.
             s.leftSidebar.visible = false;
             s.leftSidebar.width = 0;
         },
         kSidebar},
        // Window frame.
        {"smallest frame at the edge",
         [](auto& s) {
             // Three limits at once, all inclusive: positions reach 100,000 in either direction,
             // the width starts at 320 and the height at 240.
             s.geometry = WindowGeometry{-100'000, 100'000, 320, 240};
         },
         nullptr},
        {"largest frame",
         [](auto& s) {
             s.geometry = WindowGeometry{0, 0, 20'000, 20'000};
         },
         nullptr},
        {"no geometry", [](auto& s) { s.geometry.reset(); }, nullptr},
        {"width 319", [](auto& s) { s.geometry->width = 319; }, kGeometry},
        {"height 239", [](auto& s) { s.geometry->height = 239; }, kGeometry},
        {"height 20001", [](auto& s) { s.geometry->height = 20'001; }, kGeometry},
        {"width 20001", [](auto& s) { s.geometry->width = 20'001; }, kGeometry},
        {"x 100001", [](auto& s) { s.geometry->x = 100'001; }, kGeometry},
        {"y -100001", [](auto& s) { s.geometry->y = -100'001; }, kGeometry},
        {"infinite y", [](auto& s) { s.geometry->y = kInfinity; }, kGeometry},
        {"NaN width", [](auto& s) { s.geometry->width = kNaN; }, kGeometry},
        // Closed-tab history.
        {"no history", [](auto& s) { s.recentlyClosedTabs.reset(); }, nullptr},
        {"20 closed tabs", [](auto& s) { s.recentlyClosedTabs = manyTabs(20, kProject); }, nullptr},
        {"21 closed tabs", [](auto& s) { s.recentlyClosedTabs = manyTabs(21, kProject); },
         kHistory},
        {"duplicate closed ids",
         [](auto& s) {
             // Two tabs are far below the limit of 20, so the shared id is what gets refused.
             s.recentlyClosedTabs = manyTabs(2, kProject);
             (*s.recentlyClosedTabs)[1].id = (*s.recentlyClosedTabs)[0].id;
         },
         kHistory},
        {"closed tab schema 2", closedTab([](auto& t) { t.schemaVersion = 2; }), kHistory},
        {"closed tab of another project", closedTab([](auto& t) { t.projectID = kOtherProject; }),
         kHistory},
        {"closed tab that is open",
         [](auto& s) { s.recentlyClosedTabs->front().id = s.tabs[0].id; }, kHistory},
        // Browse state: the limits themselves pass.
        {"browse limits", openTab([](auto& t) {
             // Takes one end of each range, and the row after it takes the other end of thumbnail
             // size, zoom and pixel scale. Together they show 100 to 260, 1 to 8 and 0.05 to 4 as
             // inclusive. Repeated photo views, neighbours and group keys are accepted; only their
             // number is limited.
             t.thumbnailSize = 100;
             t.detailZoom = 8;
             t.detailPixelScale = 0.05;
             t.searchText = std::string(4096, 'a');
             t.photoViews = std::vector<PhotoViewSnapshot>(200, view());
             t.gridAnchor.neighbors = std::vector<GroupID>(8, GroupID::random());
             t.collapsedGroupKeys = std::vector<std::string>(10'000, "k");
             t.panXPoints = -100'000'000;
             t.filmstripAnchor = GridAnchor{std::nullopt, {}, 0, 100'000'000, ""};
         }),
         nullptr},
        {"other browse limits", openTab([](auto& t) {
             t.thumbnailSize = 260;
             t.detailZoom = 1;
             t.detailPixelScale = 4;
             t.photoViews = std::vector<PhotoViewSnapshot>{view()};
             // The scale inside a photo view has the same range as the tab's own detailPixelScale:
             // 0.05 passes here and 4.5 fails further down.
             t.photoViews->front().pixelScale = 0.05;
             t.photoViews->front().legacyZoom = 100'000'000;
         }),
         nullptr},
        {"thumbnail 99", openTab([](auto& t) { t.thumbnailSize = 99; }), kBrowse},
        {"thumbnail 260.5", openTab([](auto& t) { t.thumbnailSize = 260.5; }), kBrowse},
        {"thumbnail NaN", openTab([](auto& t) { t.thumbnailSize = kNaN; }), kBrowse},
        {"zoom 0.99", openTab([](auto& t) { t.detailZoom = 0.99; }), kBrowse},
        {"zoom 8.01", openTab([](auto& t) { t.detailZoom = 8.01; }), kBrowse},
        {"pixel scale 0.049", openTab([](auto& t) { t.detailPixelScale = 0.049; }), kBrowse},
        {"pixel scale 4.01", openTab([](auto& t) { t.detailPixelScale = 4.01; }), kBrowse},
        {"pixel scale NaN", openTab([](auto& t) { t.detailPixelScale = kNaN; }), kBrowse},
        {"201 photo views",
         openTab([](auto& t) { t.photoViews = std::vector<PhotoViewSnapshot>(201, view()); }),
         kBrowse},
        {"photo view scale 4.5", openTab([](auto& t) {
             t.photoViews = std::vector<PhotoViewSnapshot>{view()};
             t.photoViews->front().pixelScale = 4.5;
         }),
         kBrowse},
        {"photo view pan infinite", openTab([](auto& t) {
             t.photoViews = std::vector<PhotoViewSnapshot>{view()};
             // Pans inside a photo view are checked as well as those of the tab itself, and
             // negative infinity is refused like positive.
             t.photoViews->front().panY = -kInfinity;
         }),
         kBrowse},
        {"photo view zoom beyond 1e8", openTab([](auto& t) {
             t.photoViews = std::vector<PhotoViewSnapshot>{view()};
             t.photoViews->front().legacyZoom = 100'000'001;
         }),
         kBrowse},
        {"pan x beyond 1e8", openTab([](auto& t) { t.panXPoints = 100'000'001; }), kBrowse},
        {"pan y NaN", openTab([](auto& t) { t.panYPoints = kNaN; }), kBrowse},
        {"grid offset beyond 1e8",
         openTab([](auto& t) { t.gridAnchor.offsetPoints = -100'000'001; }), kBrowse},
        {"inspector offset infinite", openTab([](auto& t) { t.inspectorOffsetPoints = kInfinity; }),
         kBrowse},
        {"filmstrip offset beyond 1e8",
         openTab([](auto& t) { t.filmstripOffsetPoints = 100'000'001; }), kBrowse},
        {"grid fallback -1", openTab([](auto& t) { t.gridAnchor.fallbackIndex = -1; }), kBrowse},
        {"9 grid neighbours", openTab([](auto& t) {
             t.gridAnchor.neighbors = std::vector<GroupID>(9, GroupID::random());
         }),
         kBrowse},
        {"filmstrip fallback -1", openTab([](auto& t) {
             t.filmstripAnchor = GridAnchor{std::nullopt, {}, -1, 0, ""};
         }),
         kBrowse},
        {"9 filmstrip neighbours", openTab([](auto& t) {
             // The filmstrip anchor is optional, but when present it follows the same rules as the
             // grid anchor: at most 8 neighbours, no negative fallback index and a finite offset.
             t.filmstripAnchor =
                 GridAnchor{std::nullopt, std::vector<GroupID>(9, GroupID::random()), 0, 0, ""};
         }),
         kBrowse},
        {"filmstrip anchor offset NaN", openTab([](auto& t) {
             t.filmstripAnchor = GridAnchor{std::nullopt, {}, 0, kNaN, ""};
         }),
         kBrowse},
        {"search 4097 bytes", openTab([](auto& t) { t.searchText = std::string(4097, 'a'); }),
         kBrowse},
        {"search of 1366 three-byte characters", openTab([](auto& t) {
             // The limit counts bytes, not characters: 1366 characters of 3 bytes make 4098, over
             // 4096, while 1365 would make 4095 and fit.
             t.searchText.clear();
             for (int i = 0; i < 1366; ++i) {
                 t.searchText += "\xE5\x9B\xBE"; // 图
             }
         }),
         kBrowse},
        {"10001 collapsed keys",
         openTab([](auto& t) { t.collapsedGroupKeys = std::vector<std::string>(10'001, "k"); }),
         kBrowse},
        {"second open tab", [](auto& s) { s.tabs[1].detailZoom = 9; }, kBrowse},
        {"closed tab thumbnail 99", closedTab([](auto& t) { t.thumbnailSize = 99; }), kBrowse},
        // Stage order: the earlier stage wins.
        {"sidebar before browse",
         [](auto& s) {
             // Width 10 is below 120 and thumbnail size 1 below 100, so both stages would complain
             // and only the first is reported.
             s.leftSidebar.width = 10;
             s.tabs[0].thumbnailSize = 1;
         },
         kSidebar},
        {"identity before sidebar",
         [](auto& s) {
             s.rightSidebar.width = 10;
             s.activeTabID = TabID::random();
         },
         kIdentity},
        {"geometry before history",
         [](auto& s) {
             s.geometry->width = 1;
             s.recentlyClosedTabs = manyTabs(21, kProject);
         },
         kGeometry},
        {"history before browse",
         [](auto& s) {
             // The closed tab's schema number belongs to the history stage, so 3 gives kHistory
             // and not kSchema, and it comes ahead of the open tab's zoom of 0.
             s.tabs[0].detailZoom = 0;
             s.recentlyClosedTabs->front().schemaVersion = 3;
         },
         kHistory},
        // Fields that are never examined.
        {"unexamined fields",
         [](auto& s) {
             // None of these values has a rule, even in odd combinations such as two views of the
             // same photo or a layout signature of free text.
             s.projectsExpanded = true;
             s.filmstripVisible = false;
             s.rightSidebar.visible = false;
             auto& t = s.tabs[0];
             t.mode = BrowserMode::detail;
             t.groupID = GroupID::random();
             t.gridAnchor.layoutSignature = "anything";
             t.photoViews = std::vector<PhotoViewSnapshot>(2, view());
         },
         nullptr},
    };
    for (const auto& c : cases) {
        // A fresh session for each row keeps one edit from leaking into the next.
        auto session = baseSession();
        c.edit(session);
        // Copied after the edit and before validation, so the comparison at the end can only show
        // changes made by validate itself.
        const auto before = session;
        try {
            session.validate(kProject);
            // The text is streamed only when the check fails, and then c.message is not null, so
            // passing rows never print a null pointer.
            EXPECT_EQ(c.message, nullptr) << c.name << ": passed, expected " << c.message;
        } catch (const ProjectError& error) {
            // Has to be an ASSERT: the lines below build a std::string from c.message, which must
            // not be null. It also ends the whole test, so later rows do not run.
            ASSERT_NE(c.message, nullptr) << c.name << ": " << error.message();
            EXPECT_EQ(error.message(), c.message) << c.name;
            // Only the schema message goes with incompatibleSchema; the other five share the kind
            // invalid.
            const auto kind = std::string(c.message) == kSchema
                                  ? ProjectError::Kind::incompatibleSchema
                                  : ProjectError::Kind::invalid;
            EXPECT_EQ(error.kind(), kind) << c.name;
        }
        // A session holding NaN never equals anything, itself included.
        if (before == before) {
            EXPECT_EQ(session, before) << c.name << ": validation changed the session";
        }
    }
}

TEST(WindowSessionValidation, NewSessions) {
    // With nullopt for the tabs the constructor makes one tab of the given project and activates
    // it, so a new window is valid from the start.
    const WindowSessionSnapshot fresh(kProject, WindowID::random(), std::nullopt);
    ASSERT_EQ(fresh.tabs.size(), 1u);
    EXPECT_EQ(fresh.activeTabID, fresh.tabs[0].id);
    EXPECT_EQ(fresh.tabs[0].projectID, kProject);
    EXPECT_EQ(fresh.leftSidebar, (SidebarSnapshot{true, 180}));
    EXPECT_EQ(fresh.rightSidebar, (SidebarSnapshot{true, 230}));
    EXPECT_FALSE(fresh.projectsExpanded);
    EXPECT_TRUE(fresh.filmstripVisible);
    EXPECT_NO_THROW(fresh.validate(kProject));

    // An empty list is not the same as nullopt: it is kept as given, no tab is added, and
    // validation then refuses the session.
    const WindowSessionSnapshot empty(kProject, WindowID::random(), std::vector<TabSnapshot>{});
    EXPECT_TRUE(empty.tabs.empty());
    try {
        empty.validate(kProject);
        // Without this line a validate that returned normally would skip the catch block and the
        // test would pass unnoticed.
        ADD_FAILURE() << "an empty session passed";
    } catch (const ProjectError& error) {
        EXPECT_EQ(error, ProjectError::invalid(kIdentity));
    }

    const auto given = manyTabs(3, kProject);
    const WindowSessionSnapshot ordered(kProject, WindowID::random(), given);
    // The given tabs are kept in their order, and the first becomes the active one.
    EXPECT_EQ(ordered.tabs, given);
    EXPECT_EQ(ordered.activeTabID, given[0].id);
}

} // namespace window_session_validation_test
} // namespace zorvik
