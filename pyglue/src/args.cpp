/*
 * Binds the arguments of one call to a function's parameters, then offers checks and a 32-bit
 * conversion for the values. resolve_arguments copies pointers into the caller's `out` array
 * without taking references, so the entries are valid only as long as the call's own arguments. It
 * does not look for the culprit while matching keywords, but only counts those left over;
 * raise_keyword_error scans again to name it. A false or empty result comes with a Python
 * exception set.
 */
#include "pyglue/args.hpp"

#include <climits>

#include "pyglue/ref.hpp"

namespace pyglue {

namespace {

// Words the message from the three counts. With 2 required of 3 parameters, 1 given reads "at
// least 2 positional arguments (1 given)" and 4 given reads "at most 3"; when required and total
// agree it reads "exactly".
void raise_count_error(const char* function_name, Py_ssize_t n_required, Py_ssize_t n_params,
                       Py_ssize_t n_given) {
  const bool too_few = n_given < n_required;
  const Py_ssize_t shown = too_few ? n_required : n_params;
  const char* bound = n_required == n_params ? "exactly" : (too_few ? "at least" : "at most");
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               function_name, bound, shown, shown == 1 ? "" : "s", n_given);
}

bool same_name(PyObject* key, PyObject* param) {
  // Identity settles the common case of one interned object on both sides without comparing text.
  // The type check then keeps a key that is not a string away from PyUnicode_Compare; such a key
  // simply matches nothing.
  if (key == param) return true;
  if (!PyUnicode_Check(key)) return false;
  return PyUnicode_Compare(key, param) == 0;
}

// The parameter `key` names, or -1.
Py_ssize_t parameter_index(PyObject* key, PyObject* const* params, Py_ssize_t n_params) {
  // Searches the positionally filled parameters too, so that the caller can tell a doubled
  // argument from an unknown name.
  for (Py_ssize_t index = 0; index < n_params; ++index) {
    if (same_name(key, params[index])) return index;
  }
  return -1;
}

// The keyword value given for `param`, or null.
PyObject* keyword_value(const CallArguments& call, Py_ssize_t n_keywords, PyObject* param) {
  for (Py_ssize_t k = 0; k < n_keywords; ++k) {
    // Keyword values follow the positional ones: with nargs 2, the value of kwnames[0] is args[2].
    // The first match wins, so a second key of the same text is never counted as taken.
    if (same_name(PyTuple_GET_ITEM(call.kwnames, k), param)) return call.args[call.nargs + k];
  }
  return nullptr;
}

// Whether a keyword before the k-th one names `param` too.
bool named_before(const CallArguments& call, Py_ssize_t k, PyObject* param) {
  for (Py_ssize_t earlier = 0; earlier < k; ++earlier) {
    if (same_name(PyTuple_GET_ITEM(call.kwnames, earlier), param)) return true;
  }
  return false;
}

// Reports the first keyword, in the caller's order, that no parameter after the positional
// ones took. A key naming a parameter that an earlier key already filled is the last case: a
// dict of keyword arguments can hold two distinct str objects of the same text.
void raise_keyword_error(const char* function_name, const CallArguments& call,
                         Py_ssize_t n_keywords, PyObject* const* params, Py_ssize_t n_params) {
  for (Py_ssize_t k = 0; k < n_keywords; ++k) {
    PyObject* key = PyTuple_GET_ITEM(call.kwnames, k);
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function_name);
      return;
    }
    const Py_ssize_t index = parameter_index(key, params, n_params);
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function_name,
                   key);
      return;
    }
    if (index < call.nargs) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                   function_name, key);
      return;
    }
    if (named_before(call, k, params[index])) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", function_name,
                   params[index]);
      return;
    }
  }
}

}  // namespace

