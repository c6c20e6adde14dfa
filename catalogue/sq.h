#pragma once
// The whole catalogue (namespace sq) in one include.
#include "devices.h"
#include "ini.h"
#include "jep106.h"
#include "lookups.h"
#include "spi_flash.h"

#include "messages.h"
#include "cables.h"
#include "settings.h"
#include "operations.h"
#include "families.h"
#include "init.h"
