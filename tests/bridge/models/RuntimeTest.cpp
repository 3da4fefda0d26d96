/*
 * Tests the model runtime from the raw bytes up: the protocol buffer reader, the ONNX description,
 * the native JSON description, the search for a model in a folder, and the checks before a model
 * runs. Small encoders build ONNX messages by hand, so a case can hold exactly one mistake. Other
 * cases start from the shipped files and damage or edit them. Failures come back as results with a
 * text, and the tests compare that text in full, so rewording a message in the runtime means
 * changing it here too.
 */
#include "native/model_runtime/model_folder.h"
#include "native/model_runtime/model_loader.h"
#include "native/model_runtime/native_model_file.h"
#include "native/model_runtime/onnx_model_file.h"
#include "native/model_runtime/protobuf_wire.h"
#include "native/model_runtime/sha256.h"
#include "native/model_runtime/shipped_model_digests.h"
#include "tests/bridge/models/ModelTestSupport.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace zorvik;
using namespace zorvik::modelrt;
namespace models = zorvik::test::models;
using Bytes = std::vector<std::uint8_t>;

// A few protocol buffer encoders, to make the files these tests need.
void varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

Bytes integerField(std::uint32_t number, std::uint64_t value) {
    Bytes out;
    // The key is the field number shifted left by three, with the wire type in the low bits. Type
    // 0 means varint, so field 1 starts with 0x08.
    varint(out, std::uint64_t{number} << 3);
    varint(out, value);
    return out;
}

