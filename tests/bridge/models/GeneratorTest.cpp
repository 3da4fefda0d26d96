/*
 * Ties the committed model files, their generator script and the compiled digests together by
 * running the script again and by hashing its inputs and results. A change to one of them without
 * the others makes a test here fail.
 */
#include "native/model_runtime/sha256.h"
#include "native/model_runtime/shipped_model_digests.h"
#include "tests/bridge/models/ModelTestSupport.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

namespace {

using namespace zorvik;
namespace models = zorvik::test::models;

// The committed model files and digests are what the committed generator
// makes: regenerating them gives the same bytes.
TEST(GeneratorTest, RegeneratesTheCommittedModelsByteForByte) {
    test::TempDirectory dir;
    const auto output = dir / "FocusFace";
    const auto header = dir / "shipped_model_digests.h";
    // The command goes through a shell, so the paths are quoted. A failed run ends the test,
    // because there would be nothing useful to compare.
    ASSERT_EQ(models::runGenerator("--output '" + output.string() + "' --header '" +
                                   header.string() + "'"),
              0);
    const auto repository = models::repository();
    for (const char* file : {"focus/model.onnx", "focus-defocus-q2048/model.onnx",
                             "m4-face/normalization.f16", "m4-face/ranged9/model.native.json"}) {
        EXPECT_EQ(models::readBytes(output / file),
                  models::readBytes(repository / "models" / "FocusFace" / file))
            << file;
    }
    EXPECT_EQ(models::readBytes(header),
              models::readBytes(repository / "bridge" / "native" / "model_runtime" /
                                "shipped_model_digests.h"));
}

TEST(GeneratorTest, TheRecipeDigestIsTheGeneratorScripts) {
    const auto script =
        models::readBytes(models::repository() / "models" / "generate_focus_face_models.py");
    // The digest header records the hash of the script itself, so even an edit that leaves the
    // models unchanged calls for a new header.
    EXPECT_EQ(modelrt::sha256Hex(script), modelrt::shipped::kRecipeSha256);
    // This table is read from the folder beside the executable, not from the repository.
    const auto table = models::readBytes(models::shippedFolder() / "m4-face" / "normalization.f16");
    EXPECT_EQ(modelrt::sha256Hex(table), modelrt::shipped::kFaceNormalizationSha256);
}

} // namespace
