/*
 * Checks that the focus and face model loaders refuse a model that breaks one rule, and that each
 * refusal carries its exact message. Focus cases use variant models generated once for the suite,
 * while face cases edit a private copy of the shipped folder before every load. Both go through a
 * helper that turns a thrown exception into its text, so accepted and refused models fit in the
 * same tables. Several cases break two things at once, or restore one of them, to pin down the
 * order in which the loaders check.
 */
#include "native/analysis/face/m4/face_engine.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/core/io/optical_native/split_focus_model.h"
#include "native/model_runtime/onnx_model_file.h"
#include "native/model_runtime/sha256.h"
#include "tests/bridge/models/ModelTestSupport.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <functional>

namespace contract_test {

using namespace zorvik;
namespace models = zorvik::test::models;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Turns the outcome of an action into one comparable string. Success gives the fixed text at the
// end, so a load that wrongly succeeds shows up as a message mismatch. Exceptions not derived from
// std::exception pass through.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

// The digest of the graph a model file holds, as the loader computes it.
std::string graphDigest(const fs::path& model) {
    const auto bytes = models::readBytes(model);
    // Only the graph bytes are hashed, not the whole file, and a file that does not parse gives an
    // empty string.
    const auto file = modelrt::parseOnnxModel(bytes);
    return file ? modelrt::sha256Hex(file->graphBytes) : std::string();
}

// Models that break one rule each, written by the generator once for the suite.
class FocusContractTest : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, so all rows share the generated folder and
    // must not modify it.
    static void SetUpTestSuite() {
        variants_ = new test::TempDirectory();
        ASSERT_EQ(models::runGenerator("--bad-variants '" + variants_->path().string() + "'"), 0);
    }
    static void TearDownTestSuite() { delete variants_; }

    static test::TempDirectory* variants_;
};

test::TempDirectory* FocusContractTest::variants_ = nullptr;

TEST_F(FocusContractTest, EachBrokenRuleFailsWithItsMessage) {
    const auto shipped = models::shippedFolder();
    const auto af = shipped / "focus";
    const auto defocus = shipped / "focus-defocus-q2048";

    // One weight byte flipped in the shipped AF graph: the -4 of the Laplacian.
    test::TempDirectory flipped;
    auto bytes = models::readBytes(af / "model.onnx");
    // These are the little-endian bytes of the float -4.0, 0xC0800000. Flipping the lowest bit of
    // the first byte gives 0xC0800001, about -4.0000005, so the file keeps its length and
    // structure and just the digest can tell the difference.
    const Bytes minusFour{0x00, 0x00, 0x80, 0xc0};
    const auto at = models::find(bytes, minusFour);
    // Without this stop, a failed search would index the buffer at npos.
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 0x01;
    models::writeBytes(flipped / "model.onnx", bytes);

    const auto variant = [&](const char* name) {
        return variants_->path() / name;
    };
    constexpr char provenance[] = "Split model provenance/contract mismatch";
    // The af-input-shape variant appears twice: against the shipped digests it stops at
    // provenance, and with its own digest expected it gets as far as the shape check. The row with
    // a mistyped metadata digest still fails on provenance although its graph digest is expected,
    // so a matching graph alone is not enough. The last row pairs the shipped AF model with a
    // changed defocus model to reach the comparison between the two.
    const struct {
        const char* name;
        fs::path afModel;
        fs::path defocusModel;
        // Whether the engine is told to expect the variant's own graph digest,
        // so that a rule after the provenance check is reached.
        bool expectOwnDigest;
        const char* message;
    } cases[] = {
        {"missing architecture", variant("af-missing-architecture"), defocus, false, provenance},
        {"wrong architecture", variant("af-wrong-architecture"), defocus, false, provenance},
        {"missing input protocol", variant("af-missing-input-protocol"), defocus, false,
         provenance},
        {"metadata digest differs by one character", variant("af-source-digest-typo"), defocus,
         true, provenance},
        {"one weight byte flipped", flipped.path(), defocus, false, provenance},
        {"a consistent model that is not the shipped one", variant("af-input-shape"), defocus,
         false, provenance},
        {"wrong input shape", variant("af-input-shape"), defocus, true, "Split input shape/type"},
        {"input type float32", variant("af-input-type"), defocus, false, "Split input shape/type"},
        {"missing AF output", variant("af-missing-af-output"), defocus, true,
         "Split output shape/type"},
        {"wrong AF output shape", variant("af-output-shape"), defocus, true,
         "Split output shape/type"},
        {"AF output type float32", variant("af-output-type"), defocus, false,
         "Split output shape/type"},
        {"missing normalisation", variant("af-missing-normalization"), defocus, false,
         "Missing normalization"},
        {"defocus std differs in the last bit", af, variant("defocus-std-last-bit"), true,
         "Defocus model normalization differs from AF"},
    };
    for (const auto& c : cases) {
        // Built afresh from the shipped digests for each row, so an override made for one case
        // cannot leak into the next.
        splitfocus::detail::ExpectedDigests digests{std::string(splitfocus::kFocusSha),
                                                    std::string(splitfocus::kDefocusSha)};
        if (c.expectOwnDigest) {
            digests.focus = graphDigest(c.afModel / "model.onnx");
            digests.defocus = graphDigest(c.defocusModel / "model.onnx");
        }
        EXPECT_EQ(messageOf([&] {
                      splitfocus::detail::makeFocusExpecting(
                          c.afModel.string(), "cpu", true, c.defocusModel.string(), false, digests);
                  }),
                  c.message)
            << c.name;
    }
}

