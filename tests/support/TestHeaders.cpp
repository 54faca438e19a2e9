// The translation unit that carries the test programs' precompiled
// GoogleTest and GoogleMock headers (tests/CMakeLists.txt); nothing of its
// own.
