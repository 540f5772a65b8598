// The objects a module's code hands to the interpreter, made once at initialisation so that
// no call creates a name or looks up a builtin: interned names, builtins and small integers.
//
// A module declares all of them as the members of one table, a struct with one instance at
// namespace scope, each member with its text (or value) beside it:
//
//   struct Names { pyglue::Name numpy{"numpy"}; pyglue::Builtin print{"print"}; };
//
// Each member links itself into the module's list when the table is constructed (when the
// module's library is loaded), and initialisation makes them in declaration order. The list
// keeps their addresses, so they are declared nowhere else. They are never destroyed: the
// objects live as long as the process, as the module does.
#pragma once
#include <Python.h>

namespace pyglue {

class Constant {
 public:
  Constant(const Constant&) = delete;
  Constant& operator=(const Constant&) = delete;

  // Borrowed; null before initialisation has made it.
  PyObject* get() const noexcept { return object_; }

  // Steps of the initialisation sequence: the names and integers of every table, then,
  // once the module is registered, the builtins (a missing one raises NameError). False
  // with an exception.
  static bool make_names_and_integers();
  static bool look_up_builtins(PyObject* builtins);

 protected:
  enum class Kind { name, builtin, integer };
  Constant(Kind kind, const char* text, long value) noexcept;

 private:
  bool make(PyObject* builtins);

  Kind kind_;
  const char* text_;
  long value_;
  PyObject* object_ = nullptr;
  Constant* next_ = nullptr;
  static inline Constant* first_ = nullptr;
  static inline Constant* last_ = nullptr;
};

// An interned string: an attribute, keyword, parameter or module name.
class Name : public Constant {
 public:
  explicit Name(const char* text) noexcept : Constant(Kind::name, text, 0) {}
};

// A builtin looked up once in the `builtins` module.
class Builtin : public Constant {
 public:
  explicit Builtin(const char* name) noexcept : Constant(Kind::builtin, name, 0) {}
};

// A small integer the module's calls pass to the interpreter.
class Integer : public Constant {
 public:
  explicit Integer(long value) noexcept : Constant(Kind::integer, nullptr, value) {}
};

}  // namespace pyglue
