#include "reporter/U_ReportBuild.h"
