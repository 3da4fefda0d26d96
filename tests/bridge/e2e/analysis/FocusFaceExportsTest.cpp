/*
 * Calls the focus and face analysis through its C exports on a portrait, a landscape and synthetic
 * RAW files, and checks the JSON, the two masks, the messages, the resource counts and the answer
 * to a stop. The fixture puts a memory sink into the shared signpost log, so a test can ask which
 * stages began; two tests swap in a sink that cancels the request as a stage begins. Loaded models
 * and the statistics outlast a single test, so tests prepare the models themselves where loading
 * would disturb them, and compare handle counts with a baseline.
 */
#include "Bridge/ZorvikBridge.h"
#include "native/analysis/face/m4/face_engine.h"
#include "native/core/io/optical_native/split_focus_face_engine.h"
#include "native/optical/decoded_sources.h"
#include "native/optical/stage_marker.h"
#include "tests/bridge/e2e/analysis/AnalysisFixtures.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace zorvik;
using namespace zorvik::test::e2e;
using nlohmann::json;

// A view of pixels that belong to the analysis, four bytes each. Nothing here frees them, and they
// must not be read once the handle is freed.
struct Mask {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t length = 0;
};

// Index 0 is the clarity mask and 1 the face mask. For another index the export answers null and
// sets the sizes to 0, so a loop over length then reads nothing.
Mask mask(const ZorvikFocusFaceAnalysis* analysis, std::int32_t index) {
    Mask m;
    m.pixels = zorvik_focus_face_mask(analysis, index, &m.width, &m.height, &m.length);
    return m;
}

// Records the optical stage markers opened during one test.
class FocusFaceExportsTest : public ::testing::Test {
protected:
    // setSink hands back the sink it replaces. TearDown must restore it, or the events of later
    // tests would still go to this test's sink.
    void SetUp() override { previous_ = optical::signpostLog().setSink(sink_); }
    void TearDown() override { optical::signpostLog().setSink(previous_); }

    // Looks for a Begin event whose whole message is the stage's name, among the events the sink
    // holds at this moment. To ask about one call only, clear the sink before it; events that went
    // to another sink are not seen here.
    bool stageOpened(const std::string& stage) const {
        const auto events = sink_->events();
        return std::any_of(events.begin(), events.end(), [&](const trace::Event& event) {
            return event.phase == trace::Event::Phase::Begin && event.message == stage;
        });
    }

    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        return folder_.write(name, bytes.data(), bytes.size());
    }

    // Checks what every analysis holds and returns its JSON.
    json checkedAnalysis(const ZorvikFocusFaceAnalysis* analysis, int width, int height) {
        const char* text = zorvik_focus_face_json(analysis);
        EXPECT_NE(text, nullptr);
        json parsed = json::parse(text);
        EXPECT_EQ(parsed["schema"], "m4-focus-face-app-v2");
        EXPECT_EQ(parsed["focusSHA"], std::string(splitfocus::kFocusSha));
        EXPECT_EQ(parsed["faceSHA"], std::string(face::m4::kWeightSha));
        // The digests the library reports are the ones its analyses carry.
        EXPECT_EQ(parsed["focusSHA"], std::string(zorvik_focus_model_sha256()));
        EXPECT_EQ(parsed["faceSHA"], std::string(zorvik_face_model_sha256()));
        // 0.5 is exact in binary, so it can be compared for equality.
        EXPECT_EQ(parsed["faceThreshold"], 0.5);
        EXPECT_EQ(parsed["faceGeometry"], "boxes");
        EXPECT_EQ(parsed["imageWidth"], width);
        EXPECT_EQ(parsed["imageHeight"], height);
        // The point is a fraction of the photo's width and height, not a pixel position, so it
        // must stay within 0 to 1 whatever the size.
        EXPECT_GE(parsed["pointX"].get<double>(), 0.0);
        EXPECT_LE(parsed["pointX"].get<double>(), 1.0);
        EXPECT_GE(parsed["pointY"].get<double>(), 0.0);
        EXPECT_LE(parsed["pointY"].get<double>(), 1.0);
        // One display pixel per 2 x 2 photo cell.
        for (std::int32_t index : {0, 1}) {
            const Mask m = mask(analysis, index);
            EXPECT_NE(m.pixels, nullptr);
            // Rounds up, so that an odd last column or row still has its cell: 512 gives 256, and
            // 641 would give 321. A 512 x 512 photo therefore has masks of 256 x 256 x 4 = 262,144
            // bytes.
            EXPECT_EQ(m.width, (width + 1) / 2) << index;
            EXPECT_EQ(m.height, (height + 1) / 2) << index;
            EXPECT_EQ(m.length, static_cast<std::size_t>(m.width) * m.height * 4) << index;
        }
        const Mask clarity = mask(analysis, 0);
        // Bad pixels are counted and checked once, so a broken mask gives one failure instead of
        // one for each of its 65,536 pixels at 512 x 512.
        std::size_t badClarity = 0;
        for (std::size_t i = 0; i < clarity.length; i += 4) {
            const std::uint8_t* p = clarity.pixels + i;
            // The first byte must be 0 and the other three share one value of at most 90: (0, 40,
            // 40, 40) passes, while (0, 91, 91, 91) and (0, 40, 40, 255) do not.
            badClarity += (p[0] != 0 || p[1] > 90 || p[1] != p[2] || p[1] != p[3]) ? 1 : 0;
        }
        EXPECT_EQ(badClarity, 0u);
        const Mask faces = mask(analysis, 1);
        std::size_t badFace = 0;
        for (std::size_t i = 0; i < faces.length; i += 4) {
            const std::uint8_t* p = faces.pixels + i;
            // A face pixel is either all zero or exactly the outline's colour. A blended edge, say
            // (105, 35, 105, 105), counts as bad.
            const bool clear = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
            const bool outline = p[0] == 210 && p[1] == 70 && p[2] == 210 && p[3] == 210;
            badFace += clear || outline ? 0 : 1;
        }
        EXPECT_EQ(badFace, 0u);
        return parsed;
    }

    // Counts the pixels whose fourth byte is not 0. That byte is 210 in the outline and 0 in a
    // clear pixel, the two values checkedAnalysis allows.
    static std::size_t outlinePixels(const ZorvikFocusFaceAnalysis* analysis) {
        const Mask faces = mask(analysis, 1);
        std::size_t count = 0;
        for (std::size_t i = 0; i < faces.length; i += 4) {
            count += faces.pixels[i + 3] != 0 ? 1 : 0;
        }
        return count;
    }

    test::TempDirectory folder_;
    const std::string models_ = modelDirectory();
    std::shared_ptr<trace::MemorySink> sink_ = std::make_shared<trace::MemorySink>();
    std::shared_ptr<trace::Sink> previous_;
};

