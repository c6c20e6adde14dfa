#pragma once
// The whole catalogue (namespace sq) in one include.
#include "devices.h"
#if __has_include("ini.h")
#include "ini.h"
#endif
#include "jep106.h"
#include "lookups.h"
#if __has_include("spi_flash.h")
#include "spi_flash.h"
#endif

#if __has_include("messages.h")
#include "messages.h"
#endif
#if __has_include("cables.h")
#include "cables.h"
#endif
#if __has_include("settings.h")
#include "settings.h"
#endif
#if __has_include("operations.h")
#include "operations.h"
#endif
#if __has_include("families.h")
#include "families.h"
#endif
#if __has_include("init.h")
#include "init.h"
#endif
