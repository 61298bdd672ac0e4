/* A library that looks like a crypto library from the outside: it reports
   the version STUB_VERSION (text STUB_TEXT) and has no other function. The
   loading tests ship it as libqor32.dll to see it refused. */
__declspec(dllexport) unsigned long OpenSSL_version_num(void) { return STUB_VERSION; }

__declspec(dllexport) const char* OpenSSL_version(int type) {
    (void)type;
    return STUB_TEXT;
}