// The portrait through each of the three exports: the same analysis, with
// the astronaut's face, its clarity, and the focus point.
TEST_F(FocusFaceExportsTest, PathDescriptorAndSnapshotGiveTheSameAnalysis) {
    const auto bytes = astronautJpeg();
    const auto path = write("astronaut.jpg", bytes);
    const auto request = newRequest();
    // Starts as a pointer that is neither null nor valid, so the check for null after the call
    // proves that a success writes null, and that the export does not use the old value.
    char* error = reinterpret_cast<char*>(1);

    AnalysisHandle byPath(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error));
    ASSERT_TRUE(byPath) << takeMessage(error);
    EXPECT_EQ(error, nullptr);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    AnalysisHandle byDescriptor(
        zorvik_focus_face_analyze_fd(fd, 0, models_.c_str(), request.get(), &error));
    ASSERT_TRUE(byDescriptor) << takeMessage(error);
    // The descriptor stays open and unmoved.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    ::close(fd);

    const auto snapshot = snapshotOf(bytes, folder_.path(), "frozen.jpg");
    AnalysisHandle bySnapshot(zorvik_focus_face_analyze_snapshot(snapshot.get(), 0, models_.c_str(),
                                                                 request.get(), &error));
    ASSERT_TRUE(bySnapshot) << takeMessage(error);

    const json parsed = checkedAnalysis(byPath.get(), 512, 512);
    EXPECT_EQ(parsed["cameraRecorded"], false);
    // Stops the test here when no face was found, because the first region is read next.
    ASSERT_FALSE(parsed["regions"].empty());
    const json& face = parsed["regions"][0];
    EXPECT_GE(face["meanProbability"].get<double>(), 0.5);
    EXPECT_GT(face["width"].get<double>(), 0.05);
    EXPECT_EQ(face["pixels"], 1024);
    // Checked before the value is read, because get<double> throws on a JSON null and would hide
    // which check failed.
    ASSERT_TRUE(face["meanClarity"].is_number());
    EXPECT_GE(face["meanClarity"].get<double>(), 0.0);
    EXPECT_LE(face["meanClarity"].get<double>(), 1.0);
    EXPECT_TRUE(face["containsFocus"].is_boolean());
    // focusOnFace must be true exactly when at least one region says it contains the focus point,
    // so it is worked out again from the regions.
    bool anyContains = false;
    for (const json& region : parsed["regions"]) {
        anyContains = anyContains || region["containsFocus"].get<bool>();
    }
    EXPECT_EQ(parsed["focusOnFace"], anyContains);
    EXPECT_GT(outlinePixels(byPath.get()), 0u);

    // The same bytes give the same answer whichever way they came.
    EXPECT_STREQ(zorvik_focus_face_json(byDescriptor.get()), zorvik_focus_face_json(byPath.get()));
    EXPECT_STREQ(zorvik_focus_face_json(bySnapshot.get()), zorvik_focus_face_json(byPath.get()));
    for (std::int32_t index : {0, 1}) {
        const Mask a = mask(byPath.get(), index);
        const Mask b = mask(bySnapshot.get(), index);
        // std::equal reads a.length bytes from both masks, so differing lengths have to end the
        // test before it runs.
        ASSERT_EQ(a.length, b.length);
        EXPECT_TRUE(std::equal(a.pixels, a.pixels + a.length, b.pixels)) << index;
    }
}

