#pragma once
// The server side that the management tests give a session (see testing/ManagementParts.h), with the headers of
// the parts they reach.

#include "server/U_AppOptions.h"
#include "server/U_AutoCFG_Spooler.h"
#include "server/U_DeviceBlocks.h"
#include "server/U_FilterSpool.h"
#include "server/U_IPMHashList2.h"
#include "server/U_KROLinker.h"
#include "server/U_KROServer.h"
#include "server/U_SystemInfo.h"
#include "server/U_UserManager.h"
#include "server/tests/ServerTestSupport.h"

#include "common/U_MgmtCommands.h"
#include "testing/ManagementParts.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

namespace kro::test {

// The parts as members of the test, made by MakeManagementParts.
class ManagementTest : public ::testing::Test, public TManagementParts {};

} // namespace kro::test
