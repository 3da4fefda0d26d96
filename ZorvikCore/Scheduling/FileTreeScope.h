#pragma once

#include "ZorvikCore/ProjectModel/SourceReference.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// One directory subtree, named by the identities of the real directories on
// its path from the subtree's own directory up to "/", so that two scopes can
// be tested for containment even when they were captured through different
// paths, after a folder was renamed, or after its volume was mounted again.
// The special scope all() stands for every tree on every volume.
//
// A scope may reach below the deepest directory that existed when it was
// captured (an output folder still to be created): the missing names form the
// anchor's normalised tail, and the scope of that folder, once it exists, lies
// inside the earlier scope.
//
// An immutable value: compare, copy and share it between threads freely.
// Everything here is pure.
class FileTreeScope {
public:
    // A scope holds at most this many ancestors, and a capture takes at most
    // this many components below its folder.
    static constexpr std::size_t maximumDepth = 128;
    // reduced() collapses more scopes than this into all().
    static constexpr std::size_t maximumReducedCount = 128;

    // One directory of the chain.
    struct Ancestor {
        // "<volume UUID, upper case>:<inode, decimal>:<birth time in
        // nanoseconds since 1970, decimal>". The device number plays no part.
        // A directory above the anchor whose file system reports no birth
        // time has "unknown" in its place.
        std::string identity;
        // Normalised names (NFC, lower-cased on a volume that ignores case)
        // leading from this directory down to the scope's directory, then the
        // scope's tail.
        std::vector<std::string> relativeComponents;

        friend bool operator==(const Ancestor&, const Ancestor&) = default;
    };

    // Every tree on every volume.
    static FileTreeScope all() { return FileTreeScope(); }

    // The scope of the existing folder `source` with `relativeComponents`
    // below it (none: the folder itself). Components that do not exist form
    // the tail. Blocks on the file system: run it off the main thread and off
    // actors' strands. No descriptor outlives the call.
    //
    // Throws, in the order checked:
    // - invalid "Invalid file tree components" (more than 128 components, or
    //   one empty, ".", "..", or holding "/" or NUL) before opening anything;
    // - the error of VerifiedFileIO::pinnedDirectory(source), unchanged;
    // - for each component: storage "File tree descendant is inaccessible"
    //   (the lookup failed other than by absence), conflict "File tree
    //   descendant is a file or link", storage "Duplicate pinned directory: ",
    //   "Open directory component <name>: " or "Inspect directory: " with the
    //   system's text, invalid "File timestamp overflow", conflict "File tree
    //   descendant changed while opening";
    // - while climbing to "/": invalid "File tree directory lacks birth
    //   identity" (the anchor only), the errors of VerifiedFileIO::volumeID
    //   and path, storage "File tree ancestor is inaccessible" or "File tree
    //   ancestor changed while opening", conflict "File tree moved during ancestry capture",
    //   invalid "File tree ancestry exceeds its bounded depth" (the folder
    //   lies more than 127 levels below "/").
    // Names are normalised against the volume that holds their parent
    // (currentVolumeIdentity()): NFC, and lower-cased where the volume ignores
    // case. A concurrent rename or replacement is detected, not prevented.
    static FileTreeScope capture(const SourceReference& source,
                                 const std::vector<std::string>& relativeComponents);

    // A scope from its ancestors: element 0 is the anchor (the deepest
    // directory that existed, whose components are the tail), each following
    // element is the parent of the one before with one more leading name, and
    // the last is "/". Captures build scopes this way; tests build them by
    // hand. A scope without ancestors contains nothing and is inside nothing
    // but all().
    explicit FileTreeScope(std::vector<Ancestor> ancestors) : ancestors_(std::move(ancestors)) {}

    bool isAll() const { return !ancestors_.has_value(); }
    // Absent for all().
    const std::optional<std::vector<Ancestor>>& ancestors() const { return ancestors_; }

    // Whether `other` lies inside this scope (a scope contains itself). all()
    // contains every scope; no other scope contains all().
    bool contains(const FileTreeScope& other) const;
    // Whether either scope contains the other. all() overlaps every scope.
    bool overlaps(const FileTreeScope& other) const;

    // The scopes in input order without those inside another one (of equal
    // scopes the first stays); all() alone when more than maximumReducedCount
    // remain.
    static std::vector<FileTreeScope> reduced(const std::vector<FileTreeScope>& scopes);

    // Two all() scopes are equal; all() differs from every other scope; other
    // scopes are equal when their ancestor lists are.
    friend bool operator==(const FileTreeScope&, const FileTreeScope&) = default;

private:
    FileTreeScope() = default;

    std::optional<std::vector<Ancestor>> ancestors_;
};

} // namespace zorvik
