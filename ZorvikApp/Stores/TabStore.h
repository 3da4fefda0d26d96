#pragma once

#include "ZorvikApp/Engine/CGSize.h"
#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/LibraryPresentation.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Stores/PhotoPanState.h"
#include "ZorvikApp/Stores/TabDetailZoom.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/ProjectModel/BrowserFilmstripLayout.h"
#include "ZorvikCore/ProjectModel/BrowserGridLayout.h"
#include "ZorvikCore/ProjectModel/GridAnchor.h"
#include "ZorvikCore/ProjectModel/PhotoAssetMember.h"
#include "ZorvikCore/ProjectModel/TabSnapshot.h"
#include "ZorvikCore/ProjectModel/TabSuspensionState.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvik::app {

class ProjectStore;

// One browser tab of a project window: its restorable browse state (a
// TabSnapshot), what it shows of the project (a LibraryPresentation: the
// filtered, sorted and grouped photos with their counts), the selection and
// its per-photo view states, decisions with the follow-up selection, the
// detail zoom and pan, and the grid and filmstrip layouts. A WindowStore
// owns its tabs in order; every tab of a window shares the window's
// ProjectStore.
//
// Observable: `willChange` fires before every change of the tab's published
// state (and is forwarded from the project while the browser is connected).
// Changes of the persistent state reach the window through `changed`.
//
// The browser is connected while the tab follows the project's photos,
// decisions and clarity scores; a disconnected tab keeps its snapshot, title
// and identity and shows an empty or frozen presentation. Suspension
// (TabSuspensionState) is driven by the tab lifecycle controller through
// setForeground(), tick() and finishSuspension().
//
// Threading: main executor only; no locks. Nothing here throws. Held by
// shared_ptr (make()); the project's subscriptions and a running decision
// hold the tab weakly, so a closed tab goes while its save finishes.
class TabStore final : public std::enable_shared_from_this<TabStore> {
public:
    using Decisions = LibraryPresentation::Decisions;
    using FaceScores = LibraryPresentation::FaceScores;
    using ModelScores = LibraryPresentation::ModelScores;

    // A tab on `snapshot` (kept as given; the tab's id is the snapshot's).
    // With `loadBrowser` it connects at once; otherwise at its first
    // foreground evaluation. `main` is the executor of the project store,
    // where decision tasks run.
    static std::shared_ptr<TabStore> make(std::shared_ptr<ProjectStore> project,
                                          TabSnapshot snapshot, bool loadBrowser, Executor& main);

    TabStore(const TabStore&) = delete;
    TabStore& operator=(const TabStore&) = delete;
    ~TabStore();

    // ---- Identity and published state ------------------------------------

    const TabID& id() const noexcept { return id_; }
    // The window's project store, shared by all its tabs.
    ProjectStore& project() const noexcept { return *project_; }
    const std::shared_ptr<ProjectStore>& projectStore() const noexcept { return project_; }

    // Fires before any published state of the tab changes.
    ChangeSignal willChange;
    // What the tab shows; replaced at every rebuild.
    Published<LibraryPresentation> presentation{{}, &willChange};
    // A text field of the tab (its search field) is being edited: the menu
    // leaves single-key shortcuts to it. Written by the views.
    Published<bool> editingText{false, &willChange};
    // A decision (or its clearing) asked from this tab is not yet stored.
    Published<bool> savingDecision{false, &willChange};
    // The detail viewport in points, zero until reported.
    Published<CGSize> viewportSize{{}, &willChange};
    // Displayed image sizes by photo key (Photo::id()).
    Published<std::unordered_map<std::string, CGSize>> displaySizes{{}, &willChange};

    // Set by the window store: told after every change of the persistent
    // state; asked to open another folder.
    std::function<void()> changed;
    std::function<void()> newProject;

    // The live pan, shared with the detail views; kept for the tab's life.
    PhotoPanState& photoPan() const noexcept { return *photoPan_; }
    const std::shared_ptr<PhotoPanState>& sharedPhotoPan() const noexcept { return photoPan_; }

    // ---- Snapshot and presentation ---------------------------------------

