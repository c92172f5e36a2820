// A shared object that is no plug-in: it has no DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int TestNoEntryMarker() { return 42; }
