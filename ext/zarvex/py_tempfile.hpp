// The temporary file of one compress_pck call, made and removed through Python's tempfile
// and os modules: its descriptor and path from tempfile.mkstemp(), closed on every path and
// removed when the path still names the descriptor's file. The comparison goes through
// Python's os: on Windows the C runtime reports no file numbers, and its descriptors are not
// the interpreter's.
#pragma once
#include <Python.h>

#include "ext/zarvex/pck_output_file.hpp"
#include "pyglue/ref.hpp"

namespace zarvex {

class TemporaryFile {  // not copyable: it owns references
 public:
  // A failing call leaves its exception in place: the file is closed and removed anyway,
  // and errors of that clean-up are dropped.
  ~TemporaryFile();

  // (fd, fname) = tempfile.mkstemp() through the module's tempfile. False with an exception.
  bool create();
  PyObject* path() const { return path_.get(); }

  // The descriptor's file as the packer checks it before writing through the path: its
  // device and inode (os.fstat), on Windows its handle (msvcrt.get_osfhandle). False with an
  // exception.
  bool expected_file(PckExpectedFile& expected) const;

  // os.close(fd), then os.unlink(fname), reporting their errors. False with an exception.
  // The path is removed only while it names the regular file the descriptor refers to
  // (os.fstat before closing against os.lstat of the path: same st_dev and st_ino); any
  // other file, link or device it names is left in place, with an OSError.
  bool close_and_remove();

 private:
  pyglue::Ref descriptor_;
  pyglue::Ref path_;
};

}  // namespace zarvex
