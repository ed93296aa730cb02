// A stand-in for the dialog library: NewIPAddress fails, LoginCheck and the other dialogs are missing. Built as
// the library of this console's interface, of another interface version, and without the version export.
#include "dialogs/KRO01.h"

extern "C" {

__attribute__((visibility("default"))) int NewIPAddress(void*, char*, int) {
    return KRO_DLG_FAILED;
}

__attribute__((visibility("default"))) const char* KRO01_LastError() {
    return "the stand-in always fails";
}

#ifndef KRO01_STUB_NO_VERSION
__attribute__((visibility("default"))) int KRO01_InterfaceVersion() {
#ifdef KRO01_STUB_VERSION
    return KRO01_STUB_VERSION;
#else
    return KRO01_INTERFACE_VERSION;
#endif
}
#endif

__attribute__((visibility("default"))) int KRO01_SetHome(const char*) {
    return KRO_DLG_OK;
}
}
