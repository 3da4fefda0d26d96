#pragma once

#include "ZorvikCore/ProjectModel/RawEnum.h"

namespace zorvik {

// The enumerations of a tab's browse state, each stored as its raw text (the
// case name, letter case included). allCases<BrowserFilter>() and
// allCases<BrowserSort>() list the cases in declaration order.

// Grid of photos, or the current photo in the detail view.
enum class BrowserMode { grid, detail };

// Which decisions the library shows.
enum class BrowserFilter { all, selected, undecided };

// The order of the library.
enum class BrowserSort { filename, captureTime, clarity, faceClarity, previewDetail };

// What the histogram panel draws.
enum class HistogramMode { luminance, rgb };

template <>
struct RawEnumTexts<BrowserMode> {
    static constexpr std::array cases{
        RawCase<BrowserMode>{BrowserMode::grid, "grid"},
        RawCase<BrowserMode>{BrowserMode::detail, "detail"},
    };
};

template <>
struct RawEnumTexts<BrowserFilter> {
    static constexpr std::array cases{
        RawCase<BrowserFilter>{BrowserFilter::all, "all"},
        RawCase<BrowserFilter>{BrowserFilter::selected, "selected"},
        RawCase<BrowserFilter>{BrowserFilter::undecided, "undecided"},
    };
};

template <>
struct RawEnumTexts<BrowserSort> {
    static constexpr std::array cases{
        RawCase<BrowserSort>{BrowserSort::filename, "filename"},
        RawCase<BrowserSort>{BrowserSort::captureTime, "captureTime"},
        RawCase<BrowserSort>{BrowserSort::clarity, "clarity"},
        RawCase<BrowserSort>{BrowserSort::faceClarity, "faceClarity"},
        RawCase<BrowserSort>{BrowserSort::previewDetail, "previewDetail"},
    };
};

template <>
struct RawEnumTexts<HistogramMode> {
    static constexpr std::array cases{
        RawCase<HistogramMode>{HistogramMode::luminance, "luminance"},
        RawCase<HistogramMode>{HistogramMode::rgb, "rgb"},
    };
};

} // namespace zorvik
