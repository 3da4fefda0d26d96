#pragma once

namespace zorvik::catalog_schema {

// The migration step that lifts a catalogue from user version `found` (0..6)
// to found + 1; its last statement sets the user version, so the version
// moves together with the change. nullptr for any other version.
const char* migrationStep(int found);

} // namespace zorvik::catalog_schema