// Works on the text itself, because nlohmann::json sorts the keys of an object and a parsed copy
// would no longer show the order they were written in.
TEST_F(FocusFaceExportsTest, JsonKeysComeInTheirOrderOnOneLine) {
    const auto path = write("astronaut.jpg", astronautJpeg());
    const auto request = newRequest();
    AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), nullptr));
    ASSERT_TRUE(analysis);
    const std::string text = zorvik_focus_face_json(analysis.get());
    const std::string prefix = "{\"schema\":\"m4-focus-face-app-v2\",\"focusSHA\":\"" +
                               std::string(splitfocus::kFocusSha) + "\",\"faceSHA\":\"" +
                               std::string(face::m4::kWeightSha) +
                               "\",\"faceThreshold\":0.5,\"faceGeometry\":\"boxes\","
                               "\"imageWidth\":512,\"imageHeight\":512,\"pointX\":";
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the prefix.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
    std::size_t at = 0;
    // Each search starts where the last key was found, so a key that comes too early is missed and
    // fails. The values between the keys are left open. The regions key includes the opening of
    // its first entry, so the photo must have a face.
    for (const char* key :
         {"\"pointY\":", "\"cameraRecorded\":", "\"focusOnFace\":", "\"regions\":[{\"x\":",
          "\"y\":", "\"width\":", "\"height\":", "\"pixels\":1024,", "\"meanProbability\":",
          "\"meanClarity\":", "\"nativeDetailFraction\":", "\"containsFocus\":"}) {
        const std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in " << text;
        at = found;
    }
    // Closes the last region, the array and the object: nothing may follow the regions.
    EXPECT_EQ(text.substr(text.size() - 3), "}]}");
}

// A handle counts among the analyses, with its JSON and masks, until freed.
TEST_F(FocusFaceExportsTest, AHandleIsCountedUntilItIsFreed) {
    const auto path = write("astronaut.jpg", astronautJpeg());
    const auto request = newRequest();
    // The counts cover the whole process, so the test compares with what was there before instead
    // of with 0.
    std::size_t before = 0;
    std::size_t beforeBytes = 0;
    zorvik_optical_resource_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &before, &beforeBytes, nullptr);
    // Held as a plain pointer, because the test frees it midway to see the counts fall again.
    auto* analysis =
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), nullptr);
    ASSERT_NE(analysis, nullptr);
    std::size_t during = 0;
    std::size_t duringBytes = 0;
    std::size_t activeCalls = 0;
    zorvik_optical_resource_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, &activeCalls, &during, &duringBytes,
                                       nullptr);
    EXPECT_EQ(during, before + 1);
    // The bytes of a handle are its JSON text without the closing zero, plus both masks. For this
    // 512 x 512 photo the masks make 2 x 262,144 = 524,288 bytes.
    const std::size_t expected = std::string(zorvik_focus_face_json(analysis)).size() +
                                 mask(analysis, 0).length + mask(analysis, 1).length;
    EXPECT_EQ(duringBytes, beforeBytes + expected);
    // Counts the calls still running, not the handles: the call has returned, although its result
    // is alive.
    EXPECT_EQ(activeCalls, 0u);
    zorvik_focus_face_free(analysis);
    std::size_t after = 0;
    std::size_t afterBytes = 0;
    zorvik_optical_resource_statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, &after, &afterBytes, nullptr);
    EXPECT_EQ(after, before);
    EXPECT_EQ(afterBytes, beforeBytes);
    // The slot was given back.
    std::size_t active = 1;
    std::size_t peak = 0;
    // active was set to 1 beforehand, so the 0 expected next must have been written by this call.
    // The peak does not fall when a slot is given back, so it still shows at least the slot this
    // analysis used.
    zorvik_decoded_source_statistics(&active, nullptr, &peak, nullptr, nullptr);
    EXPECT_EQ(active, 0u);
    EXPECT_GE(peak, 1u);
}

