#include "ZorvikApp/Stores/ProjectPhotoIndex.h"

#include "ZorvikCore/ProjectModel/StableID.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvik::app {
namespace identifier_text_test {

// The lookups of a photo by its member and group compare the identifier with
// the text a photo record carries without writing the identifier's text: the
// answer must be exactly the text comparison it stands for.
TEST(IdentifierText, IsTheDescriptionOfThatIdentifierAndNoOther) {
    const MemberID member = *MemberID::parse("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
    const std::string text = member.description();
    ASSERT_TRUE(describes(text, member.value()));

    // Each digit and each hyphen matters, and the text is the lower-case one
    // the records hold.
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string other = text;
        other[at] = other[at] == '0' ? '1' : '0';
        EXPECT_FALSE(describes(other, member.value())) << other;
    }
    struct Case {
        std::string text;
        const char* what;
    };
    const Case cases[] = {
        {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "upper case"},
        {"0f1e2d3c4b5a-4968-8776-a5b4c3d2e1f0-", "hyphen moved"},
        {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f", "one digit short"},
        {"0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f00", "one digit more"},
        {"", "empty"},
        {MemberID::random().description(), "another identifier"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(describes(c.text, member.value())) << c.what;
    }
    for (int i = 0; i < 64; ++i) {
        const MemberID random = MemberID::random();
        EXPECT_TRUE(describes(random.description(), random.value()));
    }
}

} // namespace identifier_text_test
} // namespace zorvik::app
