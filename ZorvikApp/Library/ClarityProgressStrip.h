#pragma once

#include "ZorvikApp/ViewKit/ViewTask.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;
class UserPreferences;

// The status strip above the browser while a clarity sort is chosen: it
// drives the scoring of every readable photo in the project's scope through
// the sort's clarity store (without which the sort cannot order them) and
// reports the store's progress in one line, with a small spinner while it
// runs. ModelClarityProgressView and FaceClarityProgressView are its two
// forms.
//
// The load restarts whenever the demand changes (the read requests of the
// readable photos in scope, in order, and the store's epoch); hiding or
// destroying the strip stops it. Main thread only.
class ClarityProgressStrip : public QWidget {
public:
    // The store as the strip uses it.
    struct Store {
        ChangeSignal& willChange;
        Published<bool>& isRunning;
        Published<std::int64_t>& completed;
        Published<std::int64_t>& total;
        Published<std::uint64_t>& epoch;
        std::function<Task<void>(std::vector<AssetReadRequest>)> load;
    };

    // Texts as (Chinese, English) pairs.
    struct Texts {
        std::string_view runningChinese;
        std::string_view runningEnglish;
        std::string_view idleChinese;
        std::string_view idleEnglish;
        std::string_view helpChinese;
        std::string_view helpEnglish;
        std::string_view identifier;
    };

    struct Demand {
        std::vector<AssetReadRequest> requests;
        std::uint64_t epoch = 0;
        friend bool operator==(const Demand&, const Demand&) = default;
    };

    // The line of text now.
    std::string text() const;
    bool spinning() const;
    // The demand at this moment: the readable photos in scope with a read
    // request, in scope order, and the store's epoch.
    Demand demand() const;
    // Re-reads the stores: restarts the load when the demand changed.
    void refresh();

protected:
    // The strip's view of a clarity store (either of the project's two).
    template <class ClarityStore>
    static Store storeOf(ClarityStore& store) {
        return {store.willChange,
                store.isRunning,
                store.completed,
                store.total,
                store.epoch,
                [&store](std::vector<AssetReadRequest> requests) {
                    return store.load(std::move(requests));
                }};
    }

    ClarityProgressStrip(std::shared_ptr<TabStore> tab, Store store, Texts texts, Executor& main,
                         UserPreferences& preferences, QWidget* parent);
    ~ClarityProgressStrip() override;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Spinner;

    std::string language() const;

    // Set at construction.
    const std::shared_ptr<TabStore> tab_;
    const Store store_;
    const Texts texts_;
    UserPreferences& preferences_;
    Spinner* const spinner_;
    QLabel* const label_;
    RepaintAdapter* const adapter_;
    ViewTask loading_;

    // Main thread only.
    std::optional<Demand> loaded_;
};

} // namespace zorvik::app