TEST_F(FocusFaceExportsTest, APhotoWithoutFacesHasNoRegionsAndAnEmptyFaceMask) {
    // At 800 x 600 the short edge stays above the 512 pixels the analysis demands; the 400 x 300
    // landscape in a later test is refused for that reason.
    const auto path = write("landscape.jpg", landscapeJpeg(800, 600));
    const auto request = newRequest();
    char* error = nullptr;
    AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error));
    ASSERT_TRUE(analysis) << takeMessage(error);
    const json parsed = checkedAnalysis(analysis.get(), 800, 600);
    EXPECT_TRUE(parsed["regions"].empty());
    EXPECT_EQ(parsed["focusOnFace"], false);
    EXPECT_EQ(parsed["cameraRecorded"], false);
    EXPECT_EQ(outlinePixels(analysis.get()), 0u);
    // Without faces the array is written empty, not left out, and is still the last thing in the
    // text.
    EXPECT_NE(std::string(zorvik_focus_face_json(analysis.get())).find("\"regions\":[]}"),
              std::string::npos);
}

// A RAW file's camera focus point becomes the reported point, by path and
// from a snapshot; without one the found point is reported.
TEST_F(FocusFaceExportsTest, ARawFilesCameraPointIsReported) {
    // The embedded preview is the picture that gets analysed, which is why a size of 640 x 520 is
    // expected below.
    test::ArwOptions options;
    options.preview = landscapeJpeg(640, 520);
    const auto withPoint = test::makeSyntheticArw(options);
    // Changed only after the first file was built, so the two files differ in this option alone;
    // with -1 the analysis finds no camera point.
    options.focusMode = -1;
    const auto withoutPoint = test::makeSyntheticArw(options);
    const auto request = newRequest();
    char* error = nullptr;

    const auto path = write("camera.arw", withPoint);
    AnalysisHandle byPath(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error));
    ASSERT_TRUE(byPath) << takeMessage(error);
    const json parsed = checkedAnalysis(byPath.get(), 640, 520);
    EXPECT_EQ(parsed["cameraRecorded"], true);
    // The camera's point is divided by a frame of 6000 x 4000, not by the preview's size. The
    // fractions, about 0.50008 and 0.25013, lie near (320, 130) in the 640 x 520 preview.
    EXPECT_DOUBLE_EQ(parsed["pointX"].get<double>(), 3000.5 / 6000);
    EXPECT_DOUBLE_EQ(parsed["pointY"].get<double>(), 1000.5 / 4000);

    const auto snapshot = snapshotOf(withPoint, folder_.path(), "frozen.arw");
    // The second argument, 1, declares the snapshot to be RAW; for the JPEG snapshots above it is
    // 0.
    AnalysisHandle bySnapshot(zorvik_focus_face_analyze_snapshot(snapshot.get(), 1, models_.c_str(),
                                                                 request.get(), &error));
    ASSERT_TRUE(bySnapshot) << takeMessage(error);
    EXPECT_STREQ(zorvik_focus_face_json(bySnapshot.get()), zorvik_focus_face_json(byPath.get()));

    const auto plain = snapshotOf(withoutPoint, folder_.path(), "plain.arw");
    AnalysisHandle found(
        zorvik_focus_face_analyze_snapshot(plain.get(), 1, models_.c_str(), request.get(), &error));
    ASSERT_TRUE(found) << takeMessage(error);
    const json foundJson = json::parse(zorvik_focus_face_json(found.get()));
    EXPECT_EQ(foundJson["cameraRecorded"], false);
}

