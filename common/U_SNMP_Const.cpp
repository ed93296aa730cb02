/*
 * Looks a state code up in the shared table of names.
 */
#include "common/U_SNMP_Const.h"

#include "common/U_CommonConst.h"

namespace kro {

QString SNMPStateName(int Code) {
    return NameOfCode(SNMPStateNames, Code);
}

} // namespace kro
