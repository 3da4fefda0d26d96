#pragma once

#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvik::app {

// Who holds displayed payloads: a tab of a project.
struct DisplayResourceOwner {
    ProjectID projectID;
    TabID tabID;
    friend bool operator==(const DisplayResourceOwner&, const DisplayResourceOwner&) = default;
};

// Why a payload is held.
enum class DisplayResourceRole {
    grid,
    filmstrip,
    inspector,
    detailPreview,
    detailFull,
    analysis,
    histogram,
    fullscreen
};

// The raw text of a role ("grid", ..., "fullscreen"), and the role of a text
// (absent for any other text).
const char* displayResourceRoleText(DisplayResourceRole role);
std::optional<DisplayResourceRole> displayResourceRole(std::string_view text);

// One object offered to the ledger: the identity of a shared object (equal
// for the same live object: the pixel buffer of a QImage, the address of a
// histogram), what sort of payload it is ("raster", "histogramBins") and its
// size.
struct DisplayResourceDescriptor {
    const void* identity = nullptr;
    std::string kind;
    std::int64_t bytes = 0;
};

// The process-wide account of the decoded payloads the user interface holds
// right now: each underlying object once, however many holders share it,
// with its kind, size and number of holders; and every holder with its
// owner, role and objects, up to a fixed number of holders. Records
// identities and sizes only: it never keeps a payload alive.
//
// Registrations are made and released only through DisplayResourceHolding.
// Thread-safe: every field under one lock; no callback runs under it.
class DisplayResourceLedger : public std::enable_shared_from_this<DisplayResourceLedger> {
public:
    // REQUIRES: 1 <= holderLimit <= 16384 (else the process stops).
    static std::shared_ptr<DisplayResourceLedger> make(std::int64_t holderLimit);
    // The ledger of the program, holder limit 4096.
    static const std::shared_ptr<DisplayResourceLedger>& shared();

    // What the ledger holds at one moment, for tests and diagnostics.
    struct Resource {
        UUID id;
        std::string kind;
        std::int64_t bytes = 0;
        std::int64_t holders = 0;
    };
    struct Holder {
        DisplayResourceOwner owner;
        DisplayResourceRole role;
        std::vector<const void*> resources;
    };
    std::unordered_map<const void*, Resource> resources() const;
    std::vector<Holder> holders() const;

private:
    template <class>
    friend class DisplayResourceHolding;

    explicit DisplayResourceLedger(std::int64_t holderLimit) : holderLimit_(holderLimit) {}

    // The id of the recorded holder, or absent when refused (the holder limit
    // is reached, or more than two descriptors).
    std::optional<UUID> registerHolder(const DisplayResourceOwner& owner, DisplayResourceRole role,
                                       const std::vector<DisplayResourceDescriptor>& descriptors);
    // Absent or unknown ids change nothing.
    void release(const std::optional<UUID>& id);

    // Set at construction.
    const std::int64_t holderLimit_;
    // Guarded by lock_.
    mutable std::mutex lock_;
    std::unordered_map<const void*, Resource> resources_;
    std::unordered_map<UUID, Holder> holders_;
};

} // namespace zorvik::app
