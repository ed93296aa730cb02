#pragma once
// Shared pieces of the SNMP tests: one snmpd fixture per test program and SNMPv3 profile records of its users.

#include "common/CU_Cp949.h"
#include "common/U_SNMPv3.h"
#include "testing/SnmpdFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kro::test {

// The fixture agent, started on first use and kept for the rest of the program.
inline SnmpdFixture& SharedSnmpd() {
    static SnmpdFixture snmpd;
    if (!snmpd.Running()) {
        EXPECT_TRUE(snmpd.Start()) << snmpd.Error().toStdString();
    }
    return snmpd;
}

inline TSNMPUserProfile ProfileOf(const SnmpdUser& User, std::int32_t Index = 1) {
    TSNMPUserProfile p;
    std::memset(&p, 0, sizeof(p));
    p.ProfileIDX = Index;
    WriteCp949Field(p.UserName, sizeof(p.UserName), QString::fromLatin1(User.Name));
    p.AuthProtocol = static_cast<std::uint8_t>(User.AuthProtocol);
    p.EncrAlgorithm = static_cast<std::uint8_t>(User.PrivProtocol);
    WriteCp949Field(p.AuthPW, sizeof(p.AuthPW), QString::fromLatin1(User.AuthPassword));
    WriteCp949Field(p.EncrPW, sizeof(p.EncrPW), QString::fromLatin1(User.PrivPassword));
    return p;
}

} // namespace kro::test
