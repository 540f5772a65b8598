// The identifiers of HDF5's serial file drivers, as the installed HDF5 release hands them out.
#pragma once
#include <H5Ipublic.h>

#include <type_traits>

namespace h5fd {

// Each call asks the library for the driver's identifier (registering the driver on the
// first call) and returns what the library returned, a negative value on its failure.
hid_t core_driver();
hid_t family_driver();
hid_t log_driver();
hid_t multi_driver();
hid_t sec2_driver();
hid_t stdio_driver();
// The Windows driver is the sec2 driver on every platform.
hid_t windows_driver();

// Identifiers go to Python as `long long`; no bits of the identifier type may be lost.
static_assert(std::is_signed_v<hid_t> && sizeof(hid_t) <= sizeof(long long),
              "hid_t must fit a long long");

}  // namespace h5fd
