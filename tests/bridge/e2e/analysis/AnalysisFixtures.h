#pragma once

#include "Bridge/ZorvikBridge.h"
#include "native/core/image/owned_image.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Photos, model folder and handle helpers of the end-to-end analysis tests.
namespace zorvik::test::e2e {

// The shipped model folder next to the test executable.
std::string modelDirectory();

// The bytes of tests/fixtures/astronaut-512.jpg (a 512 x 512 portrait).
std::vector<std::uint8_t> astronautJpeg();

// The portrait decoded.
OwnedImage astronaut();

// A box blur of `radius`, applied three times (edges clamped).
OwnedImage blurred(const OwnedImage& image, int radius);

// RGB8 pixels as a JPEG of quality 95, 4:4:4.
std::vector<std::uint8_t> encode(const OwnedImage& image);

// A landscape without faces: smooth gradients and edges.
std::vector<std::uint8_t> landscapeJpeg(int width, int height);

struct RequestDeleter {
    void operator()(ZorvikFocusRequest* request) const { zorvik_focus_request_free(request); }
};
struct AnalysisDeleter {
    void operator()(ZorvikFocusFaceAnalysis* analysis) const { zorvik_focus_face_free(analysis); }
};
struct SnapshotDeleter {
    void operator()(ZorvikSourceSnapshot* snapshot) const { zorvik_source_snapshot_free(snapshot); }
};
using RequestHandle = std::unique_ptr<ZorvikFocusRequest, RequestDeleter>;
using AnalysisHandle = std::unique_ptr<ZorvikFocusFaceAnalysis, AnalysisDeleter>;
using SnapshotHandle = std::unique_ptr<ZorvikSourceSnapshot, SnapshotDeleter>;

RequestHandle newRequest();

// A snapshot of `bytes` (written to a file under `folder`, read by
// descriptor).
SnapshotHandle snapshotOf(const std::vector<std::uint8_t>& bytes,
                          const std::filesystem::path& folder, const std::string& name);

// Takes a caller-owned message; empty for NULL.
std::string takeMessage(char* message);

} // namespace zorvik::test::e2e