Bytes bytesField(std::uint32_t number, const Bytes& content) {
    Bytes out;
    // Wire type 2 marks content with a length in front, used for texts, bytes and nested messages
    // alike. Field 7 gives the key (7 << 3) | 2 = 0x3A.
    varint(out, (std::uint64_t{number} << 3) | 2);
    varint(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes textField(std::uint32_t number, std::string_view text) {
    return bytesField(number, Bytes(text.begin(), text.end()));
}

// A message is just its encoded fields one after another, so joining the parts is enough to build
// one, and joining two equal fields makes a repeated one.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A ValueInfoProto of a tensor with the given element type and dimensions
// (a negative dimension is written as a symbolic one).
Bytes valueInfo(std::string_view name, std::int32_t type, std::vector<std::int64_t> dims) {
    Bytes shape;
    for (const auto dim : dims) {
        // Each dimension is appended as another field 1 of the shape, so their order is kept.
        // Inside it, field 1 holds a fixed number and field 2 a symbolic name.
        shape = join(
            {shape, bytesField(1, dim < 0 ? textField(2, "n")
                                          : integerField(1, static_cast<std::uint64_t>(dim)))});
    }
    const Bytes tensor =
        join({integerField(1, static_cast<std::uint64_t>(type)), bytesField(2, shape)});
    // The tensor type is wrapped twice: field 1 of the type message, which is field 2 of the value
    // info. Field 1 of the value info is the name.
    return join({textField(1, name), bytesField(2, bytesField(1, tensor))});
}

Bytes metadata(std::string_view key, std::string_view value) {
    // Field 14 of an ONNX model is its list of metadata entries, so this result belongs beside the
    // graph, not inside it.
    return bytesField(14, join({textField(1, key), textField(2, value)}));
}

// Chains the two steps, parsing and describing, and passes on a failure of the first, so a case
// need not know which step refuses it.
Result<ModelDescription> describe(const Bytes& model) {
    auto file = parseOnnxModel(model);
    if (!file) {
        return file.failure();
    }
    return describeOnnxModel(*file, "test.onnx");
}

TEST(ProtobufWireTest, MalformedMessagesStopTheWalkWithAnError) {
    // Each message breaks one rule. For example, a length of 5 is announced with two bytes left,
    // and a 64-bit fixed value has two of its eight bytes. In the long varint nine bytes already
    // carry 63 bits, so the tenth may add one bit, and 0x02 is past that.
    const struct {
        const char* name;
        Bytes message;
    } cases[] = {
        {"truncated varint", {0x08, 0x80}},
        {"varint past 64 bits", {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}},
        {"length past the end", {0x0a, 0x05, 0x01, 0x02}},
        {"field number 0", {0x00, 0x01}},
        {"group wire type", {0x0b, 0x0c}},
        {"truncated fixed64", {0x09, 0x01, 0x02}},
    };
    for (const auto& c : cases) {
        protobuf::Reader reader(c.message);
        protobuf::Field field;
        // The walk ends in the same way at the end of a message and at damage, so the error text
        // has to be asked for afterwards.
        while (reader.next(field)) {
        }
        EXPECT_FALSE(reader.error().empty()) << c.name;
        // The model parser has to refuse the same bytes; it must not take a walk that stopped
        // early for a complete message.
        EXPECT_FALSE(parseOnnxModel(c.message)) << c.name;
    }
}

TEST(OnnxModelFileTest, ReadsTheShippedFocusModel) {
    const auto bytes = models::readBytes(models::shippedFolder() / "focus" / "model.onnx");
    auto file = parseOnnxModel(bytes);
    ASSERT_TRUE(file) << file.error();
    auto description = describeOnnxModel(*file, "focus");
    ASSERT_TRUE(description) << description.error();
    // The hash comes from the model's own source_sha256 metadata. A model without that entry gets
    // the hash of its graph, as the next test shows.
    EXPECT_EQ(description->sourceSha256, shipped::kFocusSourceSha256);
    EXPECT_EQ(description->metadataValue("source_sha256"), shipped::kFocusSourceSha256);
    EXPECT_EQ(description->metadataValue("implementation"), "classical-laplacian-energy-v1");
    ASSERT_EQ(description->inputs.size(), 1u); // the weights are not inputs
    EXPECT_EQ(description->inputs[0].name, "rgb");
    // A graph that really declares float16 at its boundary is refused, so this type comes from the
    // metadata that lists tensors carried as float32.
    EXPECT_EQ(description->inputs[0].type, ElementType::Float16);
    EXPECT_EQ(description->inputs[0].shape, (std::vector<std::int64_t>{1, 3, 512, 512}));
    ASSERT_NE(description->output("af_logits"), nullptr);
    EXPECT_EQ(description->output("af_logits")->shape, (std::vector<std::int64_t>{1, 128, 128}));
    EXPECT_EQ(description->output("defocus")->type, ElementType::Float16);
}

TEST(OnnxModelFileTest, BoundaryTypesShapesAndGraphRules) {
    // The two negative sizes become symbolic dimensions, which the metadata cases below then fill
    // in or contradict.
    const Bytes input = valueInfo("x", onnxFloat, {1, 3, -1, -1});
    const Bytes output = valueInfo("y", onnxFloat, {1, 5});
    // In a graph, field 11 is an input, field 12 an output and field 5 an initializer. The graph
    // itself is field 7 of the model.
    const Bytes graph = join({bytesField(11, input), bytesField(12, output)});
    const Bytes fp16Weight = bytesField(5, join({integerField(2, onnxFloat16), textField(8, "w")}));
    // The cases vary a plain accepted model, mostly by one added or changed part. The ranges case
    // asks for 4..4 where the graph fixes 3, and the short default shape has three entries for
    // four dimensions.
    const struct {
        const char* name;
        Bytes model;
        const char* failure; // null: accepted
    } cases[] = {
        {"plain float32", bytesField(7, graph), nullptr},
        {"no graph", metadata("a", "b"), "ONNX: the model holds no graph"},
        {"two graphs", join({bytesField(7, graph), bytesField(7, graph)}),
         "ONNX: the model holds more than one graph"},
        {"metadata key twice", join({bytesField(7, graph), metadata("k", "1"), metadata("k", "2")}),
         "ONNX: metadata key 'k' appears twice"},
        {"float16 initializer", bytesField(7, join({graph, fp16Weight})),
         "ONNX initializer 'w' is float16, which OpenCV 4.6 cannot load; store weights as float32"},
        {"float16 at the boundary",
         bytesField(
             7, join({bytesField(11, valueInfo("x", onnxFloat16, {1})), bytesField(12, output)})),
         "ONNX tensor 'x' is float16 at the graph boundary; OpenCV 4.6 exchanges float32 (declare "
         "float32 and list it in fp16_tensors_as_fp32)"},
        {"carried name unknown",
         join({bytesField(7, graph), metadata("fp16_tensors_as_fp32", "x,z")}),
         "ONNX metadata fp16_tensors_as_fp32 names 'z', which is no input or output of the graph"},
        {"ranges that exclude the fixed dimension",
         join({bytesField(7, graph), metadata("shape_ranges.x", "1..1,4..4,8..16,8..16")}),
         "ONNX metadata shape_ranges.x does not fit the graph's tensor 'x'"},
        {"default shape of the wrong rank",
         join({bytesField(7, graph), metadata("default_shape.x", "1,3,8")}),
         "ONNX metadata default_shape.x does not fit the graph's tensor 'x'"},
    };
    for (const auto& c : cases) {
        // Parser and description failures arrive through the same result, so the table need not
        // tell them apart.
        const auto description = describe(c.model);
        if (c.failure == nullptr) {
            EXPECT_TRUE(description) << c.name << ": " << description.error();
        } else {
            EXPECT_EQ(description.error(), c.failure) << c.name;
        }
    }

    // Here all the metadata fits: the fixed 1 and 3 are repeated, and 832 and 1248 lie within
    // 800..1280.
    const auto ranged =
        describe(join({bytesField(7, graph), metadata("fp16_tensors_as_fp32", "x"),
                       metadata("default_shape.x", "1,3,832,1248"),
                       metadata("shape_ranges.x", "1..1,3..3,800..1280,800..1280")}));
    ASSERT_TRUE(ranged) << ranged.error();
    const auto& x = ranged->inputs.at(0);
    EXPECT_EQ(x.type, ElementType::Float16);
    // The default shape takes the place of the symbolic sizes, while the ranges are kept beside
    // it.
    EXPECT_EQ(x.shape, (std::vector<std::int64_t>{1, 3, 832, 1248}));
    EXPECT_EQ(x.ranges, (std::vector<DimensionRange>{{1, 1}, {3, 3}, {800, 1280}, {800, 1280}}));
    // The output is not named in fp16_tensors_as_fp32, so it keeps the type the graph declares.
    EXPECT_EQ(ranged->output("y")->type, ElementType::Float32);
    // The hash covers the bytes of the graph message alone, without its key and length and without
    // the metadata around it.
    EXPECT_EQ(ranged->sourceSha256, sha256Hex(graph));
}

// A refusal is fine, a crash is a bug: every truncation and many single-byte
// changes of a real file go through the reader (the sanitizer builds watch
// the reads).
TEST(OnnxModelFileTest, DamagedFilesAreRefusedNotCrashedOn) {
    const auto original = models::readBytes(models::shippedFolder() / "focus" / "model.onnx");
    std::size_t refused = 0;
    for (std::size_t length = 0; length < original.size(); ++length) {
        const Bytes truncated(original.begin(), original.begin() + static_cast<long>(length));
        // Counts the refusals instead of demanding one for each length, because a cut that falls
        // between two top-level fields can leave a shorter but well-formed message.
        refused += describe(truncated) ? 0 : 1;
    }
    EXPECT_GT(refused, original.size() / 2);
    for (std::size_t at = 0; at < original.size(); ++at) {
        // The masks change the lowest bit, the highest bit and all bits. The highest bit is the
        // one that says whether a varint goes on, so flipping it shifts where the following fields
        // begin.
        for (const std::uint8_t mask : {0x01, 0x80, 0xff}) {
            Bytes damaged = original;
            damaged[at] ^= mask;
            const auto description = describe(damaged);
            // Some changes hit bytes that do not affect the structure, so acceptance is allowed.
            // Even then the source hash must be a full SHA-256 in hex, 32 bytes as 64 digits.
            if (description) {
                EXPECT_EQ(description->sourceSha256.size(), 64u);
            }
        }
    }
}

TEST(ModelLoaderTest, TruncatedNativeDescriptionsAreRefused) {
    const auto original =
        models::readBytes(models::shippedFolder() / "m4-face" / "ranged9" / "model.native.json");
    const std::string text(original.begin(), original.end());
    // The last two cuts are left out, since a text that has lost no more than trailing white space
    // can still be complete JSON. Writing the bound as an addition also avoids wrapping below zero
    // for a very short text.
    for (std::size_t length = 0; length + 2 < text.size(); ++length) {
        EXPECT_FALSE(parseNativeModel(std::string_view(text).substr(0, length), "x")) << length;
    }
    // The uncut text must be accepted; otherwise the refusals above would prove nothing.
    EXPECT_TRUE(parseNativeModel(text, "x"));
}

TEST(ModelLoaderTest, LocatesModelsByTheFileInTheFolder) {
    test::TempDirectory dir;
    // The contents are no real models. Finding a model goes by names and file types, and the
    // contents matter only once it is loaded.
    dir.write("onnx/model.onnx", "x");
    dir.write("native/model.native.json", "{}");
    dir.write("both/model.onnx", "x");
    dir.write("both/model.native.json", "{}");
    dir.makeDirectory("compiled/model.mlmodelc");
    dir.makeDirectory("package/model.mlpackage");
    dir.makeDirectory("empty");
    dir.write("loose/other.bin", "x");
    const auto at = [&](const char* relative) {
        return (dir / relative).string();
    };
    // A folder, a folder with a trailing slash and the file itself all lead to the same model
    // file. If no single file can be chosen, as with a folder that is empty or holds two models,
    // the location keeps the path that was asked for.
    const struct {
        std::string path;
        ModelFileKind kind;
        std::string file;
    } cases[] = {
        {at("onnx"), ModelFileKind::Onnx, at("onnx/model.onnx")},
        {at("onnx") + "/", ModelFileKind::Onnx, at("onnx/model.onnx")},
        {at("onnx/model.onnx"), ModelFileKind::Onnx, at("onnx/model.onnx")},
        {at("native"), ModelFileKind::Native, at("native/model.native.json")},
        {at("both"), ModelFileKind::Ambiguous, at("both")},
        {at("compiled"), ModelFileKind::CoreMLCompiled, at("compiled/model.mlmodelc")},
        {at("compiled/model.mlmodelc"), ModelFileKind::CoreMLCompiled,
         at("compiled/model.mlmodelc")},
        {at("package"), ModelFileKind::CoreMLPackage, at("package/model.mlpackage")},
        {at("empty"), ModelFileKind::Missing, at("empty")},
        {at("absent"), ModelFileKind::Missing, at("absent")},
        {at("loose/other.bin"), ModelFileKind::Unsupported, at("loose/other.bin")},
    };
    for (const auto& c : cases) {
        const auto location = locateModel(c.path);
        EXPECT_EQ(location.kind, c.kind) << c.path;
        EXPECT_EQ(location.file, c.file) << c.path;
    }
    // Locating does not fail by itself; the kind it found becomes an error text when the model is
    // loaded.
    EXPECT_EQ(loadModel(locateModel(at("package"))).error(),
              at("package/model.mlpackage") +
                  ": Core ML packages cannot be compiled on this system; this runtime loads "
                  "model.onnx or model.native.json");
    EXPECT_EQ(loadModel(locateModel(at("empty"))).error(),
              at("empty") + ": no model.onnx or model.native.json");
}

TEST(ModelLoaderTest, NativeDescriptionsAreStrictAndStayInTheirFolder) {
    test::TempDirectory dir;
    models::copyShippedFolder(dir / "FocusFace");
    const auto folder = dir / "FocusFace" / "m4-face" / "ranged9";
    const auto original = nlohmann::json::parse(models::readBytes(folder / "model.native.json"));
    // The cascade one level up: reachable only by a path the loader refuses.
    std::filesystem::copy_file(folder / "haarcascade_frontalface_alt2.xml",
                               dir / "FocusFace" / "m4-face" / "outside.xml");
    std::filesystem::create_symlink("../outside.xml", folder / "linked.xml");

    const struct {
        const char* name;
        // Each edit changes one thing in the parsed description; the rest stays as shipped, so no
        // other rule should be broken.
        std::function<void(nlohmann::json&)> edit;
        const char* failure; // after "native model <path>: " unless it starts with "cascade"
    } cases[] = {
        {"unknown key", [](auto& j) { j["extra"] = 1; },
         "the description has the unknown key \"extra\""},
        {"format", [](auto& j) { j["format"] = "other"; },
         "the format is not \"zorvik-native-model\""},
        {"version", [](auto& j) { j["format_version"] = 2; }, "format_version is not 1"},
        {"parameter with a line break", [](auto& j) { j["parameters"]["min_size"] = "32\nx=1"; },
         "parameter \"min_size\" is not a plain key with a one-line text"},
        {"metadata that is no text", [](auto& j) { j["metadata"]["batch_size"] = 1; },
         "metadata \"batch_size\" is not a text"},
        {"unknown type", [](auto& j) { j["inputs"][0]["type"] = "int8"; },
         "inputs entry has the unknown type \"int8\""},
        {"range without the default",
         [](auto& j) {
             // Index 2 is the third dimension. The case works because the shipped default for it
             // lies outside 800..810; a new default inside that range would need another range
             // here.
             j["inputs"][0]["shape_ranges"][2] = {800, 810};
         },
         "inputs entry shape_ranges entry does not contain the default shape"},
        {"unknown operator", [](auto& j) { j["operator"] = "unknown-v1"; },
         "no operator 'unknown-v1' is registered"},
        {"cascade above the folder", [](auto& j) { j["parameters"]["cascade"] = "../outside.xml"; },
         "cascade face operator: the cascade must be a file of the model folder"},
        {"cascade in a subfolder", [](auto& j) { j["parameters"]["cascade"] = "sub/x.xml"; },
         "cascade face operator: the cascade must be a file of the model folder"},
        {"unknown parameter", [](auto& j) { j["parameters"]["speed"] = "1"; },
         "cascade face parameters: unknown key \"speed\""},
        {"bad scale factor", [](auto& j) { j["parameters"]["scale_factor"] = "1,1"; },
         "cascade face parameters: scale_factor is out of range"},
        {"verifier above the folder",
         [](auto& j) { j["parameters"]["verifier_cascade"] = "../outside.xml"; },
         "cascade face operator: the cascade must be a file of the model folder"},
        {"no verifier", [](auto& j) { j["parameters"].erase("verifier_cascade"); },
         "cascade face parameters: missing \"verifier_cascade\""},
        {"verify side too small", [](auto& j) { j["parameters"]["verify_side"] = "23"; },
         "cascade face parameters: verify_side is out of range"},
        {"verify side too large", [](auto& j) { j["parameters"]["verify_side"] = "513"; },
         "cascade face parameters: verify_side is out of range"},
    };
    // Errors in the description name its file, while those of the cascade operator start with
    // their own text and have no such prefix.
    const std::string prefix = "native model " + (folder / "model.native.json").string() + ": ";
    for (const auto& c : cases) {
        // A fresh copy for each case, so the edits do not add up even though the same file is
        // overwritten each time.
        auto description = original;
        c.edit(description);
        const auto text = description.dump();
        models::writeBytes(folder / "model.native.json", Bytes(text.begin(), text.end()));
        const auto loaded = loadModel(locateModel(folder.string()));
        // Stops at the first description that loads by mistake, because there is no error text to
        // compare.
        ASSERT_FALSE(loaded) << c.name;
        const std::string failure = c.failure;
        if (failure.starts_with("cascade")) {
            EXPECT_EQ(loaded.error(), failure) << c.name;
        } else {
            EXPECT_EQ(loaded.error(), prefix + failure) << c.name;
        }
    }

    auto linked = original;
    // The link has a plain name inside the folder, so it passes the rule on names and is refused
    // only when the file is opened. The expected text is the system's error for opening a link
    // that must not be followed.
    linked["parameters"]["cascade"] = "linked.xml";
    const auto text = linked.dump();
    models::writeBytes(folder / "model.native.json", Bytes(text.begin(), text.end()));
    const auto loaded = loadModel(locateModel(folder.string()));
    EXPECT_EQ(loaded.error(),
              (folder / "linked.xml").string() + ": Too many levels of symbolic links");
}

TEST(ModelLoaderTest, OnnxExecutorChecksInputShapes) {
    auto loaded = loadModel(locateModel((models::shippedFolder() / "focus").string()));
    ASSERT_TRUE(loaded) << loaded.error();
    // The number of values matches the shape given below, 3 * 512 * 256, so the one thing wrong is
    // that the model declares 512 x 512.
    std::vector<float> values(3 * 512 * 256);
    const InputTensor narrow{"rgb", {1, 3, 512, 256}, values};
    const std::string names[] = {"defocus"};
    EXPECT_EQ(loaded->executor->run(std::span(&narrow, 1), names).error(),
              "input 'rgb' does not fit the model's declared shape");
    // This input has the same unfitting shape, yet the error is about the name, so the name is
    // looked up before the shape is checked.
    const InputTensor unknown{"bgr", {1, 3, 512, 256}, values};
    EXPECT_EQ(loaded->executor->run(std::span(&unknown, 1), names).error(),
              "model has no input 'bgr'");
}

TEST(ModelFolderTest, TheBuildPlacesTheModelFolderNextToTheExecutable) {
    char buffer[4096];
    // readlink does not end the text with a null byte, so the string is built from the returned
    // length. A failure gives -1 and is caught by the check that follows.
    const auto length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(length, 0);
    const std::filesystem::path executable(std::string(buffer, static_cast<std::size_t>(length)));
    // The folder is found from the place of the executable, not from the working directory, so the
    // tests can be started from anywhere.
    EXPECT_EQ(std::filesystem::path(shippedModelDirectory()),
              std::filesystem::weakly_canonical(executable).parent_path() / "FocusFace");
    for (const char* file :
         {"focus/model.onnx", "focus-defocus-q2048/model.onnx", "m4-face/normalization.f16",
          "m4-face/ranged9/model.native.json", "m4-face/ranged9/haarcascade_frontalface_alt2.xml",
          "m4-face/ranged9/lbpcascade_frontalface_improved.xml"}) {
        // Both cascades and the table are checked along with the models, since the face model
        // needs more than its description file.
        EXPECT_TRUE(std::filesystem::is_regular_file(shippedModelDirectory() + "/" + file)) << file;
    }
}

} // namespace
