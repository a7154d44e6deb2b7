#pragma once
#include "mod/c.h"
