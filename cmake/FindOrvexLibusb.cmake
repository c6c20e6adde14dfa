# libusb-1.0 through pkg-config, as the imported target PkgConfig::LIBUSB.
# The build uses it, and the installed package ships it for its callers.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND AND NOT TARGET PkgConfig::LIBUSB)
  pkg_check_modules(LIBUSB QUIET IMPORTED_TARGET libusb-1.0)
endif()
if(TARGET PkgConfig::LIBUSB)
  set(OrvexLibusb_TARGET PkgConfig::LIBUSB)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OrvexLibusb
  REQUIRED_VARS OrvexLibusb_TARGET
  REASON_FAILURE_MESSAGE "libusb-1.0 and pkg-config are needed (Debian: libusb-1.0-0-dev pkg-config)")