// Each export has one message for all its bad arguments, and the arguments must be refused before
// any work begins.
TEST_F(FocusFaceExportsTest, ArgumentsAreCheckedFirst) {
    const auto request = newRequest();
    const auto snapshot = snapshotOf(astronautJpeg(), folder_.path(), "frozen.jpg");
    const char* models = models_.c_str();
    struct Case {
        // Takes the error pointer as its parameter, so that the loop can run the same bad call
        // with a place for the message and without one.
        std::function<ZorvikFocusFaceAnalysis*(char**)> call;
        const char* message;
    };
    const char* const pathMessage = "Invalid focus/face request";
    const char* const fdMessage = "Invalid focus/face descriptor request";
    const char* const snapshotMessage = "Invalid focus/face snapshot request";
    // Each case spoils one argument and keeps the others acceptable. The photo "/a.jpg" need not
    // exist and descriptor 0 need not hold a picture, because the refusal rests on the arguments
    // alone. A 2 is neither of the two values, 0 and 1, that the RAW argument takes.
    const Case cases[] = {
        {[&](char** e) { return zorvik_focus_face_analyze(nullptr, models, request.get(), e); },
         pathMessage},
        {[&](char** e) { return zorvik_focus_face_analyze("/a.jpg", nullptr, request.get(), e); },
         pathMessage},
        {[&](char** e) { return zorvik_focus_face_analyze("/a.jpg", models, nullptr, e); },
         pathMessage},
        {[&](char** e) { return zorvik_focus_face_analyze_fd(-1, 0, models, request.get(), e); },
         fdMessage},
        {[&](char** e) { return zorvik_focus_face_analyze_fd(0, 2, models, request.get(), e); },
         fdMessage},
        {[&](char** e) { return zorvik_focus_face_analyze_fd(0, 0, nullptr, request.get(), e); },
         fdMessage},
        {[&](char** e) { return zorvik_focus_face_analyze_fd(0, 0, models, nullptr, e); },
         fdMessage},
        {[&](char** e) {
             return zorvik_focus_face_analyze_snapshot(nullptr, 0, models, request.get(), e);
         },
         snapshotMessage},
        {[&](char** e) {
             return zorvik_focus_face_analyze_snapshot(snapshot.get(), 2, models, request.get(), e);
         },
         snapshotMessage},
        {[&](char** e) {
             return zorvik_focus_face_analyze_snapshot(snapshot.get(), 0, nullptr, request.get(),
                                                       e);
         },
         snapshotMessage},
        {[&](char** e) {
             return zorvik_focus_face_analyze_snapshot(snapshot.get(), 0, models, nullptr, e);
         },
         snapshotMessage},
    };
    for (const Case& c : cases) {
        char* error = nullptr;
        EXPECT_EQ(c.call(&error), nullptr);
        EXPECT_EQ(takeMessage(error), c.message);
        // A NULL error pointer only suppresses the message.
        EXPECT_EQ(c.call(nullptr), nullptr);
    }
    // Not even the outermost stage began. A request that is already stopped, in contrast, does
    // open it, as a later test shows.
    EXPECT_FALSE(stageOpened("App.FocusFace"));
}

// Goes through failures that come after the argument check: the file's name, the model directory,
// the file itself, the picture's size and its format. Each must return null with a message.
TEST_F(FocusFaceExportsTest, FailuresOfDecodingAndOfTheModelsComeBackAsMessages) {
    const auto request = newRequest();
    char* error = nullptr;
    // The bytes are a good JPEG, so the refusal comes from the extension and not from the content.
    const auto png = write("picture.png", astronautJpeg());
    EXPECT_EQ(zorvik_focus_face_analyze(png.c_str(), models_.c_str(), request.get(), &error),
              nullptr);
    EXPECT_EQ(takeMessage(error), "Unsupported photo extension: " + png.string());

    const auto photo = write("astronaut.jpg", astronautJpeg());
    // An empty directory gets past the argument check that refuses null, and so fails with a
    // message of its own.
    EXPECT_EQ(zorvik_focus_face_analyze(photo.c_str(), "", request.get(), &error), nullptr);
    EXPECT_EQ(takeMessage(error), "Missing focus/face model directory");

    const auto missing = (folder_ / "missing.jpg").string();
    EXPECT_EQ(zorvik_focus_face_analyze(missing.c_str(), models_.c_str(), request.get(), &error),
              nullptr);
    // Only the file's name is looked for, so the rest of the wording may change.
    EXPECT_NE(takeMessage(error).find("missing.jpg"), std::string::npos);

    // A photo below the analysis size.
    const auto small = write("small.jpg", landscapeJpeg(400, 300));
    // The short edge is 300, under the 512 in the message, although the JPEG itself decodes.
    EXPECT_EQ(zorvik_focus_face_analyze(small.c_str(), models_.c_str(), request.get(), &error),
              nullptr);
    EXPECT_EQ(takeMessage(error),
              "RAW AF requires tightly packed upright RGB8,short edge>=512,<=100MP");

    // A JPEG claimed to be RAW.
    const auto snapshot = snapshotOf(astronautJpeg(), folder_.path(), "frozen.jpg");
    EXPECT_EQ(zorvik_focus_face_analyze_snapshot(snapshot.get(), 1, models_.c_str(), request.get(),
                                                 &error),
              nullptr);
    EXPECT_FALSE(takeMessage(error).empty());
    std::size_t active = 1;
    // Every failed call must have given its decode slot back. There are only two, so a failure
    // that kept one would soon leave later analyses waiting.
    zorvik_decoded_source_statistics(&active, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 0u);
}

