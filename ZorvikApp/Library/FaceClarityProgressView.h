#pragma once

#include "ZorvikApp/Library/ClarityProgressStrip.h"

namespace zorvik::app {

// The strip of the face clarity sort: drives the project's FaceClarityStore
// ("Analyzing face clarity 12/340" while it runs).
class FaceClarityProgressView final : public ClarityProgressStrip {
public:
    FaceClarityProgressView(std::shared_ptr<TabStore> tab, Executor& main,
                            UserPreferences& preferences, QWidget* parent = nullptr);
};

} // namespace zorvik::app
