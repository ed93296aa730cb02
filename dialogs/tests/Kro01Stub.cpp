// A stand-in for the dialog library: NewIPAddress fails, LoginCheck is missing.
#include "dialogs/KRO01.h"

extern "C" {

__attribute__((visibility("default"))) int NewIPAddress(void*, char*, int) {
    return KRO_DLG_FAILED;
}

__attribute__((visibility("default"))) const char* KRO01_LastError() {
    return "the stand-in always fails";
}
}
