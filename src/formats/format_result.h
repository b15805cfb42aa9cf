#pragma once
// The readers and writers of this folder share the program's result types.
#include "app/result.h"
