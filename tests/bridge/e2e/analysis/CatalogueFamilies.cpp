/*
 * Holds a table of catalogue operations of the C bridge, each run as one call that returns an
 * empty string when the reply is as promised and the wrong reply otherwise. Callers list the table
 * or run one entry between a read, a removal and a second read on the same catalogue. Other calls
 * may change that catalogue meanwhile, so the entries accept the outcomes that this can cause.
 * Replies and request objects are freed inside the entry that got them.
 */
#include "tests/bridge/e2e/analysis/CatalogueFamilies.h"

#include "Bridge/ZorvikBridge.h"

#include <memory>

namespace zorvik::test::e2e {
namespace {

namespace fs = std::filesystem;
using Text = std::unique_ptr<char, decltype(&zorvik_free)>;

// Takes ownership of the reply. A null reply becomes text that lacks the promised part, so it
// counts as a failure.
std::string jsonCall(char* reply, const char* promised) {
    const Text text(reply, &zorvik_free);
    const std::string got = text ? text.get() : "no reply";
    return got.find(promised) != std::string::npos ? "" : got;
}

// A null error still gives text, because an empty string would read as success.
std::string message(char* error) {
    const Text text(error, &zorvik_free);
    return text ? text.get() : "no message";
}

// The order matters: callBesideOthers takes the read from index 0 and the removal from index 4.
const CatalogueFamily kFamilies[] = {
    {"catalogue read",
     [](const fs::path&, const fs::path& catalog) {
         return jsonCall(zorvik_catalog_json(catalog.c_str()), "\"total\":");
     }},
    {"scan",
     [](const fs::path& card, const fs::path& catalog) {
         ZorvikScanRequest* request = zorvik_scan_request_create();
         // The comma in the promised text ends the number, so a count of 10 does not pass for 1.
         std::string outcome =
             jsonCall(zorvik_scan_request_json(card.c_str(), catalog.c_str(), request, nullptr, 0),
                      "\"discovered\":1,");
         zorvik_scan_request_free(request);
         return outcome;
     }},
    {"catalogue analysis",
     [](const fs::path& card, const fs::path& catalog) -> std::string {
         const fs::path photo = card / "P0001.jpg";
         char* error = nullptr;
         ZorvikCatalogAnalysis* analysis =
             zorvik_catalog_analysis_prepare(photo.c_str(), catalog.c_str(), &error);
         if (analysis == nullptr) {
             return message(error);
         }
         ZorvikScanRequest* request = zorvik_scan_request_create();
         std::string outcome;
         // When no analysis is needed, for example because another call has already stored one,
         // the outcome stays empty and counts as success.
         if (zorvik_catalog_analysis_needed(analysis)) {
             outcome =
                 zorvik_catalog_analysis_compute(analysis, request)
                     ? jsonCall(zorvik_catalog_analysis_commit_json(analysis, catalog.c_str()),
                                "\"analyzed\":1")
                     : "not computed";
         }
         // Both objects are freed on each path that gets this far; the outcome is already a copy.
         zorvik_scan_request_free(request);
         zorvik_catalog_analysis_free(analysis);
         return outcome;
     }},
    {"clustering",
     [](const fs::path&, const fs::path& catalog) {
         // A photo removed or analysed by another call while the photos are
         // grouped makes the grouping refuse, as it promises.
         const std::string wrong = jsonCall(zorvik_cluster_json(catalog.c_str()), "\"photos\":");
         return wrong == R"({"error":"catalog changed during grouping"})" ? "" : wrong;
     }},
    {"photo removal",
     [](const fs::path& card, const fs::path& catalog) {
         const Text removed(zorvik_remove_photo(catalog.c_str(), (card / "P0001.jpg").c_str()),
                            &zorvik_free);
         // Removal reports success with an empty text, so a null reply needs words of its own to
         // count as a failure.
         return removed ? std::string(removed.get()) : std::string("no reply");
     }},
};

} // namespace

// The span points at a static array, so it stays valid for the whole run.
std::span<const CatalogueFamily> catalogueFamilies() {
    return kFamilies;
}

std::string callBesideOthers(const CatalogueFamily& family, const fs::path& jpegCard,
                             const fs::path& catalog) {
    const CatalogueFamily& read = kFamilies[0];
    const CatalogueFamily& removal = kFamilies[4];
    // When the family is itself the removal, the photo is removed twice, and the second removal
    // must succeed as well.
    const std::pair<const char*, const CatalogueFamily*> steps[] = {{"first read", &read},
                                                                    {family.name, &family},
                                                                    {"removal", &removal},
                                                                    {"second read", &read}};
    for (const auto& [step, called] : steps) {
        // The first wrong step ends the run, and its name goes before the reply, as in "removal:
        // no reply".
        if (const std::string wrong = called->call(jpegCard, catalog); !wrong.empty()) {
            return std::string(step) + ": " + wrong;
        }
    }
    return "";
}

} // namespace zorvik::test::e2e
