/*
 * Checks how a ledger counts the holdings alive now and the objects they name. Making a holding
 * records it with its owner and descriptors, and ending it takes that record out again, so the
 * tests act by creating and dropping shared pointers and then read holders() and resources().
 * Objects are told apart by address, which for images is the address of their pixel buffer. The
 * table cases share one check, which also requires an empty ledger after the last holding ends.
 */
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/DisplayResourceDescriptors.h"
#include "ZorvikApp/Images/DisplayResourceHolding.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace display_resource_ledger_test {

using namespace zorvik;
using app::DisplayResourceDescriptor;
using app::DisplayResourceHolding;
using app::DisplayResourceLedger;
using app::DisplayResourceOwner;
using app::DisplayResourceRole;

using Holding = std::shared_ptr<const DisplayResourceHolding<int>>;

// All holdings here share this owner and are still counted one by one, so holders are not merged
// by owner.
const DisplayResourceOwner kOwner{ProjectID::random(), TabID::random()};

// Three distinct objects to offer.
const int kA = 0, kB = 0, kC = 0;

// The identity is the address of the argument, not its value: kA, kB and kC are all 0 and still
// count as three objects. Pass a named object, since the address of a temporary would dangle.
DisplayResourceDescriptor descriptor(const int& object, std::int64_t bytes = 100,
                                     std::string kind = "raster") {
    return DisplayResourceDescriptor{&object, std::move(kind), bytes};
}

// The first number counts recorded holdings, and the holders of each resource count those that
// name it. They differ when a holding names no object or two.
struct Expected {
    std::size_t holders;
    // identity, holders, bytes, kind
    std::vector<std::tuple<const void*, std::int64_t, std::int64_t, std::string>> resources;
};

struct Case {
    const char* name;
    // Builds holdings (kept in `held`), then drops some; returns nothing.
    std::function<void(const std::shared_ptr<DisplayResourceLedger>&, std::vector<Holding>& held)>
        act;
    Expected expected;
};

// The held value 7 plays no part in the counts. Passing std::nullopt as the owner makes a holding
// that is not recorded.
Holding hold(const std::shared_ptr<DisplayResourceLedger>& ledger,
             std::vector<DisplayResourceDescriptor> descriptors,
             std::optional<DisplayResourceOwner> owner = kOwner) {
    return DisplayResourceHolding<int>::make(7, owner, DisplayResourceRole::grid, descriptors,
                                             ledger);
}

const Case kCases[] = {
    {"TwoHoldingsOfOneObject",
     [](auto& ledger, auto& held) {
         held.push_back(hold(ledger, {descriptor(kA)}));
         held.push_back(hold(ledger, {descriptor(kA)}));
     },
     {2, {{&kA, 2, 100, "raster"}}}},
    {"EndingOneOfTwoHoldings",
     [](auto& ledger, auto& held) {
         held.push_back(hold(ledger, {descriptor(kA)}));
         hold(ledger, {descriptor(kA)}); // ends at once
     },
     {1, {{&kA, 1, 100, "raster"}}}},
    {"EndingBothRemovesTheObject",
     [](auto& ledger, auto&) {
         // Both are locals, so they end when the lambda returns, before the ledger is checked.
         auto first = hold(ledger, {descriptor(kA)});
         auto second = hold(ledger, {descriptor(kA)});
     },
     {0, {}}},
    {"OneObjectNamedTwiceIsRecordedOnce",
     [](auto& ledger, auto& held) {
         // The repeat adds neither a second holder nor another 100 bytes.
         held.push_back(hold(ledger, {descriptor(kA), descriptor(kA)}));
     },
     {1, {{&kA, 1, 100, "raster"}}}},
    {"ThreeDescriptorsAreRefused",
     [](auto& ledger, auto& held) {
         // A holding is refused whole: it is still returned, but none of its objects is recorded,
         // not even the first two.
         held.push_back(hold(ledger, {descriptor(kA), descriptor(kB), descriptor(kC)}));
         EXPECT_FALSE(held.back()->isRecorded());
         hold(ledger, {descriptor(kA), descriptor(kB), descriptor(kC)});
     },
     {0, {}}},
    {"WithoutOwnerNothingIsRecorded",
     [](auto& ledger, auto& held) { held.push_back(hold(ledger, {descriptor(kA)}, std::nullopt)); },
     {0, {}}},
    {"NegativeBytesAreZeroAndLaterDescriptorsChangeNothing",
     [](auto& ledger, auto& held) {
         held.push_back(hold(ledger, {descriptor(kA, -5)}));
         // The first record of an object fixes its kind and bytes, so kA stays "raster" with 0
         // bytes and gains only a holder. kB is new and is recorded with its 8 bytes.
         held.push_back(hold(ledger, {descriptor(kA, 999, "histogramBins"), descriptor(kB, 8)}));
     },
     {2, {{&kA, 2, 0, "raster"}, {&kB, 1, 8, "raster"}}}},
    {"NoDescriptorsIsAHolderWithoutResources",
     [](auto& ledger, auto& held) { held.push_back(hold(ledger, {})); },
     {1, {}}},
    {"TheHolderLimitRefusesUntilOneEnds",
     [](auto& ledger, auto& held) {
         for (int i = 0; i < 3; ++i) {
             held.push_back(hold(ledger, {descriptor(kA)}));
         }
         // The refused holding stays alive to the end of the lambda, yet it takes no place and is
         // not recorded later when one frees up: kC gets that place and kB is absent from the
         // result.
         auto refused = hold(ledger, {descriptor(kB)});
         EXPECT_FALSE(refused->isRecorded());
         held.pop_back();
         held.push_back(hold(ledger, {descriptor(kC)}));
         EXPECT_TRUE(held.back()->isRecorded());
     },
     {3, {{&kA, 2, 100, "raster"}, {&kC, 1, 100, "raster"}}}},
};

