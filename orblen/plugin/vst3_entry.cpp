// Module entry points the framework's VST3 wrapper does not export on Linux.
// ORBLEN keeps no module-wide state, so both only report success.
extern "C" {
__attribute__((visibility("default"))) bool InitDll() { return true; }
__attribute__((visibility("default"))) bool ExitDll() { return true; }
}
