// The module's surface towards the interpreter: the import function and the
// entries of vesk, distance_matrix and average_distance.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <tuple>

#include "argument_matching.hpp"
#include "base/panic.hpp"
#include "call_outcome.hpp"
#include "function_bodies.hpp"
#include "python_errors.hpp"

namespace vesk {
namespace {

// ---- process-wide start-up state -------------------------------------------

// The interpreter that imported the module first; -1 until then. Written once
// by compare-and-exchange and never reset, not even when that import fails
// later on.
std::atomic<std::int64_t> g_owning_interpreter{-1};

// The module, once made; a strong reference held until the process ends. The
// mutex serialises a first import that two threads race for.
PyObject* g_module = nullptr;
std::mutex g_module_mutex;

// ---- docstrings: a text-signature header, then the doc shown ---------------

constexpr char kVeskDoc[] =
    "vesk(py_config, on_event=None)\n"
    "--\n"
    "\n"
    "Run Neighbor-Joining and return a result dict.\n"
    "\n"
    "`config` must be a dict matching the shape described in the module\n"
    "documentation. `on_event`, if provided, is called with a dict for each\n"
    "algorithm event. See the module documentation for the dict shapes.\n"
    "Raises `ValueError` if the config is malformed or if the Vesk algorithm\n"
    "fails (e.g. incompatible model for the detected alphabet).\n"
    "\n"
    "The returned dict always has a `\"newick\"` key. It also has a\n"
    "`\"distance_matrix\"` key when `return_distance_matrix` is `True`, and\n"
    "an `\"average_distance\"` key when `return_average_distance` is `True`.";

constexpr char kDistanceMatrixDoc[] =
    "distance_matrix(py_config)\n"
    "--\n"
    "\n"
    "Compute pairwise distances and return a dict `{\"names\": [...], \"matrix\": [[...]]}`.\n"
    "\n"
    "`config` must be a dict with shape\n"
    "`{\"msa\": [{\"identifier\": ..., \"sequence\": ...}, ...], \"substitution_model\": \"PDiff\"}`.\n"
    "Raises `ValueError` if the config is malformed or the model is incompatible.";

constexpr char kAverageDistanceDoc[] =
    "average_distance(py_config)\n"
    "--\n"
    "\n"
    "Compute the mean pairwise distance and return it as a float.\n"
    "\n"
    "`config` must be a dict with shape\n"
    "`{\"msa\": [{\"identifier\": ..., \"sequence\": ...}, ...], \"substitution_model\": \"PDiff\"}`.\n"
    "Raises `ValueError` if the config is malformed or the model is incompatible.";

// ---- function entries --------------------------------------------------------

constexpr std::array<std::string_view, 2> kVeskParams = {"py_config", "on_event"};
constexpr std::array<std::string_view, 1> kConfigParam = {"py_config"};

constexpr Signature kVeskSignature = {"vesk", kVeskParams, 1};
constexpr Signature kDistanceMatrixSignature = {"distance_matrix", kConfigParam, 1};
constexpr Signature kAverageDistanceSignature = {"average_distance", kConfigParam, 1};

// The entry of one function: its arguments matched against its signature,
// then its body on the matched values. The interpreter calls it with the
// interpreter lock held, and the whole call keeps it: only this thread
// touches Python objects.
template <const Signature& kSignature, auto kBody>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return finish_call([&]() -> CallOutcome {
    std::array<PyObject*, kSignature.params.size()> slots{};
    if (auto matched = match_arguments(kSignature, args, nargs, kwnames, slots); !matched) {
      return fail(std::move(matched).error());
    }
    return std::apply(kBody, slots);
  });
}

using FastCallWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The method table stores every entry as PyCFunction; the flags tell the
// interpreter the real calling convention.
PyCFunction as_method(FastCallWithKeywords entry) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// Function objects keep a pointer to their entry: these live for the process.
PyMethodDef g_methods[] = {
    {"vesk", as_method(&function_entry<kVeskSignature, &py_vesk>), METH_FASTCALL | METH_KEYWORDS, kVeskDoc},
    {"distance_matrix", as_method(&function_entry<kDistanceMatrixSignature, &py_distance_matrix>),
     METH_FASTCALL | METH_KEYWORDS, kDistanceMatrixDoc},
    {"average_distance", as_method(&function_entry<kAverageDistanceSignature, &py_average_distance>),
     METH_FASTCALL | METH_KEYWORDS, kAverageDistanceDoc},
};

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_vesk_py",
    "",       // __doc__ is the empty str, not None
    0,        // no per-module state
    nullptr,  // functions are added by register_module_functions
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- start-up ----------------------------------------------------------------

Result<void, Ref> register_module_functions(PyObject* module) {
  for (PyMethodDef& method : g_methods) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return fail(fetch_exception());
    Ref function = Ref::steal(PyCMethod_New(&method, module, module_name.get(), nullptr));
    if (!function) return fail(fetch_exception());
    Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return fail(fetch_exception());

    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(fetch_exception());
      PyErr_Clear();
      all = Ref::steal(PyList_New(0));
      if (!all) return fail(fetch_exception());
      if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) return fail(fetch_exception());
    }
    if (PyList_Append(all.get(), name.get()) != 0) {
      PyErr_Clear();
      panic("could not append __name__ to __all__");
    }
    if (PyObject_SetAttr(module, name.get(), function.get()) != 0) return fail(fetch_exception());
  }
  return {};
}

// The module of the process, with the cell's mutex held: made, given its
// functions and stored the first time, borrowed on every later import.
CallOutcome module_in_cell() {
  if (g_module == nullptr) {
    Ref module = Ref::steal(PyModule_Create2(&g_module_def, PYTHON_ABI_VERSION));
    if (!module) return fail(fetch_exception());
    if (auto registered = register_module_functions(module.get()); !registered) {
      return fail(std::move(registered).error());
    }
    g_module = module.release();
  }
  return Ref::borrow(g_module);
}

CallOutcome import_module() {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter == -1) {
    if (PyErr_Occurred()) return fail(fetch_exception());
    return fail(new_exception(PyExc_SystemError, "attempted to fetch exception but none was set"));
  }
  std::int64_t expected = -1;
  if (!g_owning_interpreter.compare_exchange_strong(expected, interpreter) && expected != interpreter) {
    return fail(new_exception(PyExc_ImportError,
                              "_vesk_py does not support sub-interpreters yet: it can only be imported by the "
                              "interpreter that imported it first; please report your use case on the vesk "
                              "issue tracker"));
  }
  if (g_module != nullptr) return Ref::borrow(g_module);

  // Another thread may be making the module: wait for it without holding the
  // interpreter lock, which that thread may need to finish.
  std::unique_lock<std::mutex> cell(g_module_mutex, std::try_to_lock);
  if (!cell.owns_lock()) {
    PyThreadState* saved = PyEval_SaveThread();
    cell.lock();
    PyEval_RestoreThread(saved);
  }
  return module_in_cell();
}

}  // namespace
}  // namespace vesk

PyMODINIT_FUNC PyInit__vesk_py(void) { return vesk::finish_call(&vesk::import_module); }
