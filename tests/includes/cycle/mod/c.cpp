#include "mod/c.h"

#include "mod/a.h"
