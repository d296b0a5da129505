// The operations of a MessageCatalog and the factory behind the vxmgr039zh export.
#pragma once
#include <cstdint>

#include "host/abi/catalog.h"

namespace zyl::msgcat {

// The environment handed over by vxextent or vxextver; the factory makes its pools there.
extern HostEnvironment* g_environment;

MessageCatalog* cat_create(void* argument);

uint32_t cat_interface_version(MessageCatalog* instance, uint64_t* major, uint64_t* minor, uint64_t* revision);
uint32_t cat_catalog_version(MessageCatalog* instance, uint64_t* major, uint64_t* minor, uint64_t* revision);
uint32_t cat_destroy(MessageCatalog* instance);
uint32_t cat_lookup(MessageCatalog* instance, const char** text, int32_t group, int32_t number);
uint32_t cat_has_group(MessageCatalog* instance, int32_t group);

}  // namespace zyl::msgcat
