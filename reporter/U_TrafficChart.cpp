#include "reporter/U_TrafficChart.h"
