#pragma once

#include "ZorvikApp/Library/ClarityProgressStrip.h"

namespace zorvik::app {

// The strip of the whole-image clarity sort: drives the project's
// ModelClarityStore ("Analyzing clarity 12/340" while it runs).
class ModelClarityProgressView final : public ClarityProgressStrip {
public:
    ModelClarityProgressView(std::shared_ptr<TabStore> tab, Executor& main,
                             UserPreferences& preferences, QWidget* parent = nullptr);
};

} // namespace zorvik::app
