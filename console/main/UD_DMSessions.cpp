#include "console/main/UD_DMSessions.h"