TEST(DisplayResourceLedger, Cases) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A limit of 3 is what the holder limit case fills. The other cases record at most two
        // holdings, so it does not affect them.
        const auto ledger = DisplayResourceLedger::make(3);
        std::vector<Holding> held;
        c.act(ledger, held);
        EXPECT_EQ(ledger->holders().size(), c.expected.holders);
        const auto resources = ledger->resources();
        EXPECT_EQ(resources.size(), c.expected.resources.size());
        for (const auto& [identity, holders, bytes, kind] : c.expected.resources) {
            // Fatal on failure, because at() would throw for an absent identity.
            ASSERT_TRUE(resources.contains(identity));
            EXPECT_EQ(resources.at(identity).holders, holders);
            EXPECT_EQ(resources.at(identity).bytes, bytes);
            EXPECT_EQ(resources.at(identity).kind, kind);
        }
        // Whatever a case did, refusals included, ending the remaining holdings must bring both
        // counts back to nothing.
        held.clear();
        EXPECT_TRUE(ledger->holders().empty());
        EXPECT_TRUE(ledger->resources().empty());
    }
}

TEST(DisplayResourceLedger, ARemovedResourceComesBackWithANewID) {
    const auto ledger = DisplayResourceLedger::make(8);
    auto first = hold(ledger, {descriptor(kA)});
    const UUID id = ledger->resources().at(&kA).id;
    // This ends the sole holding, so the entry goes. If the second holding were made first, the
    // entry would survive and keep its ID.
    first.reset();
    auto second = hold(ledger, {descriptor(kA)});
    EXPECT_NE(ledger->resources().at(&kA).id, id);
}

// Copies of one image share their pixels and count as one object; the
// holding keeps the ledger alive and ends on another thread.
TEST(DisplayResourceLedger, BitmapsAndAnalysesByTheirPixelBuffers) {
    auto ledger = DisplayResourceLedger::make(16);
    QImage image(64, 32, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    const auto bitmap = app::ThumbnailBitmap::make(image);
    // QImage shares its pixels between copies until one is written to, so this second bitmap has
    // the same buffer address as the first.
    const auto copy = app::ThumbnailBitmap::make(image);
    const auto face = app::ThumbnailBitmap::make(QImage(16, 16, QImage::Format_RGBA8888));
    const app::FocusAnalysis analysis{bitmap, face, {}, {}};

    // The descriptors come from the copy while the analysis below names the original, so a count
    // of 2 shows that they meet in the pixel buffer and not in the bitmap object.
    auto viewed = DisplayResourceHolding<std::shared_ptr<const app::ThumbnailBitmap>>::make(
        bitmap, kOwner, DisplayResourceRole::detailPreview, app::displayResources::of(*copy),
        ledger);
    auto analysed = DisplayResourceHolding<int>::make(1, kOwner, DisplayResourceRole::analysis,
                                                      app::displayResources::of(analysis), ledger);
    const auto resources = ledger->resources();
    ASSERT_EQ(resources.size(), 2u);
    // constBits() is needed here, as bits() would detach the shared image and return a different
    // address.
    EXPECT_EQ(resources.at(image.constBits()).holders, 2);
    // Four bytes per pixel: 64 * 4 * 32 is 8192 for the shared buffer, and 16 * 4 * 16 is 1024 for
    // the face.
    EXPECT_EQ(resources.at(image.constBits()).bytes, 64 * 4 * 32);
    EXPECT_EQ(resources.at(face->image().constBits()).bytes, 16 * 4 * 16);

    std::weak_ptr<DisplayResourceLedger> weak = ledger;
    ledger.reset();
    analysed.reset();
    // The holding is moved into the thread so that no reference stays behind, and the join makes
    // sure it has ended before the ledger is checked.
    std::thread([held = std::move(viewed)]() mutable { held.reset(); }).join();
    EXPECT_TRUE(weak.expired()) << "the last holding kept the ledger alive until it ended";
}

// Each text must come back unchanged from its role, and the lookup is case-sensitive, so "Grid"
// finds nothing.
TEST(DisplayResourceRole, RawTexts) {
    for (const char* text : {"grid", "filmstrip", "inspector", "detailPreview", "detailFull",
                             "analysis", "histogram", "fullscreen"}) {
        const auto role = app::displayResourceRole(text);
        ASSERT_TRUE(role) << text;
        EXPECT_STREQ(app::displayResourceRoleText(*role), text);
    }
    EXPECT_FALSE(app::displayResourceRole("Grid"));
}

} // namespace display_resource_ledger_test
