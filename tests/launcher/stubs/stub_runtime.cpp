// Stands in for the interpreter's DLL (python313.dll): the interpreter stub imports it, so
// without it the system's loader refuses to start the stub, as it refuses the real interpreter.
extern "C" __declspec(dllexport) int stub_runtime_present() { return 1; }
