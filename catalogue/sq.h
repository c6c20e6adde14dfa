#pragma once
// The whole catalogue (namespace sq) in one include.
#include "catalogue/devices.h"
#include "catalogue/ini.h"
#include "catalogue/jep106.h"
#include "catalogue/lookups.h"
#include "catalogue/spi_flash.h"

#include "catalogue/messages.h"
#include "catalogue/cables.h"
#include "catalogue/settings.h"
#include "catalogue/operations.h"
#include "catalogue/families.h"
#include "catalogue/init.h"
