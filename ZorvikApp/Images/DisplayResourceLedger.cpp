/*
 * Keeps account of displayed payloads in two maps under one lock: objects by address with a holder
 * count, and holders by random id with the addresses they took. Registering raises or creates the
 * counts and records the addresses; release walks those recorded addresses to lower the same
 * counts. An object stays listed as long as a recorded holder names it. A role table beside the
 * ledger translates roles to texts and back.
 */
#include "ZorvikApp/Images/DisplayResourceLedger.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace zorvik::app {

namespace {

// Both lookups scan this table, so a new role needs a row here and a larger array size; without a
// row its text comes out empty.
constexpr std::array<std::pair<DisplayResourceRole, const char*>, 8> kRoles = {{
    {DisplayResourceRole::grid, "grid"},
    {DisplayResourceRole::filmstrip, "filmstrip"},
    {DisplayResourceRole::inspector, "inspector"},
    {DisplayResourceRole::detailPreview, "detailPreview"},
    {DisplayResourceRole::detailFull, "detailFull"},
    {DisplayResourceRole::analysis, "analysis"},
    {DisplayResourceRole::histogram, "histogram"},
    {DisplayResourceRole::fullscreen, "fullscreen"},
}};

[[noreturn]] void programmingError(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

} // namespace

const char* displayResourceRoleText(DisplayResourceRole role) {
    for (const auto& [value, text] : kRoles) {
        if (value == role) {
            return text;
        }
    }
    return "";
}

std::optional<DisplayResourceRole> displayResourceRole(std::string_view text) {
    for (const auto& [value, name] : kRoles) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::shared_ptr<DisplayResourceLedger> DisplayResourceLedger::make(std::int64_t holderLimit) {
    if (holderLimit < 1 || holderLimit > 16384) {
        programmingError("Display resource ledger holder limit outside 1...16384");
    }
    return std::shared_ptr<DisplayResourceLedger>(new DisplayResourceLedger(holderLimit));
}

const std::shared_ptr<DisplayResourceLedger>& DisplayResourceLedger::shared() {
    static const std::shared_ptr<DisplayResourceLedger> ledger = make(4096);
    return ledger;
}

std::optional<UUID>
DisplayResourceLedger::registerHolder(const DisplayResourceOwner& owner, DisplayResourceRole role,
                                      const std::vector<DisplayResourceDescriptor>& descriptors) {
    std::lock_guard guard(lock_);
    // Refusal comes before any change, so a refused holder leaves no counts behind. With a limit
    // of 4096, the 4096th holder is accepted and the 4097th refused.
    if (static_cast<std::int64_t>(holders_.size()) >= holderLimit_ || descriptors.size() > 2) {
        return std::nullopt;
    }
    const UUID id = UUID::random();
    Holder holder{owner, role, {}};
    for (const auto& descriptor : descriptors) {
        // Two descriptors naming the same buffer count once, which matches release: it lowers a
        // count once for each recorded address.
        if (std::find(holder.resources.begin(), holder.resources.end(), descriptor.identity) !=
            holder.resources.end()) {
            continue;
        }
        const auto found = resources_.find(descriptor.identity);
        if (found != resources_.end()) {
            if (found->second.holders == std::numeric_limits<std::int64_t>::max()) {
                programmingError("Display resource holder count overflow");
            }
            ++found->second.holders;
        } else {
            // The first holder fixes the kind and size; later holders only raise the count. A
            // negative size is recorded as 0.
            resources_.emplace(descriptor.identity,
                               Resource{UUID::random(), descriptor.kind,
                                        descriptor.bytes < 0 ? 0 : descriptor.bytes, 1});
        }
        holder.resources.push_back(descriptor.identity);
    }
    holders_.emplace(id, std::move(holder));
    return id;
}

void DisplayResourceLedger::release(const std::optional<UUID>& id) {
    if (!id) {
        return;
    }
    std::lock_guard guard(lock_);
    const auto found = holders_.find(*id);
    if (found == holders_.end()) {
        return;
    }
    // Moved out first, because the erase destroys the entry. With the id gone, a second release of
    // it finds nothing and lowers no count twice.
    const Holder holder = std::move(found->second);
    holders_.erase(found);
    for (const void* identity : holder.resources) {
        const auto resource = resources_.find(identity);
        if (resource == resources_.end()) {
            continue;
        }
        // With two holders of one buffer, the first release takes the count from 2 to 1 and the
        // entry stays; the second reaches 0 and removes it, so a later payload at the same address
        // starts afresh.
        if (--resource->second.holders == 0) {
            resources_.erase(resource);
        }
    }
}

std::unordered_map<const void*, DisplayResourceLedger::Resource>
DisplayResourceLedger::resources() const {
    std::lock_guard guard(lock_);
    return resources_;
}

std::vector<DisplayResourceLedger::Holder> DisplayResourceLedger::holders() const {
    std::lock_guard guard(lock_);
    std::vector<Holder> out;
    out.reserve(holders_.size());
    for (const auto& [id, holder] : holders_) {
        out.push_back(holder);
    }
    return out;
}

} // namespace zorvik::app
