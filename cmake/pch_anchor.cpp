// The file the test programs' shared precompiled headers are built with; it holds no code.
