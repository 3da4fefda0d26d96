#include "ZorvikApp/Engine/ContentReadLease.h"

#include "ZorvikApp/Engine/SourceInput.h"

#include "ZorvikCore/Foundation/ProjectError.h"

namespace zorvik::app {

void ContentReadLease::validate(const NativeFocusRequest& cancellation,
                                const SourceFreezeSteps& steps) const {
    lease->validate();
    if (mayMemoize && lease->contentChangeStamp() == stamp) {
        lease->validate();
        return;
    }
    // A changed change time alone (a chmod, a touch of the times) does not
    // make other content: the bytes decide.
    const bool same =
        SourceInput::freeze(lease, cancellation, false, steps)->proof().resourceKey == resourceKey;
    if (!same) {
        throw ProjectError::conflict("Image content changed before publication");
    }
    lease->validate();
}

} // namespace zorvik::app
