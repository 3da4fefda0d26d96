#include "ZorvikApp/Stores/TabStore.h"

#include "ZorvikApp/Stores/ProjectPhotoIndex.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabBrowseRules.h"
#include "ZorvikApp/Stores/UIProfileInterval.h"

#include "ZorvikCore/Sources/SourcePaths.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>

namespace zorvik::app {

namespace {

using Phase = TabSuspensionState::Phase;

std::optional<GroupID> parsedGroup(const Photo& photo) {
    return photo.assetGroupID ? GroupID::parse(*photo.assetGroupID) : std::nullopt;
}

// Whether `layout`'s items are the groups of `visible`'s photos in order,
// each at its place in `indices`: compared without parsing an identifier.
bool sameFilmstripItems(const BrowserFilmstripLayout& layout,
                        const std::vector<std::int64_t>& indices, const PhotoList& visible) {
    const std::vector<GroupID>& items = layout.groups();
    if (indices.size() != items.size()) {
        return false;
    }
    std::size_t item = 0;
    for (std::size_t at = 0; at < visible.size(); ++at) {
        if (!visible[at].assetGroupID) {
            continue;
        }
        if (item == items.size() || indices[item] != static_cast<std::int64_t>(at) ||
            !describes(*visible[at].assetGroupID, items[item].value())) {
            return false;
        }
        ++item;
    }
    return item == items.size();
}

bool positive(CGSize size) {
    return size.width > 0 && size.height > 0;
}

} // namespace

std::shared_ptr<TabStore> TabStore::make(std::shared_ptr<ProjectStore> project,
                                         TabSnapshot snapshot, bool loadBrowser, Executor& main) {
    auto tab = std::make_shared<TabStore>(Private{}, std::move(project), std::move(snapshot), main);
    if (loadBrowser) {
        tab->connectBrowser();
    }
    return tab;
}

TabStore::TabStore(Private, std::shared_ptr<ProjectStore> project, TabSnapshot snapshot,
                   Executor& main)
    : project_(std::move(project)), main_(main), id_(snapshot.id),
      photoPan_(std::make_shared<PhotoPanState>(CGSize{snapshot.panXPoints, snapshot.panYPoints})),
      storedSnapshot_(std::move(snapshot)) {}

TabStore::~TabStore() = default;

// ---- Snapshot and presentation ---------------------------------------------

void TabStore::setSnapshot(TabSnapshot next) {
    if (next == storedSnapshot_) {
        return;
    }
    willChange.send();
    const TabSnapshot old = std::exchange(storedSnapshot_, std::move(next));
    photoPan_->update({storedSnapshot_.panXPoints, storedSnapshot_.panYPoints});
    if (TabBrowseRules::rebuildsPresentation(old, storedSnapshot_)) {
        rebuildPresentation();
    }
    tellWindow();
}

bool TabStore::rebuildsInPhase() const {
    const Phase phase = storedLifecycle_.phase();
    return phase == Phase::active || phase == Phase::inactive || phase == Phase::restoring;
}

bool TabStore::recordsInPhase() const {
    const Phase phase = storedLifecycle_.phase();
    return phase == Phase::active || phase == Phase::restoring;
}

void TabStore::rebuildPresentation(const PhotoList* photos, const Decisions* decisions,
                                   const FaceScores* faceScores, const ModelScores* modelScores) {
    if (!rebuildsInPhase()) {
        sourceFollowsProject_ = sourceFollowsProject_ && photos == nullptr;
        return;
    }
    const std::optional<bool> includeSubfolders = project_->rules->includeSubfolders;
    // The photo list is republished on every reload of the project; the
    // same list under the same subfolder rule shows the same photos.
    if (photos != nullptr && decisions == nullptr &&
        includeSubfolders == presentationIncludesSubfolders_) {
        // Some photos changed, the project says which: placed by key.
        const std::vector<LibraryPresentation::Change>* changes = project_->photoChanges();
        if (changes != nullptr && photos == &project_->photos.value() &&
            placeChangedPhotos(*changes, *photos)) {
            sourceFollowsProject_ = true;
            return;
        }
        // Photos changed in place (read again after a scan's progress or a
        // file operation) are written into the presentation where they are
        // shown: its layouts, and the grid's and filmstrip's places, stay.
        // Only those the project says changed are compared when the source
        // is the list it counts from.
        const TabSnapshot& s = storedSnapshot_;
        const std::vector<std::size_t>* changedAt =
            sourceFollowsProject_ ? project_->photosChangedAt() : nullptr;
        const std::optional<LibraryPresentation::Replacement> replacement =
            presentation->replacement(presentationSource_, *photos, s.sort, changedAt);
        if (replacement) {
            sourceFollowsProject_ = true;
            if (replacement->entries.empty()) {
                return;
            }
            presentation.update(
                [&](LibraryPresentation& shown) { shown.replace(*replacement, *photos); });
            for (const LibraryPresentation::Replacement::Entry& entry : replacement->entries) {
                presentationSource_[entry.photo] = (*photos)[entry.photo];
            }
            return;
        }
    }
    // Where the photo on show stood, should the project's new photos leave
    // it out (its file moved out of the folder or deleted there), or its
    // decision take it out of the filtered list (the user went back to it
    // while the decision was on its way).
    std::optional<std::int64_t> shownAt;
    if ((photos != nullptr || decisions != nullptr) && storedSnapshot_.groupID) {
        shownAt = presentation->indexByID.find(storedSnapshot_.groupID->description());
    }
    // With room for the photos placed in place later (placeChangedPhotos).
    const PhotoList& source = photos != nullptr ? *photos : project_->photos.value();
    presentationSource_.clear();
    presentationSource_.reserve(LibraryPresentation::capacityFor(source.size()));
    presentationSource_.assign(source.begin(), source.end());
    sourceFollowsProject_ = true;
    presentationIncludesSubfolders_ = includeSubfolders;

    const UIProfileInterval interval("Tab.Presentation");
    ++presentationRevision_;
    ++presentationBuilds_;
    clearLayouts();
    presentation = builtPresentation(decisions, faceScores, modelScores);
    if (shownAt) {
        showInPlaceOfLeft(*shownAt);
    }
}

LibraryPresentation TabStore::builtPresentation(const Decisions* decisions,
                                                const FaceScores* faceScores,
                                                const ModelScores* modelScores) const {
    const std::optional<bool> includeSubfolders = presentationIncludesSubfolders_;
    // With subfolders shown (the usual case) the source itself is the scope:
    // no copy of every photo only to be read.
    PhotoList direct;
    if (!includeSubfolders.value_or(true)) {
        direct = TabBrowseRules::scopedPhotos(presentationSource_, includeSubfolders);
    }
    const PhotoList& scoped = includeSubfolders.value_or(true) ? presentationSource_ : direct;
    const TabSnapshot& s = storedSnapshot_;
    return LibraryPresentation::build(
        scoped, decisions != nullptr ? *decisions : project_->decisions.value(), s.searchText,
        s.filter, s.sort, s.descending, s.isGroupedLayout(), s.browsingGroupKey,
        faceScores != nullptr ? *faceScores : project_->faceClarity().scores.value(),
        modelScores != nullptr ? *modelScores : project_->modelClarity().scores.value());
}

bool TabStore::placeChangedPhotos(const std::vector<LibraryPresentation::Change>& changes,
                                  const PhotoList& photos) {
    // Many changes at once are built anew: placing each costs a pass.
    constexpr std::size_t kMostPlaced = 64;
    if (changes.empty() || changes.size() > kMostPlaced) {
        return false;
    }
    // The source must be the list these changes were made to: each photo
    // before is where the source holds it, no photo after was there, and
    // each is in `photos` (a rebuild while the project was publishing may
    // already have taken them).
    std::vector<std::optional<std::size_t>> was(changes.size());
    std::vector<std::optional<std::size_t>> is(changes.size());
    // The project lists its photos in the order of their groups' keys and
    // places its own changes by them: each photo is looked for where its
    // group's key puts it, a few looks in a folder of 25,000 photos (a pass
    // over both lists cost a folder change there more than all the rest of
    // the tab's part). A list found out of that order, or a photo whose
    // group the project does not know, is looked for in one pass.
    const auto keyOf = [this](const Photo& photo) -> std::optional<std::string_view> {
        const std::string* key = project_->pairingKey(photo);
        return key ? std::optional<std::string_view>(*key) : std::nullopt;
    };
    const auto byKey = [&](const PhotoList& list, std::vector<std::optional<std::size_t>>& places) {
        for (std::size_t c = 0; c < changes.size(); ++c) {
            const auto& photo = changes[c].before ? changes[c].before : changes[c].after;
            const std::optional<std::string_view> key = photo ? keyOf(*photo) : std::nullopt;
            if (!key) {
                return false;
            }
            const auto at = std::partition_point(list.begin(), list.end(), [&](const Photo& item) {
                return keyOf(item).value_or(std::string_view()) < *key;
            });
            if (at != list.end() && at->id() == photo->id()) {
                places[c] = static_cast<std::size_t>(at - list.begin());
            } else if (at != list.end() && keyOf(*at) == key) {
                // Another photo where this one's key puts it.
                return false;
            }
        }
        return true;
    };
    const auto find = [&](const PhotoList& list, std::vector<std::optional<std::size_t>>& places) {
        if (byKey(list, places)) {
            return;
        }
        std::fill(places.begin(), places.end(), std::nullopt);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string& id = list[i].id();
            for (std::size_t c = 0; c < changes.size(); ++c) {
                const auto& photo = changes[c].before ? changes[c].before : changes[c].after;
                if (photo && !places[c] && photo->id() == id) {
                    places[c] = i;
                }
            }
        }
    };
    find(presentationSource_, was);
    find(photos, is);
    std::size_t size = presentationSource_.size();
    for (std::size_t c = 0; c < changes.size(); ++c) {
        const LibraryPresentation::Change& change = changes[c];
        if ((change.before && change.after && change.before->id() != change.after->id()) ||
            change.before.has_value() != was[c].has_value() ||
            (change.before && !(presentationSource_[*was[c]] == *change.before)) ||
            change.after.has_value() != is[c].has_value() ||
            (change.after && !(photos[*is[c]] == *change.after))) {
            return false;
        }
        size = size - (change.before ? 1 : 0) + (change.after ? 1 : 0);
    }
    if (size != photos.size()) {
        return false;
    }

