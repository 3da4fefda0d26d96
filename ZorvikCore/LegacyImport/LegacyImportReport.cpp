/*
 * Converts the import report to JSON and back; both directions name the same three keys, so a key
 * renamed in one must be renamed in the other or stored reports stop loading.
 */
#include "ZorvikCore/LegacyImport/LegacyImportReport.h"

#include "ZorvikCore/Foundation/Json.h"

namespace zorvik {

Json LegacyImportReport::toJson() const {
    return json::ObjectWriter()
        .put("imported", imported)
        .put("reused", reused)
        .put("failures", failures)
        .done();
}

LegacyImportReport LegacyImportReport::fromJson(const Json& json) {
    const json::ObjectReader r(json);
    return LegacyImportReport{
        .imported = r.required<std::vector<ProjectID>>("imported"),
        .reused = r.required<std::vector<ProjectID>>("reused"),
        .failures = r.required<std::map<std::string, std::string>>("failures"),
    };
}

} // namespace zorvik
