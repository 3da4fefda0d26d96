#pragma once

#include "ZorvikCore/Sources/DiscoveredGroup.h"

#include <string_view>
#include <vector>

// Pairs the files of one shot into photos. Pure: no state, no file-system
// access; safe to call from any thread.
namespace zorvik::AssetGrouping {

// Issue strings stored with a group (exact texts; the project database keeps
// them as they are).
inline constexpr std::string_view sharedSidecarIssuePrefix = "shared-sidecar:";
inline constexpr std::string_view multipleRawIssue = "multiple-raw-candidates";
inline constexpr std::string_view multipleJpegIssue = "multiple-jpeg-candidates";
inline constexpr std::string_view duplicateMemberPathIssue = "duplicate-member-path";

// Groups RAW and JPEG members by their relative path without extension (NFC,
// lower-cased unless `caseSensitive`). Each ".xmp" sidecar joins every group
// whose key equals its own path without extension, or that holds a RAW or JPEG
// member whose full path equals it ("A.xmp" and "A.ARW.xmp" both join "A");
// a sidecar joining several groups adds "shared-sidecar:<its path>" to each,
// a sidecar joining none is dropped, as are sidecar members of another
// extension.
//
// Result: groups in ascending key order (Unicode scalar order of the NFC
// text). Members: RAW and JPEG ordered by relative path, then sidecars ordered
// by relative path; members with equal paths keep their input order. Issues:
// shared sidecars in sidecar order, then "multiple-raw-candidates",
// "multiple-jpeg-candidates", "duplicate-member-path" as they apply.
//
// Throws ProjectError::invalid "Invalid source-relative path: <path>" for the
// first relative path (in input order) that is empty, begins with "/", holds
// NUL, or has an empty, "." or ".." component; nothing is grouped then.
//
// Takes the members by value and moves them into the groups: pass an rvalue
// when the caller no longer needs them (a sidecar joining several groups is
// copied into each).
std::vector<DiscoveredGroup> group(std::vector<DiscoveredMember> members, bool caseSensitive);

} // namespace zorvik::AssetGrouping
