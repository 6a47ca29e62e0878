// The program that owns the test programs' shared precompiled header
// (cmake/vask_targets.cmake). It is built, never run.
int main() { return 0; }
