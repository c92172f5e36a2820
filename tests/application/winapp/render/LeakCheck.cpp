// fontconfig keeps the configuration it loads at its first use until the process ends; the leak
// checker of the sanitizer build looks at our own objects only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
