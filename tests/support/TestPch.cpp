// Compiles the test programs' shared precompiled header (see cmake/LsTesting.cmake).
