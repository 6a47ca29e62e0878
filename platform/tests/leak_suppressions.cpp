// Linked into every test program that draws text or opens X (the object library
// vask_leak_suppressions).
// Fontconfig, Pango and GLib keep process-wide caches that are never freed;
// the leak checker of sanitizer builds is told to ignore them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
           "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libfreetype.so\n"
           "leak:libX11.so\n";
}