    TabSnapshot snapshot() const { return storedSnapshot_; }
    // An equal snapshot does nothing. Otherwise: announce, store, publish the
    // new pan, rebuild the presentation when the search, filter, sort,
    // direction, grouping or group scope changed, then tell the window.
    void setSnapshot(TabSnapshot next);

    // Rebuilds the presentation; an absent (null) argument is read from the
    // project. The arguments are only read during the call (they are the
    // values observers are given before the project holds them; passed by
    // pointer so a 10,000-photo list is not copied to be compared). Only
    // while active, inactive or restoring. The photo list alone, equal to
    // the one of the last rebuild under the same subfolder rule, rebuilds
    // nothing.
    void rebuildPresentation(const PhotoList* photos = nullptr,
                             const Decisions* decisions = nullptr,
                             const FaceScores* faceScores = nullptr,
                             const ModelScores* modelScores = nullptr);
    // After the project's decisions changed: a rebuild under a filter that
    // depends on decisions; under `all` a recount, published only when a
    // count changed.
    void updatePresentationDecisions(const Decisions& decisions);
    // Raised by one at every rebuild; part of the grid layout's cache key.
    std::int64_t presentationRevision() const noexcept { return presentationRevision_; }
    bool browserConnected() const noexcept { return presentationSubscription_.has_value(); }

    // The tab bar's title: in grid mode "Library" / "图库" in the current
    // language; in detail mode the one kept while in the background, else
    // the current photo's file name (else the source folder's name).
    std::string title() const;

    // ---- Suspension ---------------------------------------------------------

    const TabSuspensionState& lifecycle() const noexcept { return storedLifecycle_; }
    // Whether this is the shown tab of the focused window; `now` is the
    // lifecycle controller's clock in seconds. Performs the restore and
    // deactivate effects itself; returns the effect.
    TabSuspensionState::Effect setForeground(bool foreground, double now);
    // The controller's periodic step (TabSuspensionState::tick); the caller
    // performs a saveAndSuspend effect and then calls finishSuspension().
    TabSuspensionState::Effect tick(double now, bool memoryPressure);
    // Completion of saveAndSuspend(generation): when accepted, the browser
    // is released. Returns whether it was accepted.
    bool finishSuspension(std::uint64_t generation, bool saved);
    // Drops everything the tab can rebuild: subscriptions, layouts,
    // presentation, sizes and viewport. Snapshot, title, pan and suspension
    // state stay.
    void releaseBrowser();
    // For good, when the tab is closed: closes the suspension state,
    // releases the browser and forgets the window's callbacks.
    void closeBrowser();

    // ---- Selection, navigation and decisions ------------------------------

    // The selected photo while its group is shown, else the first shown
    // photo; absent when nothing is shown (or the selected member is gone).
    std::optional<Photo> current() const;
    std::optional<std::int64_t> currentIndex() const;
    std::vector<PhotoAssetMember> currentMembers() const;
    // Makes `photo` current, saving the view of the photo left and restoring
    // the photo's own.
    void select(const Photo& photo);
    void chooseMember(const MemberID& memberID);
    // Moves the selection within the shown photos, stopping at both ends.
    // A photo that a decision of this tab, still on its way, takes out of
    // the list is stepped over, as it would be had the decision already
    // been stored: a step lands where it lands however slow the disk.
    void advance(std::int64_t offset);
    bool showDetail() const noexcept { return storedSnapshot_.mode == BrowserMode::detail; }
    // True enters detail mode on the current photo (grid when there is
    // none); false returns to the grid.
    void setShowDetail(bool show);
    void setSort(BrowserSort sort);
    void toggleGroup(const std::string& key);
    // Records `decision` for the photo's group through the project. When
    // `photo` is the one on show the selection moves on at once, before
    // anything is stored, to the next shown photo (at the end of the list it
    // stays on the last one, unless the decision takes that one out of the
    // list: then the one before; see advance() for the photos stepped over):
    // every key is bound to the photo on show when it was pressed, and the
    // photo on show is always the one the next key acts on, whatever the
    // earlier keys are still waiting for. Every key is acted on: one asked
    // while earlier ones are being saved goes to the project's chain behind
    // them at once. Ignored outside the foreground phases, or for a photo
    // without a group. A refusal is reported to the project's notices with
    // its kind and moves nothing back: by then the user may be deciding
    // other photos. Once the last photo of the undecided filter is decided
    // the tab returns to an empty grid. The returned task (empty when
    // ignored) ends when everything is done.
    SharedTask<void> decide(PhotoDecision decision, const Photo& photo);
    // Removes the decision of the photo's group (queued like decide());
    // the selection stays.
    SharedTask<void> clearDecision(const Photo& photo);

