// Module kelvra.h5fd: HDF5's file-driver identifiers and the drivers' flag constants.
#include <Python.h>

#include <array>
#include <cstddef>

#include "h5fd/driver_ids.hpp"
#include "pyglue/constants.hpp"
#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"

namespace h5fd {
namespace {

constexpr const char* kModuleName = "kelvra.h5fd";
constexpr const char* kSourceFile = "kelvra\\h5fd.cpp";
constexpr const char* kDocstring = "\n    File driver constants (H5FD*).\n";

// One published attribute: a fixed number, a driver identifier asked of HDF5 when the
// module is built, or the module's shared -1.
struct Constant {
  enum class Source { fixed, driver, shared_minus_one };
  const char* name;
  Source source;
  long long value;
  hid_t (*driver)();
};

constexpr Constant fixed(const char* name, long long value) {
  return {name, Constant::Source::fixed, value, nullptr};
}
constexpr Constant driver(const char* name, hid_t (*ask)()) {
  return {name, Constant::Source::driver, 0, ask};
}
constexpr Constant shared_minus_one(const char* name) {
  return {name, Constant::Source::shared_minus_one, -1, nullptr};
}

// In publication order. The log flags are this module's own fixed values, not the installed
// HDF5's: LOG_NUM_IO also holds 0x200 and LOG_TIME_IO 0x800, which have no names here.
constexpr std::array kConstants = {
    fixed("MEM_DEFAULT", 0),
    fixed("MEM_SUPER", 1),
    fixed("MEM_BTREE", 2),
    fixed("MEM_DRAW", 3),
    fixed("MEM_GHEAP", 4),
    fixed("MEM_LHEAP", 5),
    fixed("MEM_OHDR", 6),
    fixed("MEM_NTYPES", 7),
    fixed("MPIO_INDEPENDENT", 0),
    fixed("MPIO_COLLECTIVE", 1),
    driver("CORE", core_driver),
    driver("FAMILY", family_driver),
    driver("LOG", log_driver),
    fixed("MPIO", -1),  // no MPI drivers in a serial build
    shared_minus_one("MPIPOSIX"),
    driver("MULTI", multi_driver),
    driver("SEC2", sec2_driver),
    driver("STDIO", stdio_driver),
    driver("WINDOWS", windows_driver),
    fixed("LOG_LOC_READ", 0x1),
    fixed("LOG_LOC_WRITE", 0x2),
    fixed("LOG_LOC_SEEK", 0x4),
    fixed("LOG_LOC_IO", 0x7),
    fixed("LOG_FILE_READ", 0x8),
    fixed("LOG_FILE_WRITE", 0x10),
    fixed("LOG_FILE_IO", 0x18),
    fixed("LOG_FLAVOR", 0x20),
    fixed("LOG_NUM_READ", 0x40),
    fixed("LOG_NUM_WRITE", 0x80),
    fixed("LOG_NUM_SEEK", 0x100),
    fixed("LOG_NUM_IO", 0x3C0),
    fixed("LOG_TIME_OPEN", 0x400),
    fixed("LOG_TIME_READ", 0x1000),
    fixed("LOG_TIME_WRITE", 0x2000),
    fixed("LOG_TIME_SEEK", 0x4000),
    fixed("LOG_TIME_CLOSE", 0x8000),
    fixed("LOG_TIME_IO", 0xFC00),
    fixed("LOG_ALLOC", 0x10000),
    fixed("LOG_ALL", 0x1FFFF),
};

struct Names {
  pyglue::Integer minus_one{-1};  // the shared -1 that MPIPOSIX is
};
Names names;  // its members are made by the initialisation sequence

pyglue::Ref make_value(const Constant& constant) {
  switch (constant.source) {
    case Constant::Source::driver:
      return pyglue::Ref::steal(PyLong_FromLongLong(constant.driver()));
    case Constant::Source::shared_minus_one: return pyglue::Ref::borrow(names.minus_one.get());
    case Constant::Source::fixed: break;
  }
  return pyglue::Ref::steal(PyLong_FromLongLong(constant.value));
}

// One attribute at a time, so a driver is asked for only once everything before it is stored.
// The attribute names are interned: they are the names of the module's dictionary.
bool publish_constants(PyObject* dict) {
  for (const Constant& constant : kConstants) {
    const pyglue::Ref name = pyglue::intern(constant.name);
    const pyglue::Ref value = name ? make_value(constant) : pyglue::Ref();
    if (!value || PyDict_SetItem(dict, name.get(), value.get()) < 0) return false;
  }
  return true;
}

}  // namespace
}  // namespace h5fd

PyMODINIT_FUNC PyInit_h5fd() {
  return pyglue::initialise_module({h5fd::kModuleName,
                                    h5fd::kDocstring,
                                    h5fd::kSourceFile,
                                    /*uses_numpy=*/false,
                                    h5fd::publish_constants,
                                    {},
                                    {},
                                    {}});
}