// The stop is already set when the call begins. It must be noticed before the photo is decoded or
// the models are loaded, by path and by descriptor alike.
TEST_F(FocusFaceExportsTest, ARequestStoppedBeforeTheCallDecodesNothing) {
    const auto path = write("astronaut.jpg", astronautJpeg());
    const auto request = newRequest();
    zorvik_focus_request_cancel(request.get());
    char* error = nullptr;
    EXPECT_EQ(zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error),
              nullptr);
    // Null with no message is how a caller tells a stop from a failure, which returns null with a
    // message.
    EXPECT_EQ(error, nullptr);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(zorvik_focus_face_analyze_fd(fd, 0, models_.c_str(), request.get(), &error), nullptr);
    ::close(fd);
    EXPECT_EQ(error, nullptr);
    // The outer stage did open, which shows that the sink was listening and gives the two checks
    // for absent stages their meaning.
    EXPECT_TRUE(stageOpened("App.FocusFace"));
    EXPECT_FALSE(stageOpened("App.Predecode"));
    EXPECT_FALSE(stageOpened("App.Models.Load"));
}

// An analysis waiting for one of the two slots returns at once, without a
// message, when its request is stopped.
TEST_F(FocusFaceExportsTest, AStopWakesAnAnalysisWaitingForASlot) {
    const auto path = write("astronaut.jpg", astronautJpeg());
    const auto request = newRequest();
    // The test takes both slots itself and holds them to its end, so the analysis has to wait and
    // can return only because of the stop.
    auto& slots = optical::decodedSourceSlots();
    auto first = slots.acquire({});
    auto second = slots.acquire({});
    ASSERT_TRUE(first && second);
    // Not null at first, so that the check after the join proves the call returned null.
    ZorvikFocusFaceAnalysis* result = reinterpret_cast<ZorvikFocusFaceAnalysis*>(1);
    char* error = nullptr;
    std::thread analysis([&] {
        result = zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error);
    });
    std::size_t waiting = 0;
    // Waits until the analysis is counted as waiting, for 2,000 steps of at least a millisecond. A
    // stop sent earlier could be seen before the wait, and waking a waiter would go untested.
    for (int i = 0; i < 2000 && waiting == 0; ++i) {
        zorvik_decoded_source_statistics(nullptr, &waiting, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(waiting, 1u);
    const auto stopped = std::chrono::steady_clock::now();
    zorvik_focus_request_cancel(request.get());
    // After the join the thread's writes to result and error can be read here without a lock.
    analysis.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_FALSE(stageOpened("App.Predecode"));
}

// A stop during the batch (seen at a model step) ends the analysis without
// a message, and the next analysis runs normally.
TEST_F(FocusFaceExportsTest, AStopDuringTheBatchIsNotAnError) {
    const auto path = write("astronaut.jpg", astronautJpeg());
    // Loads the models beforehand, so that the analysis below goes to its model steps without
    // loading them first.
    ASSERT_TRUE(zorvik_focus_face_prepare(models_.c_str(), nullptr));
    // Cancel as soon as the face prediction starts: the batch sees it at its
    // next check.
    const auto request = newRequest();
    struct Canceller final : trace::Sink {
        ZorvikFocusRequest* request = nullptr;
        void record(const trace::Event& event) override {
            // Runs inside the analysis, on the thread that opens the stage, so the stop falls
            // within the batch without any timing in the test.
            if (event.phase == trace::Event::Phase::Begin &&
                event.message == "RawAF.PhotoPredict.Early") {
                zorvik_focus_request_cancel(request);
            }
        }
    };
    auto canceller = std::make_shared<Canceller>();
    canceller->request = request.get();
    optical::signpostLog().setSink(canceller);
    char* error = nullptr;
    EXPECT_EQ(zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error),
              nullptr);
    // Put back before the request goes away, since the canceller holds a plain pointer to it and
    // would use it at the next matching stage.
    optical::signpostLog().setSink(sink_);
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(zorvik_focus_request_is_cancelled(request.get()));

    // A stopped request stays stopped, so the next analysis needs a new one.
    const auto fresh = newRequest();
    AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), fresh.get(), &error));
    EXPECT_TRUE(analysis) << takeMessage(error);
}

