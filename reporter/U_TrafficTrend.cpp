#include "reporter/U_TrafficTrend.h"
