#include "reporter/U_BandEngine.h"
