#include "reporter/ReportTempTables.h"
