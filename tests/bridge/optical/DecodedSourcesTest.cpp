/*
 * Decodes a generated 640 x 520 JPEG twice through the process-wide slots, declaring the decoded
 * pixel bytes as the lease's payload each time.
 */
#include "native/optical/decoded_sources.h"

#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>

namespace {

// The process's slots decode real photos with their reused decoders.
TEST(DecodedSourceSlots, ProcessSlotsDecodeWithPhotoDecoders) {
    zorvik::optical::PhotoSlots& slots = zorvik::optical::decodedSourceSlots();
    zorvik::test::JpegOptions options;
    options.width = 640;
    options.height = 520;
    const std::vector<std::uint8_t> jpeg = zorvik::test::makeJpeg(options);
    zorvik::rawaf::PhotoDecoder* firstDecoder = nullptr;
    for (int i = 0; i < 2; ++i) {
        auto lease = slots.acquire({});
        ASSERT_TRUE(lease);
        const zorvik::OwnedImage image =
            lease.decoder().loadBytes(zorvik::FileView{jpeg.data(), jpeg.size()}, false, nullptr);
        lease.payload(image.pixels.size());
        EXPECT_EQ(image.width, 640u);
        EXPECT_EQ(image.height, 520u);
        EXPECT_EQ(slots.statistics().payloadBytes, image.pixels.size());
        if (i == 0) {
            // The first lease ended with its loop pass, so the second acquire is expected to
            // return the same slot and its existing decoder.
            firstDecoder = &lease.decoder();
        } else {
            EXPECT_EQ(&lease.decoder(), firstDecoder);
        }
    }
    // This is an absolute count on shared slots, so it needs every other lease in the process to
    // have ended.
    EXPECT_EQ(slots.statistics().active, 0u);
    EXPECT_EQ(&slots, &zorvik::optical::decodedSourceSlots());
}

} // namespace
