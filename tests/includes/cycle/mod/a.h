// Includes b, which includes a: the check must find the cycle.
#pragma once
#include "mod/b.h"
