// Address-sanitizer defaults of the fuzz targets (ASAN_OPTIONS of the environment still win): a
// small quarantine and no filling of new blocks. The targets make and free many buffers per
// input, and a fresh page for each would cost more than the run itself.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16:max_malloc_fill_size=0"; }
