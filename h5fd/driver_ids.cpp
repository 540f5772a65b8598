// HDF5 releases up to 1.12 declare each driver's initialiser (`H5FD_sec2_init` and its
// siblings) in the public headers. From 1.13 on most of them are internal, and the public
// `H5FD_SEC2`-style macros give the registered identifier instead (from a library global,
// opening the library first when needed). The macros exist on every release (on the older ones they
// expand to the initialiser call), so they are the fallback wherever the initialisers are not known
// to be public.
#include "h5fd/driver_ids.hpp"

#include <hdf5.h>

// Set on the command line to build the other branch against a given release's headers.
#ifndef KELVRA_H5FD_PUBLIC_INITIALISERS
#if defined(H5_VERSION_GE)
#if H5_VERSION_GE(1, 13, 0)
#define KELVRA_H5FD_PUBLIC_INITIALISERS 0
#else
#define KELVRA_H5FD_PUBLIC_INITIALISERS 1
#endif
#else
#define KELVRA_H5FD_PUBLIC_INITIALISERS 1  // releases before 1.8.7 lack the version test macros
#endif
#endif

namespace h5fd {

#if KELVRA_H5FD_PUBLIC_INITIALISERS
hid_t core_driver() { return H5FD_core_init(); }
hid_t family_driver() { return H5FD_family_init(); }
hid_t log_driver() { return H5FD_log_init(); }
hid_t multi_driver() { return H5FD_multi_init(); }
hid_t sec2_driver() { return H5FD_sec2_init(); }
hid_t stdio_driver() { return H5FD_stdio_init(); }
#else
hid_t core_driver() { return H5FD_CORE; }
hid_t family_driver() { return H5FD_FAMILY; }
hid_t log_driver() { return H5FD_LOG; }
hid_t multi_driver() { return H5FD_MULTI; }
hid_t sec2_driver() { return H5FD_SEC2; }
hid_t stdio_driver() { return H5FD_STDIO; }
#endif

hid_t windows_driver() { return sec2_driver(); }

}  // namespace h5fd