TEST(FocusLoadingTest, UnitsCoreMlBundlesAndMissingModels) {
    const auto shipped = models::shippedFolder();
    const auto af = (shipped / "focus").string();
    // Unit names must match exactly: upper case, a trailing space and an empty string are all
    // refused, so there is no trimming and no default.
    for (const char* units : {"ANE", "gpu", "", "cpu "}) {
        EXPECT_EQ(messageOf([&] { splitfocus::makeFocus(af, units, true, "", false); }),
                  "Split units:ane|cpu")
            << units;
    }
    test::TempDirectory dir;
    // The folders stay empty, because the name of the bundle inside the model folder is enough to
    // select the message.
    dir.makeDirectory("package/model.mlpackage");
    dir.makeDirectory("compiled/model.mlmodelc");
    const auto runs = "; this runtime loads model.onnx or model.native.json";
    EXPECT_EQ(messageOf([&] {
                  splitfocus::makeFocus((dir / "package").string(), "ane", true, "", false);
              }),
              "Split compile: " + (dir / "package/model.mlpackage").string() +
                  ": Core ML packages cannot be compiled on this system" + runs);
    EXPECT_EQ(messageOf([&] {
                  splitfocus::makeFocus((dir / "compiled").string(), "ane", true, "", false);
              }),
              "Split load: " + (dir / "compiled/model.mlmodelc").string() +
                  ": compiled Core ML models cannot run on this system" + runs);
    // The AF folder is the valid shipped one here, so the failure can come only from the second,
    // defocus folder.
    EXPECT_EQ(messageOf([&] {
                  splitfocus::makeFocus(af, "ane", true, (dir / "absent").string(), false);
              }),
              "Split load: " + (dir / "absent").string() + ": no model.onnx or model.native.json");
}

TEST(NormalizationValueTest, ParsesThreeNumbersOrFailsWithItsMessage) {
    using splitfocus::detail::parseNormalizationValue;
    // An absent value and an empty one give different messages. A comma after the third number is
    // accepted, but "0.5,0.25," still holds just two numbers and fails on shape. 1e40 is a valid
    // double yet lies above the largest float, about 3.4e38, so it gets the range message instead
    // of the syntax one.
    const struct {
        std::optional<std::string_view> text;
        const char* message; // null: accepted
    } cases[] = {
        {" 0.5, 0.25,\t0.125", nullptr},
        {"+0.5,0.25,0.125,", nullptr},
        {std::nullopt, "Missing normalization"},
        {"", "Normalization shape"},
        {"0.5,0.25", "Normalization shape"},
        {"0.5,0.25,", "Normalization shape"},
        {"0.5,0.25,0.125,1", "Normalization extra value"},
        {"0.5,0.25,0.125x", "Normalization value"},
        {"0.5,0.25,inf", "Normalization value"},
        {"0.5,,0.125", "Normalization value has no number"},
        {"0.5,0.25,1e40", "Normalization value outside float range"},
    };
    for (const auto& c : cases) {
        const auto message = messageOf([&] {
            // The comparison runs only when parsing returns, since a throw leaves the lambda
            // first. Accepted rows must therefore all spell the same three numbers, which are
            // exact in binary and can be compared for equality.
            const auto values = parseNormalizationValue(c.text);
            EXPECT_EQ(values, (std::array<float, 3>{0.5f, 0.25f, 0.125f}));
        });
        EXPECT_EQ(message, c.message ? c.message : "(no failure)")
            << (c.text ? std::string(*c.text) : "absent");
    }
    // The exception type matters as well as the text: bad syntax is an invalid_argument, while a
    // number too large for float is an out_of_range.
    EXPECT_THROW(parseNormalizationValue("0.5,0.25,x"), std::invalid_argument);
    EXPECT_THROW(parseNormalizationValue("1e99,0.25,0.5"), std::out_of_range);
}

