// Argument resolution, exact type checks and integer conversion.
#pragma once
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pyglue {

// The arguments of a call as the interpreter hands them to a METH_FASTCALL | METH_KEYWORDS
// function: `nargs` positional ones, then one value per name in the tuple `kwnames` (null
// when no keyword was given). Nothing is built for them.
struct CallArguments {
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;
};

namespace detail {
bool resolve_arguments(const char* function_name, const CallArguments& call,
                       PyObject* const* params, Py_ssize_t n_params, Py_ssize_t n_required,
                       PyObject** out);
}  // namespace detail

// Resolves positional and keyword arguments onto `params` (interned names, in order), the
// first `n_required` of them required. Gives one borrowed argument per parameter, `None` for
// a parameter that was not given (the default of every optional parameter in these modules),
// or nothing with TypeError.
template <std::size_t N>
std::optional<std::array<PyObject*, N>> parse_arguments(const char* function_name,
                                                        const CallArguments& call,
                                                        PyObject* const (&params)[N],
                                                        Py_ssize_t n_required) {
  std::array<PyObject*, N> given{};
  if (!detail::resolve_arguments(function_name, call, params, static_cast<Py_ssize_t>(N),
                                 n_required, given.data())) {
    return std::nullopt;
  }
  return given;
}

// Exact type test (subclasses refused); `None` passes only when `none_allowed`. False with
// TypeError.
bool check_argument_type(PyObject* obj, PyTypeObject* expected, bool none_allowed,
                         const char* param_name);

// The not-None rule of one-argument functions. False with TypeError.
bool check_not_none(PyObject* obj, const char* param_name);

// Converts to a signed 32-bit count, or nothing with an exception set. Values outside the
// signed 32-bit range raise OverflowError, so no wider count reaches a codec loop.
std::optional<std::int32_t> to_c_long(PyObject* obj);
// The same range rule for a size the code already holds (an array's length, say).
std::optional<std::int32_t> to_c_long(Py_ssize_t value);

}  // namespace pyglue
