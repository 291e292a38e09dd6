#pragma once
// What the host's code leaves in a thread's call made without the GIL: the
// exception it raised there (its signal handler, or its code the call ran),
// which the call raises in place of its answer, and the host references the
// call's work let go without the GIL, dropped on the call's way out. One
// record for the process, as the interpreter's own state is: a call made
// through one module reaches the host's objects through the code of any
// other (each module's start-up takes the record of the first).
#include <Python.h>

#include <vector>

namespace flashpy {

// The host's exception, its three references owned.
struct HostError {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};

struct HostLeftovers {
  HostError kept;
  std::vector<PyObject*> let_go;
};

// Keeps e for this thread's call, which then stops at its next exchange or
// wait; false when one is kept already (the caller's references stay its own).
bool keep_host_error(const HostError& e);
bool host_error_kept();
HostError take_host_error();
// A reference let go without the GIL, dropped on the call's way out.
void let_go_host_ref(PyObject* obj);
std::vector<PyObject*> take_let_go_host_refs();
// Everything this thread's call left (the stand-in's, for the main thread).
HostLeftovers take_host_leftovers();

// At each module's start-up, with the GIL: the module uses the process's
// record, made by the first module started.
void share_host_leftovers();

}  // namespace flashpy