// Face model folders made by editing a copy of the shipped one.
class FaceContractTest : public ::testing::Test {
protected:
    // Every test gets its own copy of the shipped folder, so edits on disk last for one test only.
    // The parsed description is kept in memory as the unedited starting point.
    void SetUp() override {
        models::copyShippedFolder(dir_ / "FocusFace");
        original_ = nlohmann::json::parse(models::readBytes(description()));
    }

    fs::path face() const { return dir_ / "FocusFace" / "m4-face"; }
    fs::path description() const { return face() / "ranged9" / "model.native.json"; }

    // Replaces the whole description file in the copy; the next load reads it from there.
    void writeDescription(const nlohmann::json& json) const {
        const auto text = json.dump(2);
        models::writeBytes(description(), Bytes(text.begin(), text.end()));
    }

    // Loads the engine from disk on each call and returns the failure text, so whatever the test
    // last wrote to the folder is what gets judged.
    std::string make(const char* units = "ane") const {
        return messageOf([&] { face::m4::makeFlexibleEngine(face().string(), units); });
    }

    test::TempDirectory dir_;
    nlohmann::json original_;
};

TEST_F(FaceContractTest, EachBrokenRuleFailsWithItsMessage) {
    using Json = nlohmann::json;
    constexpr char provenance[] = "M4 face provenance mismatch";
    constexpr char input[] = "M4 face input contract mismatch";
    const auto canvases = original_["metadata"]["canvases"].get<std::string>();
    // Metadata values are strings, numbers included, which is why the edits write "1" and "4" in
    // quotes. Rows with a null message must load: stating a batch size of 1 is allowed, while 2 is
    // refused.
    const struct {
        const char* name;
        std::function<void(Json&)> edit;
        const char* message; // null: accepted
    } cases[] = {
        {"unchanged", [](Json&) {}, nullptr},
        {"missing source digest", [](Json& j) { j["metadata"].erase("source_sha256"); },
         provenance},
        {"a parameter changed, so the digest no longer covers what runs",
         [](Json& j) { j["parameters"]["min_neighbors"] = "4"; }, provenance},
        {"other recipe", [](Json& j) { j["metadata"]["recipe_sha256"] = std::string(64, 'a'); },
         provenance},
        {"other table digest",
         [](Json& j) { j["metadata"]["normalization_sha256"] = std::string(64, 'b'); }, provenance},
        {"wrong architecture",
         [](Json& j) { j["metadata"]["architecture"] = "m4-face-half-box-vote-v2"; }, provenance},
        {"missing input protocol", [](Json& j) { j["metadata"].erase("input_protocol"); },
         provenance},
        {"other canvas kind", [](Json& j) { j["metadata"]["canvas"] = "ranged8"; }, provenance},
        {"batch size 1", [](Json& j) { j["metadata"]["batch_size"] = "1"; }, nullptr},
        {"batch size 2", [](Json& j) { j["metadata"]["batch_size"] = "2"; },
         "M4 face batch metadata mismatch"},
        {"input type float32", [](Json& j) { j["inputs"][0]["type"] = "float32"; }, input},
        {"input renamed", [](Json& j) { j["inputs"][0]["name"] = "bgr"; }, input},
        {"other default shape",
         [](Json& j) {
             // This is the default 832 by 1248 canvas turned on its side. The element count is the
             // same, so the dimensions must be compared in order.
             j["inputs"][0]["shape"] = Json::array({1, 3, 1248, 832});
         },
         input},
        {"no ranges", [](Json& j) { j["inputs"][0].erase("shape_ranges"); },
         "M4 dynamic input constraint mismatch"},
        {"other range",
         [](Json& j) {
             // The new lower bound of 768 lies below 800, the shortest side among the allowed
             // canvases.
             j["inputs"][0]["shape_ranges"][3] = {768, 1280};
         },
         "M4 dynamic input bounds mismatch"},
        {"missing canvases", [](Json& j) { j["metadata"].erase("canvases"); },
         "M4 allowed canvases mismatch"},
        {"canvases not JSON", [](Json& j) { j["metadata"]["canvases"] = "[[800,1280]"; },
         "M4 allowed canvases mismatch"},
        {"a canvas transposed",
         [&](Json& j) {
             // Keeps the stored list from its second entry onwards and swaps the sides of the
             // first, so the list still has nine well-formed pairs. The search relies on the
             // stored text having no space after the comma.
             j["metadata"]["canvases"] = "[[1280,800]" + canvases.substr(canvases.find(",[832"));
         },
         "M4 allowed canvases mismatch"},
        {"canvases with white space",
         [](Json& j) {
             // The same nine pairs with spaces and a line break must load, so the list has to be
             // compared as parsed JSON and not as text.
             j["metadata"]["canvases"] =
                 "[ [800, 1280], [832, 1248], [896, 1152], [960, 1088], [1024, 1024],\n"
                 "  [1088, 960], [1152, 896], [1248, 832], [1280, 800] ]";
         },
         nullptr},
        {"output type float32", [](Json& j) { j["outputs"][2]["type"] = "float32"; },
         "M4 face output contract mismatch"},
        {"missing output", [](Json& j) { j["outputs"].erase(3); },
         "M4 face output contract mismatch"},
    };
    for (const auto& c : cases) {
        // Each row edits a fresh copy, so the broken rules do not pile up from case to case.
        auto json = original_;
        c.edit(json);
        writeDescription(json);
        EXPECT_EQ(make(), c.message ? c.message : "(no failure)") << c.name;
    }
}

