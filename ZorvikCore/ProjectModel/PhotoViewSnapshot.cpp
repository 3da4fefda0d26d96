/*
 * Converts a view snapshot to and from a JSON object, with reader and writer using the same seven
 * keys.
 */
#include "ZorvikCore/ProjectModel/PhotoViewSnapshot.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

Json PhotoViewSnapshot::toJson() const {
    return json::ObjectWriter()
        .put("memberID", memberID)
        .put("pixelScale", pixelScale)
        .put("fill", fill)
        .put("fit", fit)
        .put("legacyZoom", legacyZoom)
        .put("panX", panX)
        .put("panY", panY)
        .done();
}

// Pixel scale and fill may be absent and stay so; the header's defaults for fit, zoom and pan
// never replace a required key.
PhotoViewSnapshot PhotoViewSnapshot::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return PhotoViewSnapshot{
        .memberID = r.required<MemberID>("memberID"),
        .pixelScale = r.optional<double>("pixelScale"),
        .fill = r.optional<bool>("fill"),
        .fit = r.required<bool>("fit"),
        .legacyZoom = r.required<double>("legacyZoom"),
        .panX = r.required<double>("panX"),
        .panY = r.required<double>("panY"),
    };
}

} // namespace zorvik