    std::optional<std::int64_t> shownAt;
    if (storedSnapshot_.groupID) {
        shownAt = presentation->indexByID.find(storedSnapshot_.groupID->description());
    }
    // The source as `photos`: the photos before out, those after in at their
    // places, from the first place on.
    std::vector<std::size_t> out;
    std::vector<std::size_t> in;
    for (std::size_t c = 0; c < changes.size(); ++c) {
        if (was[c]) {
            out.push_back(*was[c]);
        }
        if (is[c]) {
            in.push_back(*is[c]);
        }
    }
    std::sort(out.begin(), out.end(), std::greater<>());
    std::sort(in.begin(), in.end());
    for (const std::size_t at : out) {
        presentationSource_.erase(presentationSource_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (const std::size_t at : in) {
        presentationSource_.insert(presentationSource_.begin() + static_cast<std::ptrdiff_t>(at),
                                   photos[at]);
    }

    // Photos outside the scope are not in the presentation.
    std::vector<LibraryPresentation::Change> scoped;
    for (const LibraryPresentation::Change& change : changes) {
        LibraryPresentation::Change kept;
        if (change.before && project_->inScope(*change.before)) {
            kept.before = change.before;
        }
        if (change.after && project_->inScope(*change.after)) {
            kept.after = change.after;
        }
        if (kept.before || kept.after) {
            scoped.push_back(std::move(kept));
        }
    }
    const UIProfileInterval interval("Tab.Presentation.Part");
    ++presentationRevision_;
    clearLayouts();
    presentation.update([&](LibraryPresentation& shown) {
        const TabSnapshot& s = storedSnapshot_;
        if (!shown.applyChanges(scoped, project_->decisions.value(), s.searchText, s.filter, s.sort,
                                s.descending, s.isGroupedLayout(), s.browsingGroupKey,
                                project_->faceClarity().scores.value(),
                                project_->modelClarity().scores.value())) {
            ++presentationBuilds_;
            shown = builtPresentation(nullptr, nullptr, nullptr);
        }
    });
    if (shownAt) {
        showInPlaceOfLeft(*shownAt);
    }
    return true;
}

void TabStore::showInPlaceOfLeft(std::int64_t position) {
    const LibraryPresentation& shown = presentation.value();
    if (shown.visiblePhotos.empty() ||
        shown.indexByID.contains(storedSnapshot_.groupID->description())) {
        return;
    }
    // The photo that took its place, not the first one: the user goes on
    // where they were. A copy: selecting may republish the presentation.
    const auto last = static_cast<std::int64_t>(shown.visiblePhotos.size()) - 1;
    const Photo next = shown.visiblePhotos[static_cast<std::size_t>(std::min(position, last))];
    select(next);
}

void TabStore::updatePresentationDecisions(const Decisions& decisions) {
    if (!rebuildsInPhase()) {
        return;
    }
    if (storedSnapshot_.filter != BrowserFilter::all) {
        rebuildPresentation(nullptr, &decisions);
        return;
    }
    // Under `all` a decision changes only the counts: counted first, and the
    // presentation copied only when one of them changed.
    const ProjectStore& project = *project_;
    const LibraryPresentation::DecisionCounts counts = LibraryPresentation::countDecisions(
        project.photos.value(), decisions,
        [&project](const Photo& photo) { return project.inScope(photo); });
    if (counts.selected != presentation->selectedCount ||
        counts.undecided != presentation->undecidedCount) {
        // In place: a copy of the presentation copies every photo.
        presentation.update([&counts](LibraryPresentation& shown) {
            shown.selectedCount = counts.selected;
            shown.undecidedCount = counts.undecided;
        });
    }
}

void TabStore::connectBrowser() {
    if (subscriptions_.empty()) {
        std::weak_ptr<TabStore> weak = weak_from_this();
        subscriptions_.push_back(project_->willChange.subscribe([weak] {
            if (auto tab = weak.lock()) {
                tab->willChange.send();
            }
        }));
    }
    if (presentationSubscription_) {
        return;
    }
    // Each handler works from the value it is given: the source property
    // takes it only after its observers were told.
    std::weak_ptr<TabStore> weak = weak_from_this();
    std::vector<Subscription> handles;
    handles.push_back(project_->photos.subscribe([weak](const PhotoList& photos) {
        if (auto tab = weak.lock()) {
            tab->rebuildPresentation(&photos);
        }
    }));
    handles.push_back(project_->decisions.subscribe([weak](const Decisions& decisions) {
        if (auto tab = weak.lock()) {
            tab->updatePresentationDecisions(decisions);
        }
    }));
    // Each change in the folder empties the scores: no scores where there
    // were none orders nothing anew (the property still holds the old ones).
    handles.push_back(project_->faceClarity().scores.subscribe([weak](const FaceScores& scores) {
        auto tab = weak.lock();
        if (tab && tab->storedSnapshot_.sort == BrowserSort::faceClarity &&
            !(scores.empty() && tab->project_->faceClarity().scores->empty())) {
            tab->rebuildPresentation(nullptr, nullptr, &scores);
        }
    }));
    handles.push_back(project_->modelClarity().scores.subscribe([weak](const ModelScores& scores) {
        auto tab = weak.lock();
        if (tab && tab->storedSnapshot_.sort == BrowserSort::clarity &&
            !(scores.empty() && tab->project_->modelClarity().scores->empty())) {
            tab->rebuildPresentation(nullptr, nullptr, nullptr, &scores);
        }
    }));
    presentationSubscription_ = std::move(handles);
}

void TabStore::disconnectPresentation() {
    // Moved out first: cancelling runs the handles' clean-up, which must not
    // find the optional half-reset.
    auto handles = std::exchange(presentationSubscription_, std::nullopt);
    // The project's publications go by unfollowed from here on.
    sourceFollowsProject_ = false;
}

void TabStore::clearLayouts() {
    cachedLayout_.reset();
    if (cachedFilmstrip_) {
        lastFilmstrip_ = std::exchange(cachedFilmstrip_, std::nullopt);
    }
}

std::string TabStore::title() const {
    // A grid tab's title is only the word for the library and needs nothing
    // a sleeping tab lets go, so it follows the language in the background
    // too; the title kept while asleep would stay in the old language.
    if (storedSnapshot_.mode != BrowserMode::detail) {
        return project_->text("图库", "Library");
    }
    if (sleepingTitle_) {
        return *sleepingTitle_;
    }
    if (const auto photo = current()) {
        return std::string(SourcePaths::lastComponent(photo->path));
    }
    return std::string(SourcePaths::lastComponent(project_->rootPath()));
}

// ---- Suspension ------------------------------------------------------------

void TabStore::storeLifecycle(const TabSuspensionState& next) {
    if (!(next == storedLifecycle_)) {
        willChange.send();
        storedLifecycle_ = next;
    }
}

TabSuspensionState::Effect TabStore::setForeground(bool foreground, double now) {
    const Phase before = storedLifecycle_.phase();
    if (!foreground && (before == Phase::active || before == Phase::restoring)) {
        sleepingTitle_ = title();
    }
    TabSuspensionState next = storedLifecycle_;
    const TabSuspensionState::Effect effect = next.foreground(foreground, now);
    storeLifecycle(next);
    switch (effect.kind) {
    case TabSuspensionState::Effect::Kind::restore: {
        connectBrowser();
        TabSuspensionState restored = storedLifecycle_;
        if (restored.finishRestoration(effect.generation)) {
            storeLifecycle(restored);
            sleepingTitle_.reset();
        }
        break;
    }
    case TabSuspensionState::Effect::Kind::deactivate:
        // The presentation stays as it is but stops following the project;
        // the forwarding of the project's announcements stays.
        disconnectPresentation();
        clearLayouts();
        break;
    case TabSuspensionState::Effect::Kind::none:
        // A tab made without its browser connects once it is shown.
        if (foreground && storedLifecycle_.phase() == Phase::active) {
            connectBrowser();
        }
        break;
    default:
        break;
    }
    return effect;
}

TabSuspensionState::Effect TabStore::tick(double now, bool memoryPressure) {
    TabSuspensionState next = storedLifecycle_;
    const TabSuspensionState::Effect effect = next.tick(now, memoryPressure);
    storeLifecycle(next);
    return effect;
}

bool TabStore::finishSuspension(std::uint64_t generation, bool saved) {
    TabSuspensionState next = storedLifecycle_;
    if (!next.finishSuspension(generation, saved)) {
        return false;
    }
    storeLifecycle(next);
    releaseBrowser();
    return true;
}

void TabStore::releaseBrowser() {
    disconnectPresentation();
    auto forwarding = std::exchange(subscriptions_, {});
    forwarding.clear();
    clearLayouts();
    ++presentationBuilds_;
    presentation = LibraryPresentation{};
    presentationSource_.clear();
    sourceFollowsProject_ = false;
    presentationIncludesSubfolders_.reset();
    displaySizes = std::unordered_map<std::string, CGSize>{};
    originalSizes_.clear();
    viewportSize = CGSize{};
}

void TabStore::closeBrowser() {
    TabSuspensionState next = storedLifecycle_;
    next.close();
    storeLifecycle(next);
    releaseBrowser();
    changed = nullptr;
    newProject = nullptr;
}

void TabStore::tellWindow() const {
    if (changed) {
        changed();
    }
}

// ---- Selection, navigation and decisions -------------------------------------

std::optional<Photo> TabStore::current() const {
    const LibraryPresentation& shown = presentation.value();
    if (storedSnapshot_.groupID &&
        shown.indexByID.contains(storedSnapshot_.groupID->description())) {
        return project_->photo(*storedSnapshot_.groupID, storedSnapshot_.memberID);
    }
    if (shown.visiblePhotos.empty()) {
        return std::nullopt;
    }
    return shown.visiblePhotos.front();
}

std::optional<std::int64_t> TabStore::currentIndex() const {
    const auto photo = current();
    if (!photo) {
        return std::nullopt;
    }
    return presentation->indexByID.find(photo->id());
}

std::vector<PhotoAssetMember> TabStore::currentMembers() const {
    const auto photo = current();
    if (!photo) {
        return {};
    }
    const auto group = project_->group(*photo);
    return group ? project_->members(*group) : std::vector<PhotoAssetMember>{};
}

void TabStore::select(const Photo& photo) {
    const auto group = project_->group(photo);
    const auto member = project_->member(photo);
    if (!group || !member) {
        return;
    }
    if (auto next = TabBrowseRules::selecting(storedSnapshot_, *group, member->id)) {
        setSnapshot(std::move(*next));
    }
}

void TabStore::chooseMember(const MemberID& memberID) {
    const auto members = currentMembers();
    const auto found = std::ranges::find_if(
        members, [&](const PhotoAssetMember& member) { return member.id == memberID; });
    if (found == members.end()) {
        return;
    }
    if (const auto photo = project_->photo(found->groupID, found->id)) {
        select(*photo);
    }
}

void TabStore::advance(std::int64_t offset) {
    const auto& visible = presentation->visiblePhotos;
    if (visible.empty()) {
        return;
    }
    const auto from = static_cast<std::size_t>(currentIndex().value_or(0));
    const std::size_t target =
        TabBrowseRules::stepping(visible.size(), from, offset, [this, &visible](std::size_t at) {
            return staysShown(visible[at]);
        });
    // A copy: selecting may republish the presentation.
    const Photo photo = visible[target];
    select(photo);
}

void TabStore::setShowDetail(bool show) {
    const auto photo = show ? current() : std::nullopt;
    if (photo) {
        if (storedSnapshot_.groupID != project_->group(*photo)) {
            select(*photo);
        }
        TabSnapshot next = storedSnapshot_;
        next.mode = BrowserMode::detail;
        setSnapshot(std::move(next));
        return;
    }
    TabSnapshot next = storedSnapshot_;
    next.mode = BrowserMode::grid;
    setSnapshot(std::move(next));
}

void TabStore::setSort(BrowserSort sort) {
    if (auto next = TabBrowseRules::sorting(storedSnapshot_, sort)) {
        setSnapshot(std::move(*next));
    }
}

void TabStore::toggleGroup(const std::string& key) {
    setSnapshot(TabBrowseRules::togglingGroup(storedSnapshot_, key));
}

// ---- Zoom, pan and layouts -------------------------------------------------------

TabDetailZoom::PhotoSizes TabStore::sizesOf(const Photo& photo) const {
    TabDetailZoom::PhotoSizes sizes;
    sizes.catalogue = {static_cast<double>(photo.width), static_cast<double>(photo.height)};
    if (const auto found = originalSizes_.find(photo.id()); found != originalSizes_.end()) {
        sizes.original = found->second;
    }
    if (const auto found = displaySizes->find(photo.id()); found != displaySizes->end()) {
        sizes.display = found->second;
    }
    return sizes;
}

double TabStore::fitPixelScale() const {
    const auto photo = current();
    if (!photo) {
        return 1;
    }
    return TabDetailZoom::fitPixelScale(sizesOf(*photo), viewportSize.value(), backingScale_);
}

double TabStore::fillZoom(const std::optional<Photo>& photo, double fit) const {
    if (!photo) {
        return 1;
    }
    return TabDetailZoom::fillZoom(sizesOf(*photo), viewportSize.value(), fit);
}

TabDetailZoom::Scales TabStore::scales() const {
    const auto photo = current();
    if (!photo) {
        return {};
    }
    const double fit =
        TabDetailZoom::fitPixelScale(sizesOf(*photo), viewportSize.value(), backingScale_);
    return {fit, fillZoom(photo, fit)};
}

double TabStore::pixelScale() const {
    return TabDetailZoom::pixelScale(storedSnapshot_, scales());
}

double TabStore::zoom() const {
    return TabDetailZoom::zoom(storedSnapshot_, scales());
}

void TabStore::setPixelScale(double scale) {
    setSnapshot(TabDetailZoom::withPixelScale(storedSnapshot_, scale, scales()));
}

void TabStore::writePan(CGSize pan) {
    storedSnapshot_.panXPoints = pan.width;
    storedSnapshot_.panYPoints = pan.height;
    photoPan_->update(pan);
    tellWindow();
}

void TabStore::setPan(CGSize pan) {
    if (pan == this->pan()) {
        return;
    }
    writePan(pan);
}

void TabStore::updateViewport(CGSize size, double backing) {
    if (size == viewportSize.value() && backing == backingScale_) {
        return;
    }
    viewportSize = size;
    backingScale_ = backing;
}

void TabStore::recordOriginalSize(CGSize size, const Photo& photo) {
    if (!positive(size)) {
        return;
    }
    const auto found = originalSizes_.find(photo.id());
    if (found != originalSizes_.end() && found->second == size) {
        return;
    }
    willChange.send();
    originalSizes_[photo.id()] = size;
}

void TabStore::recordDisplaySize(CGSize size, const Photo& photo) {
    if (!positive(size)) {
        return;
    }
    const auto found = displaySizes->find(photo.id());
    if (found != displaySizes->end() && found->second == size) {
        return;
    }
    auto sizes = displaySizes.value();
    sizes[photo.id()] = size;
    displaySizes = std::move(sizes);
}

void TabStore::focusFace(const FaceAnalysisRegion& region, CGSize imageSize,
                         const std::optional<AssetReadRequest>& request) {
    const auto photo = current();
    if (!photo || !request || photo->readRequest != request || !project_->canRead(*photo)) {
        return;
    }
    const double fit = fitPixelScale();
    const auto geometry = region.detailGeometry(viewportSize.value(), imageSize,
                                                TabDetailZoom::zoomCapForPixelScale(fit));
    if (!geometry) {
        return;
    }
    setPixelScale(geometry->zoom * fit);
    if (!(geometry->pan == pan())) {
        writePan(geometry->pan);
    }
}

void TabStore::setAnalysisOverlay(bool on) {
    TabSnapshot next = storedSnapshot_;
    next.clarityOverlay = on;
    setSnapshot(std::move(next));
}

void TabStore::setFaceOverlay(bool on) {
    TabSnapshot next = storedSnapshot_;
    next.faceOverlay = on;
    setSnapshot(std::move(next));
}

void TabStore::setFocusOverlay(bool on) {
    TabSnapshot next = storedSnapshot_;
    next.focusOverlay = on;
    setSnapshot(std::move(next));
}

void TabStore::setThumbnailSize(double size) {
    TabSnapshot next = storedSnapshot_;
    next.thumbnailSize = size;
    setSnapshot(std::move(next));
}

BrowserGridLayout TabStore::gridLayout(double width) {
    const TabSnapshot& s = storedSnapshot_;
    std::string key = TabBrowseRules::gridLayoutKey(presentationRevision_, width, s.thumbnailSize,
                                                    s.collapsedGroupKeys);
    if (cachedLayout_ && cachedLayout_->first == key) {
        return cachedLayout_->second;
    }
    BrowserGridLayout layout = layingOut(width, [](const Photo&) { return true; });
    cachedLayout_.emplace(std::move(key), layout);
    return layout;
}

BrowserGridLayout TabStore::steppingLayout(double width) {
    const auto& visible = presentation->visiblePhotos;
    if (std::ranges::all_of(visible, [this](const Photo& photo) { return staysShown(photo); })) {
        return gridLayout(width);
    }
    // Only while decisions wait: laid out per key, never cached, so the
    // grid on screen keeps its own layout until they are stored.
    return layingOut(width, [this](const Photo& photo) { return staysShown(photo); });
}

BrowserGridLayout TabStore::layingOut(double width,
                                      const std::function<bool(const Photo&)>& shows) const {
    const TabSnapshot& s = storedSnapshot_;
    const UIProfileInterval interval("Grid.Layout");
    std::vector<BrowserGridSection> sections;
    for (const PhotoGroup& group : presentation->groups) {
        BrowserGridSection section;
        section.key = group.id;
        for (const Photo& photo : group.photos) {
            if (!shows(photo)) {
                continue;
            }
            if (auto id = parsedGroup(photo)) {
                section.groups.push_back(std::move(*id));
            }
        }
        section.showsHeader = s.isGroupedLayout();
        sections.push_back(std::move(section));
    }
    const std::set<std::string> collapsed(s.collapsedGroupKeys.begin(), s.collapsedGroupKeys.end());
    return BrowserGridLayout(sections, width, s.thumbnailSize, collapsed);
}

BrowserFilmstripLayout TabStore::filmstripLayout(double maximumSide) {
    if (cachedFilmstrip_ && cachedFilmstrip_->thumbnailMaximumSide() == maximumSide) {
        return *cachedFilmstrip_;
    }
    const PhotoList& visible = presentation->visiblePhotos;
    const std::pair<std::uint64_t, std::uint64_t> moves{presentationBuilds_,
                                                        presentation->indexByID.moveCount()};
    const bool sameSide = lastFilmstrip_ && lastFilmstrip_->thumbnailMaximumSide() == maximumSide;
    // Photos that a folder change put into the presentation or took out of
    // it since are put into the strip and taken out of it the same way:
    // laying out the whole strip, and walking every photo for it, cost such
    // a change at 25,000 photos more than the rest of the window's work.
    if (sameSide && filmstripMoves_ && filmstripMoves_->first == moves.first) {
        const std::optional<std::vector<PhotoPositions::Move>> since =
            presentation->indexByID.movesSince(filmstripMoves_->second);
        if (since && since->empty()) {
            cachedFilmstrip_ = lastFilmstrip_;
            return *cachedFilmstrip_;
        }
        if (since) {
            if (std::optional<BrowserFilmstripLayout> edited = editedFilmstrip(*since)) {
                const UIProfileInterval interval("Filmstrip.Layout.Part");
                cachedFilmstrip_ = std::move(edited);
                filmstripMoves_ = moves;
                return *cachedFilmstrip_;
            }
        }
    }
    filmstripMoves_ = moves;
    // A presentation that shows the same photos in the same order (their
    // records, scores or decisions changed) keeps the strip as it was laid
    // out: while a large folder's analysis runs, laying it out again at each
    // of its publications walked and parsed every photo's group.
    if (sameSide && sameFilmstripItems(*lastFilmstrip_, filmstripPhotoIndices_, visible)) {
        cachedFilmstrip_ = lastFilmstrip_;
        return *cachedFilmstrip_;
    }
    const UIProfileInterval interval("Filmstrip.Layout");
    std::vector<GroupID> groups;
    groups.reserve(visible.size());
    filmstripPhotoIndices_.clear();
    filmstripPhotoIndices_.reserve(visible.size());
    // The strip laid out last, walked alongside: a folder change puts in or
    // takes out a few photos, and every other item's identifier is taken
    // from it instead of parsed again from its text.
    static const std::vector<GroupID> none;
    const std::vector<GroupID>& before = lastFilmstrip_ ? lastFilmstrip_->groups() : none;
    std::size_t next = 0;
    for (std::size_t at = 0; at < visible.size(); ++at) {
        if (!visible[at].assetGroupID) {
            continue;
        }
        std::optional<GroupID> id;
        // The same photo, or the one after it when a photo was taken out.
        for (std::size_t ahead = next; ahead < std::min(before.size(), next + 2); ++ahead) {
            if (describes(*visible[at].assetGroupID, before[ahead].value())) {
                id = before[ahead];
                next = ahead + 1;
                break;
            }
        }
        if (!id) {
            id = parsedGroup(visible[at]);
        }
        if (id) {
            groups.push_back(std::move(*id));
            filmstripPhotoIndices_.push_back(static_cast<std::int64_t>(at));
        }
    }
    const std::vector<double> ratios(presentation->visiblePhotos.size(), 1.0);
    cachedFilmstrip_.emplace(std::move(groups), ratios, maximumSide);
    return *cachedFilmstrip_;
}

std::optional<BrowserFilmstripLayout>
TabStore::editedFilmstrip(const std::vector<PhotoPositions::Move>& moves) {
    // Each edit renumbers the items after it: a few at most, else anew.
    constexpr std::size_t kMostEdited = 16;
    if (moves.size() > kMostEdited) {
        return std::nullopt;
    }
    using Edit = BrowserFilmstripLayout::ItemEdit;
    const PhotoList& visible = presentation->visiblePhotos;
    std::vector<std::int64_t> indices = filmstripPhotoIndices_;
    std::vector<Edit> edits;
    for (std::size_t m = 0; m < moves.size(); ++m) {
        const PhotoPositions::Move& move = moves[m];
        const auto item = std::lower_bound(indices.begin(), indices.end(), move.at);
        const auto itemAt = static_cast<std::int64_t>(item - indices.begin());
        if (move.kind == PhotoPositions::Move::Kind::erase) {
            // The photo taken out had an item when one is at its place.
            auto later = item;
            if (item != indices.end() && *item == move.at) {
                edits.push_back({Edit::Kind::erase, itemAt, std::nullopt, 0});
                later = indices.erase(item);
            }
            for (; later != indices.end(); ++later) {
                --*later;
            }
        } else if (move.kind == PhotoPositions::Move::Kind::insert) {
            // The photo put in, where it is now: carried through the later
            // moves (one that takes it out again is left to a layout anew).
            std::int64_t now = move.at;
            for (std::size_t later = m + 1; later < moves.size(); ++later) {
                if (moves[later].kind == PhotoPositions::Move::Kind::erase &&
                    moves[later].at == now) {
                    return std::nullopt;
                }
                now = moves[later].apply(now);
            }
            if (now < 0 || now >= static_cast<std::int64_t>(visible.size())) {
                return std::nullopt;
            }
            std::optional<GroupID> group = parsedGroup(visible[static_cast<std::size_t>(now)]);
            if (!group) {
                return std::nullopt;
            }
            for (auto later = item; later != indices.end(); ++later) {
                ++*later;
            }
            indices.insert(item, move.at);
            edits.push_back({Edit::Kind::insert, itemAt, std::move(group), 1.0});
        } else {
            return std::nullopt;
        }
    }
    filmstripPhotoIndices_ = std::move(indices);
    return lastFilmstrip_->edited(edits);
}

void TabStore::recordGridAnchor(const GridAnchor& anchor) {
    if (!recordsInPhase() || storedSnapshot_.gridAnchor == anchor) {
        return;
    }
    storedSnapshot_.gridAnchor = anchor;
    tellWindow();
}

void TabStore::recordFilmstripAnchor(const GridAnchor& anchor, double offset) {
    if (!recordsInPhase()) {
        return;
    }
    if (storedSnapshot_.filmstripAnchor == anchor &&
        storedSnapshot_.filmstripOffsetPoints == offset) {
        return;
    }
    storedSnapshot_.filmstripAnchor = anchor;
    storedSnapshot_.filmstripOffsetPoints = offset;
    storedSnapshot_.filmstripAnchorID = anchor.groupID;
    tellWindow();
}

} // namespace zorvik::app
