// A host that opens libZorvikBridge.so on demand, calls it and closes it
// again (a plug-in host, a thumbnailer, a test runner) lives on afterwards.
// The library keeps threads beyond the calls that started them: the RAW
// worker pool's thread that gives the idle workers' pages back about two
// seconds after the last call, and the analysis' model threads. dlclose must
// not unmap the code they run, so the host runs on past that wake-up.
//
// The test binary links nothing of the library: the child opens the built
// file by its path, as such a host does.
#include "Bridge/ZorvikBridge.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RawFixtures.h"
#include "tests/support/TempDirectory.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace zorvik::test {
namespace {

// The library as a host sees it: a handle from dlopen and the exports looked
// up by name.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        }
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The export `name`, of the type its declaration in the public header
    // gives (as in `function<decltype(zorvik_free)>("zorvik_free")`).
    template <typename Function>
    Function* function(const char* name) const {
        void* symbol = ::dlsym(handle_, name);
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("dlsym ") + name + ": " + ::dlerror());
        }
        return reinterpret_cast<Function*>(symbol);
    }

    void close() {
        if (::dlclose(handle_) != 0) {
            throw std::runtime_error(std::string("dlclose: ") + ::dlerror());
        }
        handle_ = nullptr;
    }

private:
    void* handle_;
};

// Runs a focus and face analysis of the portrait through the shipped models
// (next to this test binary).
void analysePortrait(const LoadedLibrary& library) {
    const auto models = (std::filesystem::path(selfExecutable()).parent_path() / "FocusFace");
    const auto createRequest =
        library.function<decltype(zorvik_focus_request_create)>("zorvik_focus_request_create");
    const auto freeRequest =
        library.function<decltype(zorvik_focus_request_free)>("zorvik_focus_request_free");
    const auto analyze =
        library.function<decltype(zorvik_focus_face_analyze)>("zorvik_focus_face_analyze");
    const auto freeAnalysis =
        library.function<decltype(zorvik_focus_face_free)>("zorvik_focus_face_free");
    const auto freeText = library.function<decltype(zorvik_free)>("zorvik_free");

    ZorvikFocusRequest* request = createRequest();
    char* error = nullptr;
    ZorvikFocusFaceAnalysis* analysis =
        analyze(ZORVIK_PORTRAIT_JPEG, models.c_str(), request, &error);
    freeRequest(request);
    if (analysis == nullptr) {
        const std::string message = error != nullptr ? error : "no message";
        freeText(error);
        throw std::runtime_error("the analysis failed: " + message);
    }
    freeAnalysis(analysis);
}

// Takes the embedded preview of a RAW file, which LibRaw reads in a worker
// process of the pool.
void takeRawPreview(const LoadedLibrary& library, const std::filesystem::path& raw) {
    const auto preview = library.function<decltype(zorvik_preview)>("zorvik_preview");
    const auto freeBytes = library.function<decltype(zorvik_free)>("zorvik_free");
    std::size_t length = 0;
    std::uint8_t* bytes = preview(raw.c_str(), &length);
    if (bytes == nullptr || length == 0) {
        throw std::runtime_error("no preview of " + raw.string());
    }
    freeBytes(bytes);
}

TEST(BridgeUnload, AHostLivesOnAfterUnloadingTheLibrary) {
    const TempDirectory folder;
    DngOptions options;
    options.preview = testJpeg(96, 64);
    const auto dng = makeSyntheticDng(options);
    const auto raw = folder.write("photo.dng", dng.data(), dng.size());

    const auto child = runForked([&] {
        LoadedLibrary library(ZORVIK_BRIDGE_LIBRARY);
        analysePortrait(library);
        // Last, so that the pool's thread wakes after the unload.
        takeRawPreview(library, raw);
        library.close();
        // Past the pool's wake-up two seconds after its last call, with room
        // for a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        return std::string("lived on");
    });
    ASSERT_TRUE(child.answer) << child.reason;
    EXPECT_EQ(*child.answer, "lived on");
}

} // namespace
} // namespace zorvik::test
