// The catalogue's constant tables, generated at build time from catalog_zh.txt.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/abi/catalog.h"

namespace zyl::msgcat {

// Index of each group's first entry, -1 for a group without entries.
extern const int32_t kGroupStart[kCatalogGroupLimit];
// Number of entries of each group.
extern const int32_t kGroupCount[kCatalogGroupLimit];
// Entries sorted by group and message number, then one all-zero record.
extern const size_t kEntryCount;
extern const CatalogEntry kEntries[];
// The area that every entry's text points into.
extern const char* const kTextArea;
extern const size_t kTextAreaSize;

}  // namespace zyl::msgcat