// A stop at the start of each stage of the analysis, the decode and the
// models' runs among them, returns within a tenth of a second, without a
// message, and the next analysis finds the models free and computes what
// it computed before. Once the face model's run (a single call into OpenCV,
// 110-150 ms on a quiet machine, seconds on a loaded one) and every stage
// between the batch's stop checks held the caller until it ended.
TEST_F(FocusFaceExportsTest, AStopAtEveryStageReturnsAtOnce) {
    using Clock = std::chrono::steady_clock;
    const auto path = write("astronaut.jpg", astronautJpeg());
    // With the models loaded beforehand, the stages timed below hold no loading.
    ASSERT_TRUE(zorvik_focus_face_prepare(models_.c_str(), nullptr));
    char* error = nullptr;
    const auto first = newRequest();
    AnalysisHandle reference(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), first.get(), &error));
    ASSERT_TRUE(reference) << takeMessage(error);
    // Copied into a string, to be compared with the analysis that runs after all the stops.
    const std::string referenceJson = zorvik_focus_face_json(reference.get());

    // Cancels the request as the stage begins, on the stage's own thread.
    struct Canceller final : trace::Sink {
        std::string stage;
        ZorvikFocusRequest* request = nullptr;
        // Guards cancelledAt, because a stage may begin on another thread than the one that reads
        // it in the test.
        std::mutex mutex;
        std::optional<Clock::time_point> cancelledAt;
        void record(const trace::Event& event) override {
            if (event.phase != trace::Event::Phase::Begin || event.message != stage) {
                return;
            }
            const std::lock_guard lock(mutex);
            // A stage can begin more than once in an analysis. Only the first time counts, so the
            // measured delay runs from the moment of the stop, taken just before the cancel
            // itself.
            if (!cancelledAt) {
                cancelledAt = Clock::now();
                zorvik_focus_request_cancel(request);
            }
        }
    };
    // A stopped analysis, run again up to twice while it returns later than
    // the goal: a busy machine may delay a thread's wake-up now and then,
    // while a stage that ignores the stop misses it every time.
    constexpr auto kStops = std::chrono::milliseconds(100);
    // The names must match the markers' messages exactly: a stage that was renamed or no longer
    // runs fails with "the stage never began" instead of passing unnoticed.
    for (const char* stage :
         {"JPEG.TurboDecode", "App.FacePrepare", "RawAF.Resize", "m4-face-predict",
          "App.FaceClarity", "RawAF.CoarsePrepare", "Split.FocusBoth", "Split.DefocusOnly",
          "RawAF.ClarityPack", "App.FaceSummary", "App.ClarityDisplay"}) {
        SCOPED_TRACE(stage);
        // Starts at the largest duration so that the first attempt always runs. Attempts of 130
        // and 40 ms pass after the second; 130, 120 and 110 ms fail with 110.
        auto quickest = Clock::duration::max();
        for (int attempt = 0; attempt < 3 && quickest >= kStops; ++attempt) {
            // Every attempt needs its own request, because the last one was stopped for good.
            const auto request = newRequest();
            auto canceller = std::make_shared<Canceller>();
            canceller->stage = stage;
            canceller->request = request.get();
            optical::signpostLog().setSink(canceller);
            AnalysisHandle stopped(
                zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error));
            // Read before the sink is changed and the checks run, so their time is not added to
            // the delay.
            const auto returned = Clock::now();
            optical::signpostLog().setSink(sink_);
            EXPECT_FALSE(stopped);
            EXPECT_EQ(error, nullptr) << takeMessage(error);
            const std::lock_guard lock(canceller->mutex);
            ASSERT_TRUE(canceller->cancelledAt) << "the stage never began";
            quickest = std::min(quickest, returned - *canceller->cancelledAt);
        }
        EXPECT_LT(quickest, kStops)
            << std::chrono::duration_cast<std::chrono::milliseconds>(quickest).count() << " ms";
    }
    const auto fresh = newRequest();
    AnalysisHandle again(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), fresh.get(), &error));
    ASSERT_TRUE(again) << takeMessage(error);
    // The same text as before the stops shows that no abandoned run left something behind that
    // alters a later result.
    EXPECT_EQ(std::string(zorvik_focus_face_json(again.get())), referenceJson);
}

