#pragma once

#include "native/core/image/owned_image.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

// Real photographs for the analysis tests, read at test time from Debian
// packages that scripts/install-deps installs (never committed), and the
// edits the tests make to them: resizing to a camera's 24 megapixels,
// Gaussian blur, pasting one photo into another.
namespace zorvik::test::e2e::photos {

inline constexpr int kWidth24 = 6000;
inline constexpr int kHeight24 = 4000;

// A photograph of mate-backgrounds' nature folder by file name
// ("LadyBird.jpg"), decoded. Throws when the package is missing.
OwnedImage mateNature(const std::string& name);

// The astronaut portrait (tests/fixtures/astronaut-512.jpg, a copy of
// python3-skimage's public-domain image).
OwnedImage portrait();

// Catmull-Rom resampling to width x height (separable, edges clamped).
OwnedImage resized(const OwnedImage& image, int width, int height);

// Gaussian blur of standard deviation `sigma` (three box passes whose
// widths give that deviation; edges clamped). sigma 0 copies.
OwnedImage gaussianBlur(const OwnedImage& image, double sigma);

// The part of `image` at (x, y) of the given size.
OwnedImage crop(const OwnedImage& image, int x, int y, int width, int height);

// Copies `patch` into `image` with its top left corner at (x, y).
void paste(OwnedImage& image, const OwnedImage& patch, int x, int y);

// The same, blended into the image over `margin` pixels at the patch's
// edges (a raised cosine), so that the patch adds no edge of its own.
void pasteFeathered(OwnedImage& image, const OwnedImage& patch, int x, int y, int margin);

// The focus and face analysis of `image` through the path export, written
// as a JPEG of quality 95 into `folder`; the parsed JSON. Fails the test
// (throws) when the analysis fails.
nlohmann::json analyze(const OwnedImage& image, const std::filesystem::path& folder,
                       const std::string& name);

} // namespace zorvik::test::e2e::photos
