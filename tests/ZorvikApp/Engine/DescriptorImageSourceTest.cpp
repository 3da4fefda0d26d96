/*
 * Checks the image reader built over two kinds of input: bytes already frozen in memory, and an
 * open lease that is read on demand. Both paths start from a file in a temporary directory, and
 * they differ for an empty file: frozen input still gives a source, whose read fails, while a
 * lease gives no source at all.
 */
#include "ZorvikApp/Engine/DescriptorImageSource.h"

#include "tests/ZorvikApp/Engine/SourceTestSupport.h"

#include "tests/support/AssetReadFixture.h"
#include "tests/support/JpegFixture.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

namespace descriptor_image_source_test {

using namespace zorvik;
using app::DescriptorImageSource;
using app::NativeFocusRequest;
using app::SourceInput;

// The default focus request is dereferenced unchecked, so make() without arguments has to yield a
// value.
std::shared_ptr<const SourceInput> freeze(const std::filesystem::path& file) {
    return SourceInput::freeze(AssetReadLease::open(test::assetReadRequest(file)),
                               *NativeFocusRequest::make(), false);
}

TEST(DescriptorImageSource, ReadsFrozenBytesWithoutACopyAndKeepsThemAlive) {
    const test::TempDirectory dir;
    const auto jpeg = test::testJpeg(120, 80);
    auto input = freeze(dir.write("A.JPG", jpeg.data(), jpeg.size()));
    // The address is noted before the input is released. Comparing it with the buffer's own
    // pointer shows that the bytes are shared; comparing contents would pass for a copy too.
    const std::uint8_t* bytes = input->bytes();
    const auto source = DescriptorImageSource::make(*input);
    // This drops the test's own reference, so the one snapshot still counted below must be held by
    // the source.
    input.reset();
    EXPECT_EQ(test::liveSnapshots(), 1u) << "the source holds the snapshot";
    const auto* buffer = qobject_cast<QBuffer*>(source->reader().device());
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(buffer->data().constData()), bytes);
    const QImage image = source->reader().read();
    EXPECT_EQ(image.size(), QSize(120, 80));

    // The frozen input is a temporary that ends with this statement, so the read below again
    // depends on what the source itself holds.
    const auto empty = DescriptorImageSource::make(*freeze(dir.write("Empty.JPG", "")));
    EXPECT_TRUE(empty->reader().read().isNull());
}

TEST(DescriptorImageSource, ReadsALeaseOnDemand) {
    const test::TempDirectory dir;
    const auto jpeg = test::testJpeg(90, 70);
    const auto file = dir.write("A.JPG", jpeg.data(), jpeg.size());
    const std::shared_ptr<const AssetReadLease> lease =
        AssetReadLease::open(test::assetReadRequest(file));
    const auto source = DescriptorImageSource::make(lease);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->reader().format(), "jpg");
    EXPECT_EQ(source->reader().read().size(), QSize(90, 70));

    const auto arw = test::makeSyntheticArw({});
    const auto raw = DescriptorImageSource::make(
        AssetReadLease::open(test::assetReadRequest(dir.write("A.ARW", arw.data(), arw.size()))));
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->reader().format(), "arw") << "no hint for a format Qt does not read";

    // A version of no bytes gives no source.
    EXPECT_EQ(DescriptorImageSource::make(std::shared_ptr<const AssetReadLease>(
                  AssetReadLease::open(test::assetReadRequest(dir.write("Empty.JPG", ""))))),
              nullptr);
}

} // namespace descriptor_image_source_test