    // ---- Zoom, pan and layouts ----------------------------------------------

    // Screen pixels per image pixel of the detail view.
    double pixelScale() const;
    void setPixelScale(double scale);
    double fitPixelScale() const;
    double zoom() const;
    CGSize pan() const { return {storedSnapshot_.panXPoints, storedSnapshot_.panYPoints}; }
    // At gesture rate: writes the stored pan without announcing a change;
    // `photoPan` publishes and the window is told.
    void setPan(CGSize pan);
    void updateViewport(CGSize size, double backing);
    double backingScale() const noexcept { return backingScale_; }
    // Sizes whose sides are not both above 0 are ignored.
    void recordOriginalSize(CGSize size, const Photo& photo);
    void recordDisplaySize(CGSize size, const Photo& photo);
    // Zooms and pans onto a face of the current photo, never beyond pixel
    // scale 4; nothing unless `request` is the current photo's and the
    // project can read it.
    void focusFace(const FaceAnalysisRegion& region, CGSize imageSize,
                   const std::optional<AssetReadRequest>& request);

    bool analysisOverlay() const noexcept { return storedSnapshot_.clarityOverlay; }
    void setAnalysisOverlay(bool on);
    bool faceOverlay() const noexcept { return storedSnapshot_.faceOverlay; }
    void setFaceOverlay(bool on);
    bool focusOverlay() const noexcept { return storedSnapshot_.showsFocusOverlay(); }
    void setFocusOverlay(bool on);
    double thumbnailSize() const noexcept { return storedSnapshot_.thumbnailSize; }
    void setThumbnailSize(double size);

    // Cached per presentation, width, thumbnail size and collapsed set.
    BrowserGridLayout gridLayout(double width);
    // The grid's layout as it stands once the decisions this tab still waits
    // for are stored: the photos they take out of the list left out (see
    // advance()), so a row step lands where it lands however slow the disk.
    // gridLayout() itself while no waiting decision takes a photo out.
    BrowserGridLayout steppingLayout(double width);
    // Cached per presentation and side.
    BrowserFilmstripLayout filmstripLayout(double maximumSide);
    // For each item of the filmstrip filmstripLayout() last laid out, the
    // place of its photo among the presentation's visible photos.
    const std::vector<std::int64_t>& filmstripPhotoIndices() const noexcept {
        return filmstripPhotoIndices_;
    }
    // Scroll positions; only while active or restoring, and like the pan
    // written without announcing a change.
    void recordGridAnchor(const GridAnchor& anchor);
    // The key of the selected photo the tab's grid last scrolled into view
    // (empty: none yet). A grid made anew, as when the detail screen goes
    // back to the list, shows the selected photo only when it changed since;
    // otherwise the saved anchor alone places it. Not saved with the session.
    std::string gridRevealedKey;
    void recordFilmstripAnchor(const GridAnchor& anchor, double offset);

private:
    struct Private {};

public:
    TabStore(Private, std::shared_ptr<ProjectStore> project, TabSnapshot snapshot, Executor& main);

private:
    void connectBrowser();
    void disconnectPresentation();
    bool rebuildsInPhase() const;
    bool recordsInPhase() const;
    // The presentation of presentationSource_ under the snapshot; an absent
    // argument is read from the project.
    LibraryPresentation builtPresentation(const Decisions* decisions, const FaceScores* faceScores,
                                          const ModelScores* modelScores) const;
    // The project's photos became `photos` by `changes` alone (the project
    // told which): the source takes them and the presentation places them
    // by key (LibraryPresentation::applyChanges, else built anew). False,
    // having changed nothing, when the source was not the list they were
    // made to.
    bool placeChangedPhotos(const std::vector<LibraryPresentation::Change>& changes,
                            const PhotoList& photos);
    // After a rebuild from the project's photos or decisions: when the photo
    // on show, last at `position`, is no longer listed, selects the one now
    // there (the last one past the end).
    void showInPlaceOfLeft(std::int64_t position);
    // Stores `next` when it differs, announcing the change first.
    void storeLifecycle(const TabSuspensionState& next);
    void tellWindow() const;
    // Writes the pan into the stored snapshot and photoPan, tells the window.
    void writePan(CGSize pan);
    TabDetailZoom::PhotoSizes sizesOf(const Photo& photo) const;
    TabDetailZoom::Scales scales() const;
    double fillZoom(const std::optional<Photo>& photo, double fit) const;
    void clearLayouts();
    // The strip laid out last, with the photos the presentation's index
    // moved since put in and taken out (a folder change): absent when it
    // must be laid out anew (too many moves, a block moved, a photo put in
    // without a group identifier).
    std::optional<BrowserFilmstripLayout>
    editedFilmstrip(const std::vector<PhotoPositions::Move>& moves);
    // The grid's layout of the presentation's photos that `shows` keeps.
    BrowserGridLayout layingOut(double width, const std::function<bool(const Photo&)>& shows) const;