namespace detail {

bool resolve_arguments(const char* function_name, const CallArguments& call,
                       PyObject* const* params, Py_ssize_t n_params, Py_ssize_t n_required,
                       PyObject** out) {
  const Py_ssize_t n_positional = call.nargs;
  if (n_positional > n_params) {
    raise_count_error(function_name, n_required, n_params, n_positional);
    return false;
  }
  // Null marks a parameter that has no value yet; the last loop relies on it.
  for (Py_ssize_t index = 0; index < n_params; ++index) {
    out[index] = index < n_positional ? call.args[index] : nullptr;
  }

  const Py_ssize_t n_keywords = call.kwnames ? PyTuple_GET_SIZE(call.kwnames) : 0;
  if (n_keywords > 0) {
    // Keywords not yet matched to a parameter. For parameters a, b, c with one required, f(1, c=3)
    // starts at 1; b finds nothing, c takes args[1] and the count drops to 0, leaving b to become
    // None.
    Py_ssize_t remaining = n_keywords;
    for (Py_ssize_t index = 0; index < n_params; ++index) {
      // A keyword naming a positionally filled parameter is not looked up here, so it stays in
      // `remaining` and ends as an error.
      if (index >= n_positional && remaining > 0) {
        PyObject* value = keyword_value(call, n_keywords, params[index]);
        if (value) {
          out[index] = value;
          --remaining;
        }
      }
      // Runs before the leftover check, so a call that both lacks a required argument and has an
      // unknown keyword reports the count.
      if (!out[index] && index < n_required) {
        raise_count_error(function_name, n_required, n_params, n_positional);
        return false;
      }
    }
    if (remaining > 0) {
      raise_keyword_error(function_name, call, n_keywords, params, n_params);
      return false;
    }
  } else if (n_positional < n_required) {
    raise_count_error(function_name, n_required, n_params, n_positional);
    return false;
  }
  for (Py_ssize_t index = 0; index < n_params; ++index) {
    // An omitted optional argument and an explicit None look the same to the caller from here on.
    if (!out[index]) out[index] = Py_None;
  }
  return true;
}

}  // namespace detail

bool check_argument_type(PyObject* obj, PyTypeObject* expected, bool none_allowed,
                         const char* param_name) {
  if (none_allowed && obj == Py_None) return true;
  // The type must match exactly: an instance of a subclass is refused.
  if (Py_TYPE(obj) == expected) return true;
  PyErr_Format(PyExc_TypeError,
               "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", param_name,
               expected->tp_name, Py_TYPE(obj)->tp_name);
  return false;
}

bool check_not_none(PyObject* obj, const char* param_name) {
  if (obj != Py_None) return true;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' must not be None", param_name);
  return false;
}

std::optional<std::int32_t> to_c_long(PyObject* obj) {
  // Owns the converted int until PyLong_AsLong has read it, since `obj` is then only a borrowed
  // pointer to it.
  Ref number;
  if (!PyLong_Check(obj)) {
    PyNumberMethods* methods = Py_TYPE(obj)->tp_as_number;
    if (!methods || !methods->nb_int) {
      PyErr_SetString(PyExc_TypeError, "an integer is required");
      return std::nullopt;
    }
    number = Ref::steal(methods->nb_int(obj));
    if (!number) return std::nullopt;
    if (!PyLong_Check(number.get())) {
      PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
                   Py_TYPE(number.get())->tp_name);
      return std::nullopt;
    }
    obj = number.get();
  }
  const long value = PyLong_AsLong(obj);
  // -1 is also a valid value, so only a pending exception makes it a failure.
  if (value == -1 && PyErr_Occurred()) return std::nullopt;
  return to_c_long(static_cast<Py_ssize_t>(value));
}

// The bounds are inclusive: 2147483647 passes and 2147483648 raises OverflowError.
std::optional<std::int32_t> to_c_long(Py_ssize_t value) {
  // Counts in the codecs are signed 32-bit, as a 32-bit C long would give them.
  if (value < INT32_MIN || value > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace pyglue