// A refused mask must also clear the sizes it was given, so that a caller who looks only at the
// length reads no pixels.
TEST_F(FocusFaceExportsTest, MaskAndJsonAccessorsRefuseWhatTheyCannotAnswer) {
    const auto path = write("astronaut.jpg", astronautJpeg());
    const auto request = newRequest();
    AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), nullptr));
    ASSERT_TRUE(analysis);
    // The sevens stand in for old values: a 0 afterwards must have been written by the export.
    std::int32_t width = 7;
    std::int32_t height = 7;
    std::size_t length = 7;
    // The nearest indices on either side of the valid 0 and 1.
    for (std::int32_t index : {2, -1}) {
        width = height = 7;
        length = 7;
        EXPECT_EQ(zorvik_focus_face_mask(analysis.get(), index, &width, &height, &length), nullptr);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        EXPECT_EQ(length, 0u);
    }
    width = height = 7;
    // All three size pointers are required, even for a valid index; those that are given are still
    // set to 0.
    EXPECT_EQ(zorvik_focus_face_mask(analysis.get(), 0, &width, &height, nullptr), nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    height = 7;
    length = 7;
    EXPECT_EQ(zorvik_focus_face_mask(analysis.get(), 1, nullptr, &height, &length), nullptr);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(length, 0u);
    // A null analysis is accepted by all three functions: the accessors answer null, and freeing
    // it does nothing that the caller would notice.
    EXPECT_EQ(zorvik_focus_face_mask(nullptr, 0, &width, &height, &length), nullptr);
    EXPECT_EQ(zorvik_focus_face_json(nullptr), nullptr);
    zorvik_focus_face_free(nullptr);
}

TEST_F(FocusFaceExportsTest, PreparationReportsAMissingDirectoryAndLoadsOnce) {
    char* error = nullptr;
    // Null and an empty name give the same message here, whereas the analysis export reports a
    // null directory as an invalid request.
    EXPECT_FALSE(zorvik_focus_face_prepare(nullptr, &error));
    EXPECT_EQ(takeMessage(error), "Missing focus/face model directory");
    EXPECT_FALSE(zorvik_focus_face_prepare("", &error));
    EXPECT_EQ(takeMessage(error), "Missing focus/face model directory");
    const auto missing = (folder_ / "no-models").string();
    EXPECT_FALSE(zorvik_focus_face_prepare(missing.c_str(), &error));
    // The folder is named but does not exist, so the loading fails; only the presence of a message
    // is asked for.
    EXPECT_FALSE(takeMessage(error).empty());

    EXPECT_TRUE(zorvik_focus_face_prepare(models_.c_str(), &error));
    EXPECT_EQ(error, nullptr);
    // The first successful preparation may or may not load, depending on the tests that ran
    // before. Clearing the sink leaves only the second one to judge, and that one must not load.
    sink_->clear();
    EXPECT_TRUE(zorvik_focus_face_prepare(models_.c_str(), &error));
    EXPECT_FALSE(stageOpened("App.Models.Load"));
    // A failed preparation of another folder keeps the loaded models.
    EXPECT_FALSE(zorvik_focus_face_prepare(missing.c_str(), nullptr));
    const auto path = write("astronaut.jpg", astronautJpeg());
    const auto request = newRequest();
    // Cleared again, so that the check below covers this analysis alone and not the failed
    // preparation before it.
    sink_->clear();
    AnalysisHandle analysis(
        zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), nullptr));
    EXPECT_TRUE(analysis);
    EXPECT_FALSE(stageOpened("App.Models.Load"));
}

// Analyses from several threads at once: decoding in the two slots, the
// models one at a time; every one gives the same answer.
TEST_F(FocusFaceExportsTest, ConcurrentAnalysesAgree) {
    const auto path = write("astronaut.jpg", astronautJpeg());
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves; no lock is needed.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            const auto request = newRequest();
            char* error = nullptr;
            AnalysisHandle analysis(
                zorvik_focus_face_analyze(path.c_str(), models_.c_str(), request.get(), &error));
            // A failure stores its message in place of the JSON, so the comparison below shows
            // what went wrong.
            results[i] = analysis ? zorvik_focus_face_json(analysis.get()) : takeMessage(error);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, results[0]);
    }
    // Four equal error messages would pass the comparison above, so one result must also be shown
    // to be JSON.
    EXPECT_EQ(results[0].rfind("{\"schema\"", 0), 0u) << results[0];
    std::size_t peak = 0;
    zorvik_decoded_source_statistics(nullptr, nullptr, &peak, nullptr, nullptr);
    // The peak is the process's, so this holds for the four threads here and for whatever ran
    // before them: never more than two slots in use.
    EXPECT_LE(peak, 2u);
}

} // namespace