TEST_F(FaceContractTest, TheCascadeBytesAreCoveredByTheDigest) {
    // Both cascades, the proposing and the verifying one.
    for (const char* name :
         {"haarcascade_frontalface_alt2.xml", "lbpcascade_frontalface_improved.xml"}) {
        const auto cascade = face() / "ranged9" / name;
        const auto original = models::readBytes(cascade);
        auto bytes = original;
        const std::string threshold = "<stageThreshold>";
        const auto at = models::find(bytes, Bytes(threshold.begin(), threshold.end()));
        ASSERT_NE(at, std::string::npos) << name;
        // A digit of the first stage threshold changes: still a valid cascade.
        auto& digit = bytes[at + threshold.size() + 2];
        // A 5 becomes 6 and anything else becomes 5, so the byte is sure to change while the file
        // length stays the same.
        digit = digit == '5' ? '6' : '5';
        models::writeBytes(cascade, bytes);
        EXPECT_EQ(make(), "M4 face provenance mismatch") << name;
        // Putting the original back before the next round means only one cascade is altered at a
        // time.
        models::writeBytes(cascade, original);
    }
    // With both files restored the model loads again, which shows that the failures came from the
    // changed bytes alone.
    EXPECT_EQ(make(), "(no failure)");
}

TEST_F(FaceContractTest, TheNormalizationTableIsCheckedFirst) {
    const auto table = face() / "normalization.f16";
    const auto good = models::readBytes(table);
    // A broken model too: the table's failure comes before the model is read.
    writeDescription(nlohmann::json::object());
    // The valid table has 1536 bytes: three channels of 256 entries at two bytes each. The first
    // two rows miss that size by one byte on either side, and the third keeps the size so that
    // only the hash can catch it.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"1535 bytes", Bytes(good.begin(), good.end() - 1)},
        {"1537 bytes",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }()},
        {"one byte changed",
         [&] {
             auto b = good;
             // Byte 700 belongs to value 350, which is entry 94 of the second channel.
             b[700] ^= 1;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        models::writeBytes(table, c.bytes);
        EXPECT_EQ(make(), "Normalization LUT size/hash mismatch") << c.name;
    }
    // A missing table gives the same message as a damaged one.
    fs::remove(table);
    EXPECT_EQ(make(), "Normalization LUT size/hash mismatch");

    // With a good table, the units come next, then the model.
    models::writeBytes(table, good);
    // The description on disk is still an empty object, so getting the units message shows that
    // units are checked before the model is loaded.
    EXPECT_EQ(make(""), "units must be ane or cpu");
    EXPECT_THROW(face::m4::makeFlexibleEngine(face().string(), "gpu"), std::invalid_argument);
    // Searching backwards from position 0 is a starts-with test; the rest of the message is left
    // open.
    EXPECT_EQ(make("cpu").rfind("Load M4 face: native model ", 0), 0u);
}

TEST_F(FaceContractTest, CoreMlPackagesHaveNoCompilerHere) {
    // Removing the folder takes the native description with it, so the package is the only model
    // left to find.
    fs::remove_all(face() / "ranged9");
    fs::create_directories(face() / "ranged9" / "model.mlpackage");
    EXPECT_EQ(make(), "Compile M4 face: " + (face() / "ranged9" / "model.mlpackage").string() +
                          ": Core ML packages cannot be compiled on this system; this runtime "
                          "loads model.onnx or model.native.json");
    // The package is still present, yet the failure moves from compiling to loading, so a compiled
    // bundle takes precedence over a package.
    fs::create_directories(face() / "ranged9" / "model.mlmodelc");
    EXPECT_EQ(make().rfind("Load M4 face: ", 0), 0u);
}

} // namespace contract_test