    // One key of decide() or clearDecision() (`decision` absent).
    struct DecisionKey {
        std::optional<PhotoDecision> decision;
        GroupID group;
        std::uint64_t generation = 0;
    };
    SharedTask<void> ask(std::optional<PhotoDecision> decision, const Photo& photo);
    // Whether the shown photo stays in the list once the decisions this tab
    // asked for and has not seen stored are (under a filter of decisions, a
    // pick leaves the undecided photos, say).
    bool staysShown(const Photo& photo) const;
    static Task<void> runDecision(std::weak_ptr<TabStore> weak,
                                  std::shared_ptr<ProjectStore> project, DecisionKey key);
    // Once the key's decision is stored and shown: the presentation follows
    // it, and a tab whose undecided list it emptied returns to the grid.
    void decisionShown(const DecisionKey& key);
    // One key of this tab is no longer in flight (stored or refused).
    void decisionEnded(const DecisionKey& key);

    // Set at construction.
    const std::shared_ptr<ProjectStore> project_;
    Executor& main_;
    const TabID id_;
    const std::shared_ptr<PhotoPanState> photoPan_;

    // Main thread only.
    TabSnapshot storedSnapshot_;
    TabSuspensionState storedLifecycle_;
    std::int64_t presentationRevision_ = 0;
    double backingScale_ = 1;
    std::unordered_map<std::string, CGSize> originalSizes_;
    std::optional<std::pair<std::string, BrowserGridLayout>> cachedLayout_;
    std::optional<BrowserFilmstripLayout> cachedFilmstrip_;
    std::vector<std::int64_t> filmstripPhotoIndices_;
    // The strip last laid out (kept when its presentation changes, for one
    // that shows the same photos in the same order, or a few put in or
    // taken out).
    std::optional<BrowserFilmstripLayout> lastFilmstrip_;
    // Raised whenever the presentation is made anew (not changed in place):
    // the moves its index records count from there.
    std::uint64_t presentationBuilds_ = 0;
    // The presentation the strip was laid out for: its builds and its
    // index's count of moves then.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> filmstripMoves_;
    PhotoList presentationSource_;
    // presentationSource_ is the project's photos as last published (and
    // so what a whole publication's photosChanged() counts from): set as it
    // follows a publication or is read from the project, cleared when a
    // publication goes by unfollowed.
    bool sourceFollowsProject_ = false;
    std::optional<bool> presentationIncludesSubfolders_;
    // The forwarding of the project's change announcements.
    std::vector<Subscription> subscriptions_;
    // Present while the browser is connected: photos, decisions and both
    // clarity score maps, cancelled together.
    std::optional<std::vector<Subscription>> presentationSubscription_;
    std::optional<std::string> sleepingTitle_;
    // The keys asked from this tab that are not yet stored (or refused).
    int decisionsInFlight_ = 0;
    // Of each group with keys in flight (by its identifier's text): the
    // newest decision asked, and how many of its keys are in flight.
    struct AskedDecision {
        std::optional<PhotoDecision> decision;
        int keys = 0;
    };
    std::unordered_map<std::string, AskedDecision> asked_;
};

} // namespace zorvik::app
