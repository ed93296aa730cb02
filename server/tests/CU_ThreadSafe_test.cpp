#include "server/CU_ThreadSafe.h"

#include <gtest/gtest.h>
